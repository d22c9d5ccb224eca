#pragma once

#include "console/Console.h"
#include "net/PeerPolicy.h"

#include <QWidget>

namespace velmora::app {

// The main window: a tab control whose "Setup" tab holds the frames "Server",
// "Channels" and "Application". Display only, but for Check1, which decides
// whether other computers may connect (the peer policy's allow-remote). Every control sits where its twips put
// it at the screen's logical DPI; there are no layouts, so nothing moves when
// the window is resized. Controls carry their names as object names.
class Form1 : public QWidget {
public:
    Form1(console::Console& console, net::PeerPolicy& policy, QWidget* parent = nullptr);

    // Twips (1/1440 inch) to pixels at this window's logical DPI.
    int twipsToPixelsX(int twips) const;
    int twipsToPixelsY(int twips) const;
};

}  // namespace velmora::app
