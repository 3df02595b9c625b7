// A scope guard for one-off cleanup that has no owner type of its own.
#pragma once

#include <utility>

template <class Action>
class QvScopeExit {
public:
    explicit QvScopeExit(Action action) noexcept : m_action(std::move(action)) {}
    QvScopeExit(const QvScopeExit&) = delete;
    QvScopeExit& operator=(const QvScopeExit&) = delete;
    ~QvScopeExit()
    {
        if (m_armed) {
            m_action();
        }
    }
    // The cleanup is no longer needed (ownership went elsewhere).
    void Release() noexcept { m_armed = false; }

private:
    Action m_action;
    bool m_armed = true;
};
