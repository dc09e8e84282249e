/*
 * Virtual time for tests: schedule queues callbacks by due time and a sequence number, runNext
 * pops the earliest and moves now forward to it, and coroutines sleep by scheduling their own
 * resumption. sleep and after also record the requested durations; workFor does not. Time moves
 * only when a caller runs the queue.
 */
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
    m_sleeps.push_back(duration);
    co_await Awaiter{this, duration};
}

void SimClock::after(Milliseconds delay, std::function<void()> fn)
{
    m_delays.push_back(delay);
    schedule(delay, std::move(fn));
}

QCoro::Task<void> SimClock::workFor(Microseconds duration)
{
    co_await Awaiter{this, duration};
}

void SimClock::schedule(Microseconds delay, std::function<void()> fn)
{
    // Negative delays are clamped to now; the sequence number keeps callbacks due at the same
    // moment in the order they were scheduled.
    m_queue.emplace(std::pair{m_now + std::max(delay, Microseconds{0}), m_sequence++}, std::move(fn));
}

bool SimClock::runNext()
{
    if (m_queue.empty()) return false;
    auto node = m_queue.extract(m_queue.begin());
    // The max never lets time move backwards.
    m_now = std::max(m_now, node.key().first);
    node.mapped()();
    return true;
}

void SimClock::advanceBy(Milliseconds duration)
{
    const Microseconds until = m_now + duration;
    while (!m_queue.empty() && m_queue.begin()->first.first <= until) runNext();
    m_now = std::max(m_now, until);
}

void SimClock::runUntilIdle(std::size_t limit)
{
    // At most `limit` callbacks run, which stops a chain that keeps scheduling more.
    for (std::size_t i = 0; i < limit && runNext(); ++i) {
    }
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
    // An empty queue while the task is unfinished means nothing is left that could resume it.
    while (!done)
        if (!runNext()) throw std::logic_error("SimClock::run: the task waits for something that never comes");
}

} // namespace qm::sim
