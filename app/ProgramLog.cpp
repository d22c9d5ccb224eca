#include "app/ProgramLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <chrono>

namespace velmora::app {

namespace {

// Qt's message handler is a plain function, so the log it writes to has to
// be found without an argument; only the one ProgramLog sets it.
ProgramLog* qtMessagesTo = nullptr;

}  // namespace

ProgramLog::ProgramLog(int descriptor, std::string prefix)
    : writer_(descriptor, std::move(prefix)),
      lines_([this](std::string_view text) { line(text); }),
      thread_(QThread::currentThread()) {
    qtMessagesTo = this;
    previousHandler_ = qInstallMessageHandler(takeQtMessage);
}

ProgramLog::~ProgramLog() {
    qInstallMessageHandler(previousHandler_);
    qtMessagesTo = nullptr;
    countTimer_.reset();
    finish();
}

void ProgramLog::line(std::string_view text) {
    const auto now = RateLimit::Clock::now();
    for (const std::string& count : limit_.ended(now)) {
        writer_.write(count);
    }
    if (limit_.admit(text, now)) {
        writer_.write(text);
    }
    scheduleCounts();
}

void ProgramLog::writeCounts() {
    for (const std::string& count : limit_.ended(RateLimit::Clock::now())) {
        writer_.write(count);
    }
    scheduleCounts();
}

void ProgramLog::scheduleCounts() {
    const auto next = limit_.nextCount();
    if (!next) {
        return;
    }
    if (!countTimer_) {
        if (QCoreApplication::instance() == nullptr) {
            return;
        }
        countTimer_ = std::make_unique<QTimer>();
        countTimer_->setSingleShot(true);
        QObject::connect(countTimer_.get(), &QTimer::timeout, [this] { writeCounts(); });
    }
    if (countTimer_->isActive()) {
        return;  // the earliest count cannot come sooner than the one it waits for
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - RateLimit::Clock::now());
    countTimer_->start(std::max(wait, std::chrono::milliseconds(0)));
}

void ProgramLog::finish() {
    lines_.finish();
    for (const std::string& count : limit_.rest()) {
        writer_.write(count);
    }
    writer_.finish();
}

void ProgramLog::takeQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    ProgramLog* log = qtMessagesTo;
    if (log == nullptr) {
        return;
    }
    QString text = message;
    text.replace('\n', ' ');
    if (QThread::currentThread() == log->thread_) {
        log->line(text.toStdString());
        return;
    }
    // From another thread: to ours, through its event loop.
    QMetaObject::invokeMethod(
        &log->context_, [log, line = text.toStdString()] { log->line(line); }, Qt::QueuedConnection);
}

}  // namespace velmora::app
