#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

namespace tarn::ostore {

// Keeps a callback registered while it lives; destroying (or reset()) removes it.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    ~Subscription() { reset(); }
    Subscription(Subscription &&other) noexcept
        : m_cancel(std::exchange(other.m_cancel, {}))
    {
    }
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    bool isActive() const { return bool(m_cancel); }

    void reset()
    {
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

// A list of callbacks of one thread. A callback removed while the list is being called is not called after that.
template<class... Args>
class CallbackList
{
public:
    Subscription add(std::function<void(Args...)> fn)
    {
        const quint64 id = m_registry->next++;
        m_registry->map.emplace(id, std::move(fn));
        return Subscription([weak = std::weak_ptr<Registry>(m_registry), id] {
            if (auto registry = weak.lock())
                registry->map.erase(id);
        });
    }

    void call(Args... args) const
    {
        const auto registry = m_registry;
        const auto copy = registry->map;
        for (const auto &[id, fn] : copy) {
            if (registry->map.count(id))
                fn(args...);
        }
    }

    bool isEmpty() const { return m_registry->map.empty(); }

private:
    struct Registry
    {
        std::map<quint64, std::function<void(Args...)>> map;
        quint64 next = 1;
    };
    std::shared_ptr<Registry> m_registry = std::make_shared<Registry>();
};

} // namespace tarn::ostore
