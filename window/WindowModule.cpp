/*
 * Supplies the QApplication and the main form through a table of functions, reached by one
 * exported C symbol so that the executable can look it up by its plain name at run time.
 */
#include "window/WindowModule.h"

#include "window/Form1.h"

#include <QApplication>

namespace velmora::window {

namespace {

QCoreApplication* createApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

QObject* showForm1(console::Console& console)
{
    // Has no parent, so the caller owns it and must delete it.
    auto* form = new Form1(console);
    form->show();
    return form;
}

constexpr WindowModule kModule{createApplication, showForm1};

}  // namespace

}  // namespace velmora::window

extern "C" Q_DECL_EXPORT const velmora::window::WindowModule* velmora_window_module()
{
    return &velmora::window::kModule;
}
