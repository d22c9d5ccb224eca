#pragma once

#include "app/LogWriter.h"
#include "app/RateLimit.h"
#include "app/WholeLines.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace velmora::app {

// The program's log: the one way every line it prints goes, and never a
// reason for it to wait. Its stream, as given to everything below the app,
// and Qt's own messages (one line each) are taken as whole lines, held to the
// rate limit of their kind, and written with `prefix` in front by a writer
// that never blocks the event loop (LogWriter). A count line for each window
// of a kind with lines left out comes when that window ends, by a timer once
// the application object exists (before that, with the next line).
//
// One per program: it takes Qt's messages from construction to destruction.
// Qt may call with a message from another thread; that one is passed to this
// object's thread, in order, as an event.
class ProgramLog {
public:
    ProgramLog(int descriptor, std::string prefix);
    ~ProgramLog();
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    std::ostream& stream() { return lines_.stream(); }
    // A line not yet ended, the counts still open and everything waiting go
    // out within a short time, or are given up: at the end, also right before
    // std::_Exit. The log may be written on afterwards.
    void finish();

    // A whole line, as from the stream.
    void line(std::string_view text);

private:
    static void takeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void writeCounts();
    void scheduleCounts();

    LogWriter writer_;
    RateLimit limit_;
    WholeLines lines_;
    QThread* thread_;
    // Where Qt's messages from other threads are delivered.
    QObject context_;
    // Made once the application object exists.
    std::unique_ptr<QTimer> countTimer_;
    QtMessageHandler previousHandler_ = nullptr;
};

}  // namespace velmora::app
