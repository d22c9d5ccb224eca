#pragma once

#include <QSocketNotifier>

#include <csignal>
#include <memory>

namespace velmora::app {

// SIGINT and SIGTERM as ordinary events: the application's event loop quits
// and every destructor runs, so the board's trace is complete on disk.
class TerminationSignals {
public:
    // Blocks both signals in this thread and in every thread started after
    // it. Create it before the application object, which may start threads.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Once the application object exists: either signal quits its loop.
    void quitApplicationOnSignal();

    // The signal that quit the loop; 0 when none came.
    int received() const { return received_; }

private:
    sigset_t previousMask_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

}  // namespace velmora::app
