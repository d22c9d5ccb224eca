#include "app/window/WindowModule.h"

#include "app/window/Form1.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace velmora::app {

namespace {

// Without XDG_RUNTIME_DIR Qt warns on every start and falls back to a
// directory of its own in /tmp; we take one of ours there instead, made as Qt
// wants it (the user's only). If it cannot be had, Qt says why.
void provideRuntimeDirectory() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    const QString path = QDir::tempPath() + "/velmora-runtime-" + QString::number(::geteuid());
    if (!QDir(path).exists()) {
        QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
}

QCoreApplication* createApplication(int& argc, char** argv) {
    provideRuntimeDirectory();
    return new QApplication(argc, argv);
}

QObject* showForm1(console::Console& console, net::PeerPolicy& policy) {
    auto* form = new Form1(console, policy);
    form->show();
    return form;
}

constexpr WindowModule kModule{createApplication, showForm1};

}  // namespace

}  // namespace velmora::app

extern "C" Q_DECL_EXPORT const velmora::app::WindowModule* velmora_window_module() { return &velmora::app::kModule; }
