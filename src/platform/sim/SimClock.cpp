#include "sim/SimClock.h"

namespace qm::sim {

struct SimClock::Awaiter {
    SimClock* clock;
    Microseconds duration;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        clock->schedule(duration, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

QCoro::Task<void> SimClock::sleep(Milliseconds duration)
{
    sleeps_.push_back(duration);
    co_await Awaiter{this, duration};
}

void SimClock::after(Milliseconds delay, std::function<void()> fn)
{
    delays_.push_back(delay);
    schedule(delay, std::move(fn));
}

QCoro::Task<void> SimClock::workFor(Microseconds duration)
{
    co_await Awaiter{this, duration};
}

void SimClock::schedule(Microseconds delay, std::function<void()> fn)
{
    queue_.emplace(std::pair{now_ + std::max(delay, Microseconds{0}), sequence_++}, std::move(fn));
}

bool SimClock::runNext()
{
    if (queue_.empty()) return false;
    auto node = queue_.extract(queue_.begin());
    now_ = std::max(now_, node.key().first);
    node.mapped()();
    return true;
}

void SimClock::advanceBy(Milliseconds duration)
{
    const Microseconds until = now_ + duration;
    while (!queue_.empty() && queue_.begin()->first.first <= until) runNext();
    now_ = std::max(now_, until);
}

void SimClock::runUntilIdle(std::size_t limit)
{
    for (std::size_t i = 0; i < limit && runNext(); ++i) {
    }
}

std::optional<Microseconds> SimClock::nextDue() const
{
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first.first;
}

QCoro::Task<void> SimClock::driveVoid(QCoro::Task<void> task, bool& done)
{
    co_await std::move(task);
    done = true;
}

void SimClock::run(QCoro::Task<void> task)
{
    bool done = false;
    auto driver = driveVoid(std::move(task), done);
    while (!done)
        if (!runNext()) throw std::logic_error("SimClock::run: the task waits for something that never comes");
}

} // namespace qm::sim
