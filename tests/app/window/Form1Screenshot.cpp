// Shows Form1 on the display at hand and saves what it shows as a PNG.
#include "console/Console.h"
#include "net/TcpSocketControl.h"
#include "hardware/Hardware.h"
#include "tests/support/RecordingPort.h"
#include "app/window/Form1.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: form1_screenshot FILE.png\n";
        return 2;
    }
    velmora::testing::RecordingPort port;
    velmora::hardware::Hardware hardware(port, std::chrono::nanoseconds(0));
    std::ostringstream diagnostics;
    velmora::net::TcpSocketControl socket(diagnostics);
    velmora::console::Console console(socket, hardware, 23, diagnostics);
    velmora::net::PeerPolicy policy;
    velmora::app::Form1 form(console, policy);
    form.show();

    int status = 1;
    // Long enough for the window to be mapped and painted.
    QTimer::singleShot(500, &form, [&] {
        const QPixmap shot = form.grab();
        status = shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
        std::cout << "saved " << shot.width() << "x" << shot.height() << " to " << argv[1] << " at "
                  << form.logicalDpiX() << " DPI\n";
        QApplication::quit();
    });
    application.exec();
    return status;
}
