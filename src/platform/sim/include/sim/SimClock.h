#pragma once

#include "platform/Clock.h"

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qm::sim {

using Microseconds = std::chrono::microseconds;

// Virtual time: nothing really waits. Pending waits and delayed calls run in time order (ties in the
// order they were scheduled) when a test drives the clock; each one sets "now" to its due time.
class SimClock final : public Clock {
public:
    Milliseconds now() const override { return std::chrono::duration_cast<Milliseconds>(m_now); }
    Microseconds nowPrecise() const { return m_now; }

    QCoro::Task<void> sleep(Milliseconds duration) override;
    void after(Milliseconds delay, std::function<void()> fn) override;
    // Suspends a simulated program's or service's own work (a key held down, a keyring that takes its
    // time); not one of the logic's sleeps, so not recorded.
    QCoro::Task<void> workFor(Microseconds duration);

    // Every wait the logic asked for, in order, and every delay given to after().
    const std::vector<Milliseconds>& sleeps() const { return m_sleeps; }
    const std::vector<Milliseconds>& delays() const { return m_delays; }

    // Schedules a call at now + delay (for reactions of simulated programs).
    void schedule(Microseconds delay, std::function<void()> fn);

    // Runs the earliest pending event; false when nothing is pending.
    bool runNext();
    // Runs every event due up to now + duration, then sets now to that time.
    void advanceBy(Milliseconds duration);
    // Runs events until none is pending (at most `limit` of them, against runaway reschedules).
    void runUntilIdle(std::size_t limit = 1'000'000);
    bool hasPending() const { return !m_queue.empty(); }

    // Runs a coroutine to completion in virtual time and returns its result. Throws when it can
    // never finish (it waits while nothing is pending). Events due later stay pending.
    template <typename T>
    T run(QCoro::Task<T> task)
    {
        std::optional<T> result;
        bool done = false;
        auto driver = drive(std::move(task), result, done);
        while (!done)
            if (!runNext()) throw std::logic_error("SimClock::run: the task waits for something that never comes");
        return std::move(*result);
    }
    void run(QCoro::Task<void> task);

private:
    template <typename T>
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T>& result, bool& done)
    {
        result.emplace(co_await std::move(task));
        done = true;
    }
    static QCoro::Task<void> driveVoid(QCoro::Task<void> task, bool& done);

    struct Awaiter;

    Microseconds m_now{0};
    std::uint64_t m_sequence = 0;
    std::map<std::pair<Microseconds, std::uint64_t>, std::function<void()>> m_queue;
    std::vector<Milliseconds> m_sleeps;
    std::vector<Milliseconds> m_delays;
};

} // namespace qm::sim
