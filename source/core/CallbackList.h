#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qs
{

/** Callbacks that several owners subscribe to independently (message thread only).

    Each subscriber keeps the returned `Subscription`; destroying it removes only that callback,
    so one editor closing never silences another. A subscription may outlive the list. */
template <typename... Args>
class CallbackList
{
    struct Entry
    {
        int id;
        std::function<void (Args...)> callback;
    };

    struct Entries
    {
        std::vector<Entry> list;
        int nextId = 1;
    };

public:
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription (Subscription&& other) noexcept { *this = std::move (other); }

        Subscription& operator= (Subscription&& other) noexcept
        {
            if (this != &other)
            {
                reset();
                entries = std::move (other.entries);
                id = std::exchange (other.id, 0);
            }
            return *this;
        }

        ~Subscription() { reset(); }

        /** Removes the callback from its list (nothing when already removed or the list is gone). */
        void reset()
        {
            if (auto shared = entries.lock())
                for (auto it = shared->list.begin(); it != shared->list.end(); ++it)
                    if (it->id == id)
                    {
                        shared->list.erase (it);
                        break;
                    }

            entries.reset();
            id = 0;
        }

        bool isActive() const { return id != 0 && ! entries.expired(); }

    private:
        friend class CallbackList;
        Subscription (std::weak_ptr<Entries> e, int i) : entries (std::move (e)), id (i) {}

        std::weak_ptr<Entries> entries;
        int id = 0;
    };

    [[nodiscard]] Subscription subscribe (std::function<void (Args...)> callback)
    {
        const int id = entries->nextId++;
        entries->list.push_back ({ id, std::move (callback) });
        return Subscription (entries, id);
    }

    /** Calls every callback in subscription order. A callback may subscribe or unsubscribe others:
        the ones removed meanwhile are skipped, the ones added meanwhile wait for the next call. */
    void call (Args... args) const
    {
        std::vector<int> ids;
        ids.reserve (entries->list.size());
        for (const auto& e : entries->list)
            ids.push_back (e.id);

        const auto keepAlive = entries;
        for (const int id : ids)
            for (const auto& e : keepAlive->list)
                if (e.id == id)
                {
                    auto callback = e.callback; // the entry may go while it runs
                    if (callback)
                        callback (args...);
                    break;
                }
    }

    size_t size() const noexcept { return entries->list.size(); }

private:
    std::shared_ptr<Entries> entries = std::make_shared<Entries>();
};

} // namespace qs
