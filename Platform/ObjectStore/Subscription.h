/*
 * A callback registry whose registrations are owned by move-only Subscription handles.
 * CallbackList::add stores the function under a fresh id in a shared registry guarded by a mutex,
 * and returns a handle whose cancel function erases that id. Ids only grow and the map is ordered
 * by id, so callbacks run in the order they were added.
 */
#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <mutex>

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
            // Cancels whatever this handle held before it takes over the other's registration; the
            // self check keeps a self-move from cancelling its own.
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
        // Taking the function out before calling it makes a second reset(), or the destructor
        // after one, do nothing.
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

// A list of callbacks; adding and removing may happen on any thread, calls run on the caller's thread. A callback
// removed while the list is being called is not called after that.
template<class... Args>
class CallbackList
{
public:
    Subscription add(std::function<void(Args...)> fn)
    {
        std::lock_guard lock(m_registry->mutex);
        const quint64 id = m_registry->next++;
        m_registry->map.emplace(id, std::move(fn));
        // The handle holds the registry weakly, so cancelling after the list is gone does nothing
        // instead of touching freed memory.
        return Subscription([weak = std::weak_ptr<Registry>(m_registry), id] {
            if (auto registry = weak.lock()) {
                std::lock_guard lock(registry->mutex);
                registry->map.erase(id);
            }
        });
    }

    void call(Args... args) const
    {
        // This shared copy keeps the registry alive even if a callback destroys the list.
        const auto registry = m_registry;
        decltype(registry->map) copy;
        {
            std::lock_guard lock(registry->mutex);
            copy = registry->map;
        }
        // Runs over a snapshot with the lock released, so callbacks may add or remove entries;
        // each id is checked again just before its call.
        for (const auto &[id, fn] : copy) {
            bool present;
            {
                std::lock_guard lock(registry->mutex);
                present = registry->map.count(id) != 0;
            }
            if (present)
                fn(args...);
        }
    }

    bool isEmpty() const
    {
        std::lock_guard lock(m_registry->mutex);
        return m_registry->map.empty();
    }

private:
    struct Registry
    {
        std::mutex mutex;
        std::map<quint64, std::function<void(Args...)>> map;
        quint64 next = 1;
    };
    std::shared_ptr<Registry> m_registry = std::make_shared<Registry>();
};

} // namespace tarn::ostore
