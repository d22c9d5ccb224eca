#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace velmora::testing {

// Runs the event loop until `done` holds or the time is up; false on time-out.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for a while, to catch events that should not come.
inline void spinFor(int ms) {
    spinUntil([] { return false; }, ms);
}

}  // namespace velmora::testing
