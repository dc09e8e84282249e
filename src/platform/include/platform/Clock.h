#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace qm {

using Milliseconds = std::chrono::milliseconds;

// Time for the logic: waits that suspend without blocking, and one-shot calls on the main thread.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time since an arbitrary start.
    virtual Milliseconds now() const = 0;
    // Suspends the calling coroutine for at least `duration`.
    virtual QCoro::Task<void> sleep(Milliseconds duration) = 0;
    // Runs `fn` once on the main thread after `delay`, unless this clock is gone by then.
    virtual void after(Milliseconds delay, std::function<void()> fn) = 0;
};

} // namespace qm
