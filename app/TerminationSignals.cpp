/*
 * Lets SIGINT and SIGTERM end the event loop instead of the process. The constructor blocks them
 * and opens a descriptor for them, quitApplicationOnSignal() has the loop watch it, and the
 * destructor undoes both. Until that middle call, an arriving signal merely waits.
 */
#include "app/TerminationSignals.h"

#include <QCoreApplication>

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace velmora::app {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

// A signalfd needs no handler and so no process-wide state: the blocked
// signals wait in the descriptor until the event loop reads them.
TerminationSignals::TerminationSignals() {
    const sigset_t set = terminationSet();
    // Blocking comes first: an unblocked signal would take its default action and kill the process
    // rather than wait for the descriptor.
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, &previousMask_); error != 0) {
        throw std::runtime_error(std::string("cannot block SIGINT and SIGTERM: ") + std::strerror(error));
    }
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        // errno is saved before another call can change it. The mask is restored by hand because
        // no destructor runs after a constructor throws.
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        throw std::runtime_error(std::string("cannot watch SIGINT and SIGTERM: ") + std::strerror(error));
    }
}

TerminationSignals::~TerminationSignals() {
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    close(fd_);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void TerminationSignals::quitApplicationOnSignal() {
    if (QCoreApplication::instance() == nullptr) {
        throw std::logic_error("TerminationSignals: create the application object first");
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        signalfd_siginfo info{};
        // Reads until the non-blocking descriptor is empty; if both signals were waiting,
        // received_ keeps the one read last.
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            received_ = static_cast<int>(info.ssi_signo);
        }
        if (received_ != 0) {
            QCoreApplication::quit();
        }
    });
}

}  // namespace velmora::app
