#pragma once

#include <coroutine>
#include <deque>
#include <memory>

namespace qm {

// Lets asynchronous operations run one at a time, in the order they asked. `co_await turns.next()`
// suspends until every earlier turn has ended; a turn ends when the returned guard is destroyed, and
// the next waiting operation resumes right there. Nothing blocks.
class SerialTurns {
    struct State {
        bool held = false;
        std::deque<std::coroutine_handle<>> waiting;
    };

public:
    class Turn {
    public:
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Turn(Turn&& other) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        std::shared_ptr<State> m_state;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept
        {
            if (state->held) return false;
            state->held = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) const { state->waiting.push_back(handle); }
        Turn await_resume() const { return Turn(state); }
    };

    Awaiter next() { return Awaiter{m_state}; }
    // Whether a turn is under way (or more are waiting).
    bool busy() const { return m_state->held; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace qm
