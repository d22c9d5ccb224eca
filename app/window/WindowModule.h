#pragma once

#include "console/Console.h"
#include "net/PeerPolicy.h"

#include <QCoreApplication>
#include <QObject>

namespace velmora::app {

// The window lives in a module of its own, loaded only by a run with a
// display, so that a headless run maps no GUI library at all.
struct WindowModule {
    // The widget application; the module stays loaded while it lives.
    QCoreApplication* (*createApplication)(int& argc, char** argv);
    // Form1 on the screen, for the console it shows and the peer policy its
    // check box sets; the caller owns it.
    QObject* (*showForm1)(console::Console& console, net::PeerPolicy& policy);
};

// The one symbol the module exports.
inline constexpr const char* kWindowModuleEntry = "velmora_window_module";
using WindowModuleEntry = const WindowModule* (*)();

}  // namespace velmora::app
