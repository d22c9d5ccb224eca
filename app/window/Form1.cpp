#include "app/window/Form1.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>

#include <array>

namespace velmora::app {

namespace {

constexpr int kTwipsPerInch = 1440;
constexpr int kSetupTab = 1;
constexpr double kCaptionPoints = 7.0;

int twipsToPixels(int twips, int dpi) { return (twips * dpi + kTwipsPerInch / 2) / kTwipsPerInch; }

}  // namespace

int Form1::twipsToPixelsX(int twips) const { return twipsToPixels(twips, logicalDpiX()); }

int Form1::twipsToPixelsY(int twips) const { return twipsToPixels(twips, logicalDpiY()); }

Form1::Form1(console::Console& console, net::PeerPolicy& policy, QWidget* parent) : QWidget(parent) {
    setObjectName("Form1");
    setWindowTitle("Velmora - Telnet Server");
    resize(twipsToPixelsX(9900), twipsToPixelsY(6570));
    // Captions were measured for a narrow 8-point face; this one is wider, and
    // at 7 points the longest caption still fits its box. Points follow the
    // DPI as the twips do.
    QFont captions("DejaVu Sans");
    captions.setPointSizeF(kCaptionPoints);
    setFont(captions);

    // Left, top, width, height in twips, relative to the container.
    const auto place = [this](QWidget* control, const char* name, int left, int top, int width, int height) {
        control->setObjectName(name);
        control->setGeometry(twipsToPixelsX(left), twipsToPixelsY(top), twipsToPixelsX(width), twipsToPixelsY(height));
    };

    // Created in tab order: the focus chain is the order of creation.
    auto* SSTab1 = new QTabWidget(this);
    place(SSTab1, "SSTab1", 0, 0, 7335, 4935);
    SSTab1->addTab(new QWidget, "Connections");
    SSTab1->addTab(new QWidget, "Setup");
    SSTab1->addTab(new QWidget, "Accounts");
    SSTab1->setCurrentIndex(kSetupTab);

    // The frames belong to the tab control itself, so that their positions
    // count from its top left, tab row included; they show with "Setup" only.
    auto* Frame1 = new QGroupBox("Server", SSTab1);
    place(Frame1, "Frame1", 120, 360, 3375, 1455);
    auto* Check1 = new QCheckBox("Allow other computers to connect", Frame1);
    place(Check1, "Check1", 240, 480, 2775, 255);
    Check1->setChecked(policy.allowRemote());
    QObject::connect(Check1, &QCheckBox::toggled, Check1, [&policy](bool checked) { policy.setAllowRemote(checked); });
    place(new QLineEdit(QString::number(console.localPort()), Frame1), "txt_port", 1800, 960, 1095, 285);
    place(new QLabel("ServerPort", Frame1), "Label1", 360, 960, 1335, 255);

    auto* Frame2 = new QGroupBox("Channels", SSTab1);
    place(Frame2, "Frame2", 120, 1920, 3375, 2895);

    auto* Frame3 = new QGroupBox("Application", SSTab1);
    place(Frame3, "Frame3", 3600, 360, 3615, 4455);
    // Option buttons exclude each other, but none is chosen at the start.
    place(new QRadioButton("Interface Port0", Frame3), "Option1", 360, 360, 1455, 255);
    place(new QRadioButton("Interface LPT1", Frame3), "Option2", 360, 720, 1455, 255);
    place(new QRadioButton("Interface LPT2", Frame3), "Option3", 360, 1080, 1455, 255);
    place(new QLabel("Owner", Frame3), "Label2", 360, 1440, 615, 255);
    place(new QLineEdit(Frame3), "Text1", 1080, 1440, 2175, 285);
    place(new QLabel("name", Frame3), "Label3", 360, 1920, 615, 255);
    place(new QLineEdit(Frame3), "Text2", 1080, 1920, 2175, 285);

    place(new QListWidget(Frame2), "List1", 120, 240, 3135, 2205);
    place(new QLineEdit("Text3", Frame2), "Text3", 120, 2520, 3135, 285);

    const std::array<QWidget*, 3> setupFrames{Frame1, Frame2, Frame3};
    QObject::connect(SSTab1, &QTabWidget::currentChanged, SSTab1, [setupFrames](int index) {
        for (QWidget* frame : setupFrames) {
            frame->setVisible(index == kSetupTab);
        }
    });
}

}  // namespace velmora::app
