#pragma once

// The one multicast-event mechanism of the libraries below the GUI: a list of
// handlers called in the order they were added. Objects that raise events
// stay QObject-free (entities are made by the hundred thousand).
//
// Single-threaded like its owner. Invoke works on a snapshot of the handler
// list, so a handler may add or remove handlers (itself included) while the
// event runs; the change takes effect from the next Invoke.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace qx {

// Identifies one added handler for Remove.
using EventHandlerId = std::uint64_t;

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Adds a handler; the answer removes it again.
    EventHandlerId Add(Handler handler)
    {
        return add(std::move(handler), {});
    }

    // Adds a method of an object, removable by the same (object, method) pair
    // as well as by the answer, the way method pointers are compared.
    template <typename C, typename M>
    EventHandlerId Add(C* object, M method)
    {
        static_assert(std::is_member_function_pointer_v<M>);
        return add([object, method](Args... args) { (object->*method)(std::forward<Args>(args)...); },
                   MethodKey::of(object, method));
    }

    bool Remove(EventHandlerId id)
    {
        return removeIf([id](const Entry& e) { return e.id == id; });
    }

    // Removes the first entry added for this (object, method) pair.
    template <typename C, typename M>
    bool Remove(C* object, M method)
    {
        const MethodKey key = MethodKey::of(object, method);
        return removeIf([&key](const Entry& e) { return e.key.valid && e.key == key; });
    }

    void Clear() { m_entries.reset(); }
    bool IsEmpty() const { return !m_entries || m_entries->empty(); }
    int Count() const { return m_entries ? static_cast<int>(m_entries->size()) : 0; }

    // Calls every handler in the order they were added. A handler that raises
    // stops the rest and the exception reaches the caller.
    void Invoke(Args... args) const
    {
        if (IsEmpty())
            return;
        const std::shared_ptr<const std::vector<Entry>> snapshot = m_entries;
        for (const Entry& e : *snapshot)
            e.handler(args...);
    }
    void operator()(Args... args) const { Invoke(args...); }

private:
    struct MethodKey {
        bool valid = false;
        const void* object = nullptr;
        unsigned char method[2 * sizeof(void*)] = {};

        template <typename C, typename M>
        static MethodKey of(C* object, M method)
        {
            static_assert(sizeof(M) <= sizeof(MethodKey::method));
            MethodKey k;
            k.valid = true;
            k.object = object;
            std::memcpy(k.method, &method, sizeof(M));
            return k;
        }
        bool operator==(const MethodKey& o) const
        {
            return object == o.object && std::memcmp(method, o.method, sizeof(method)) == 0;
        }
    };
    struct Entry {
        EventHandlerId id;
        MethodKey key;
        Handler handler;
    };

    EventHandlerId add(Handler handler, MethodKey key)
    {
        auto next = m_entries ? std::make_shared<std::vector<Entry>>(*m_entries) : std::make_shared<std::vector<Entry>>();
        const EventHandlerId id = ++m_lastId;
        next->push_back(Entry{id, key, std::move(handler)});
        m_entries = std::move(next);
        return id;
    }

    template <typename Pred>
    bool removeIf(Pred pred)
    {
        if (!m_entries)
            return false;
        for (auto it = m_entries->begin(); it != m_entries->end(); ++it) {
            if (pred(*it)) {
                auto next = std::make_shared<std::vector<Entry>>(*m_entries);
                next->erase(next->begin() + (it - m_entries->begin()));
                m_entries = std::move(next);
                return true;
            }
        }
        return false;
    }

    // Copy-on-write so that Invoke's snapshot stays valid while handlers
    // change the list.
    std::shared_ptr<const std::vector<Entry>> m_entries;
    EventHandlerId m_lastId = 0;
};

} // namespace qx
