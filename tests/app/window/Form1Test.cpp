/*
 * Compares the built window with a table of its controls and checks the little behaviour it has.
 * The table drives three tests: kind, container, text and place of the controls, their focus
 * order, and their staying put when the window is resized. The fixture owns a console over a
 * recording port and a peer policy; a test calls makeForm() before it uses control() or
 * geometries(), which look widgets up in that form by object name. The last tests follow the port
 * from the console into the window and the tick box into the policy.
 */
#include "app/window/Form1.h"

#include "console/Console.h"
#include "net/PeerPolicy.h"
#include "net/TcpSocketControl.h"
#include "hardware/Hardware.h"
#include "tests/support/RecordingPort.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// The window's table: name, class, container, caption or text, and left, top,
// width, height in twips relative to the container; in tab order.
struct Control {
    const char* name;
    const char* className;
    const char* container;
    // Null where no text is compared; an empty string is a text to match.
    const char* text;
    int left, top, width, height;
};

// The order counts as well as the values: the focus chain test expects the controls in just this
// sequence.
const std::vector<Control> kControls = {
    {"SSTab1", "QTabWidget", "Form1", nullptr, 0, 0, 7335, 4935},
    {"Frame1", "QGroupBox", "SSTab1", "Server", 120, 360, 3375, 1455},
    {"Check1", "QCheckBox", "Frame1", "Allow other computers to connect", 240, 480, 2775, 255},
    {"txt_port", "QLineEdit", "Frame1", "23", 1800, 960, 1095, 285},
    {"Label1", "QLabel", "Frame1", "ServerPort", 360, 960, 1335, 255},
    {"Frame2", "QGroupBox", "SSTab1", "Channels", 120, 1920, 3375, 2895},
    {"Frame3", "QGroupBox", "SSTab1", "Application", 3600, 360, 3615, 4455},
    {"Option1", "QRadioButton", "Frame3", "Interface Port0", 360, 360, 1455, 255},
    {"Option2", "QRadioButton", "Frame3", "Interface LPT1", 360, 720, 1455, 255},
    {"Option3", "QRadioButton", "Frame3", "Interface LPT2", 360, 1080, 1455, 255},
    {"Label2", "QLabel", "Frame3", "Owner", 360, 1440, 615, 255},
    {"Text1", "QLineEdit", "Frame3", "", 1080, 1440, 2175, 285},
    {"Label3", "QLabel", "Frame3", "name", 360, 1920, 615, 255},
    {"Text2", "QLineEdit", "Frame3", "", 1080, 1920, 2175, 285},
    {"List1", "QListWidget", "Frame2", nullptr, 120, 240, 3135, 2205},
    {"Text3", "QLineEdit", "Frame2", "Text3", 120, 2520, 3135, 285},
};

// A twip is 1/1440 inch. At 96 DPI 9900 twips are 660 pixels; at 120 DPI 255 twips are 21.25,
// rounded to 21. The divisor is a double so that the fraction survives until the rounding.
int pixels(int twips, int dpi) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); }

// The button branch serves check boxes and radio buttons alike, which share QAbstractButton. A tab
// widget or a list falls through to the empty string; their rows in the table hold null and are
// not compared.
std::string textOf(QWidget* widget) {
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
        return frame->title().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text().toStdString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text().toStdString();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text().toStdString();
    }
    return {};
}

class Form1Test : public ::testing::Test {
protected:
    Form1Test() : hardware_(port_, std::chrono::nanoseconds(0)), console_(socket_, hardware_, 23, diagnostics_) {}

    // Needs makeForm() first. A missing widget is reported but still returned as null, because
    // gtest's fatal ASSERT cannot be used in a function that returns a value; callers have to
    // expect the null.
    QWidget* control(const char* name) const {
        QWidget* widget = form_->findChild<QWidget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    std::map<std::string, QRect> geometries() const {
        std::map<std::string, QRect> result;
        for (const Control& c : kControls) {
            result[c.name] = control(c.name)->geometry();
        }
        return result;
    }

    // Kept out of the constructor so that a test can do without this form and build one over
    // another console.
    void makeForm() { form_ = std::make_unique<Form1>(console_, policy_); }

    // Members are built in the order they are declared: the hardware needs the port, the socket
    // its diagnostics, and the console all of them.
    testing::RecordingPort port_;
    hardware::Hardware hardware_;
    std::ostringstream diagnostics_;
    net::TcpSocketControl socket_{diagnostics_};
    console::Console console_;
    net::PeerPolicy policy_;
    // Declared last and so destroyed first, while the console and policy it was made with still
    // exist.
    std::unique_ptr<Form1> form_;
};

TEST_F(Form1Test, EveryControlHasTheKindContainerTextAndTwipsGeometryOfTheTable) {
    makeForm();
    const int dpiX = form_->logicalDpiX();
    const int dpiY = form_->logicalDpiY();
    // Goes into the test report, because the expected pixel sizes follow from the DPI of the
    // display used.
    RecordProperty("logicalDpi", std::to_string(dpiX) + "x" + std::to_string(dpiY));

    EXPECT_EQ(form_->windowTitle().toStdString(), "Velmora - Telnet Server");
    EXPECT_EQ(form_->size(), QSize(pixels(9900, dpiX), pixels(6570, dpiY)));
    // Fixed numbers as a check on pixels() itself: 9900 / 15 = 660 and 6570 / 15 = 438.
    if (dpiX == 96 && dpiY == 96) {
        EXPECT_EQ(form_->size(), QSize(660, 438)) << "15 twips a pixel at 96 DPI";
    }

    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* widget = control(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.className);
        // The geometry below is relative to the parent, so it means nothing unless the parent is
        // the one in the table.
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), c.container);
        EXPECT_EQ(widget->geometry(),
                  QRect(pixels(c.left, dpiX), pixels(c.top, dpiY), pixels(c.width, dpiX), pixels(c.height, dpiY)));
        if (c.text != nullptr) {
            EXPECT_EQ(textOf(widget), c.text);
        }
    }
}

TEST_F(Form1Test, TabsAreConnectionsSetupAccountsWithSetupShownAndNothingChosen) {
    makeForm();
    auto* tabs = qobject_cast<QTabWidget*>(control("SSTab1"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0).toStdString(), "Connections");
    EXPECT_EQ(tabs->tabText(1).toStdString(), "Setup");
    EXPECT_EQ(tabs->tabText(2).toStdString(), "Accounts");
    EXPECT_EQ(tabs->currentIndex(), 1);

    for (const char* name : {"Option1", "Option2", "Option3"}) {
        auto* option = qobject_cast<QRadioButton*>(control(name));
        ASSERT_NE(option, nullptr);
        EXPECT_FALSE(option->isChecked()) << name;
        EXPECT_TRUE(option->autoExclusive()) << name;
    }
    EXPECT_FALSE(qobject_cast<QCheckBox*>(control("Check1"))->isChecked());
    EXPECT_EQ(qobject_cast<QListWidget*>(control("List1"))->count(), 0);

    // Qt calls a widget visible only when its ancestors are shown too, so the window has to be
    // shown before the frames are asked.
    form_->show();
    EXPECT_TRUE(control("Frame1")->isVisible());
    tabs->setCurrentIndex(0);
    for (const char* frame : {"Frame1", "Frame2", "Frame3"}) {
        EXPECT_FALSE(control(frame)->isVisible()) << frame << " shows with Setup only";
    }
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(control("Frame3")->isVisible());
}

TEST_F(Form1Test, FocusChainFollowsTheTabOrderOfTheTable) {
    makeForm();
    std::map<std::string, int> named;
    for (const Control& c : kControls) {
        named[c.name] = 0;
    }
    std::vector<std::string> order;
    // The chain is a ring through the window, so the walk is over when it comes back to the form.
    for (QWidget* w = form_->nextInFocusChain(); w != form_.get(); w = w->nextInFocusChain()) {
        const std::string name = w->objectName().toStdString();
        // Qt puts widgets of its own into the chain, such as the viewport of a list; those without
        // a name from the table are passed over.
        if (named.count(name) != 0) {
            order.push_back(name);
        }
    }
    std::vector<std::string> expected;
    for (const Control& c : kControls) {
        expected.push_back(c.name);
    }
    EXPECT_EQ(order, expected);
}

TEST_F(Form1Test, ResizingTheWindowMovesAndResizesNoControl) {
    makeForm();
    form_->show();
    QApplication::processEvents();
    const auto before = geometries();
    // The list is built before the first resize, so its last entry is the original size and the
    // window ends as it began.
    for (const QSize size : {QSize(200, 150), QSize(1400, 1000), form_->size()}) {
        form_->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(geometries(), before) << size.width() << "x" << size.height();
    }
}

TEST_F(Form1Test, ServerPortShowsThePortTheConsoleListensOn) {
    // The port is given to a console when it is built, so another port takes another console;
    // form_ stays empty here.
    console::Console on2340(socket_, hardware_, 2340, diagnostics_);
    Form1 form(on2340, policy_);
    EXPECT_EQ(form.findChild<QLineEdit*>("txt_port")->text().toStdString(), "2340");
}

TEST_F(Form1Test, Check1DecidesWhetherOtherComputersMayConnectAndTheRestChangesNothing) {
    makeForm();
    auto* check = qobject_cast<QCheckBox*>(control("Check1"));
    ASSERT_FALSE(policy_.allowRemote());
    check->setChecked(true);
    EXPECT_TRUE(policy_.allowRemote());
    check->setChecked(false);
    EXPECT_FALSE(policy_.allowRemote());

    qobject_cast<QLineEdit*>(control("txt_port"))->setText("2323");
    qobject_cast<QRadioButton*>(control("Option3"))->setChecked(true);
    EXPECT_FALSE(policy_.allowRemote());
    // Neither building the form nor ticking, typing and choosing an interface may reach the port.
    EXPECT_TRUE(port_.accesses().empty()) << "no bus traffic from the window";

    // The policy is changed before the second form is built: its box has to take its first state
    // from the policy and not from a default.
    policy_.setAllowRemote(true);
    Form1 ticked(console_, policy_);
    EXPECT_TRUE(ticked.findChild<QCheckBox*>("Check1")->isChecked()) << "started ticked with --allow-remote";
}

}  // namespace
}  // namespace velmora::app
