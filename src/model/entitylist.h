#pragma once

// The lists that tie entities together (a category's children and notes, a
// note's attachments, the notes of a list source). They hold the entities by
// shared pointer but do not own them: the data context does. Every change
// is announced to the list's subscribers, which is how live note lists follow
// the category tree.

#include "core/event.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace qx {

enum class TCollectionChangedAction { caAdded, caRemoved, caExtracted, caReplaced, caMoved, caReset, caChanged };

template <typename T>
class TEntityList {
public:
    using Ptr = std::shared_ptr<T>;
    using ChangedEvent = Event<TEntityList<T>&, const Ptr&, TCollectionChangedAction>;
    using const_iterator = typename std::vector<Ptr>::const_iterator;

    TEntityList() = default;
    TEntityList(const TEntityList&) = delete;
    TEntityList& operator=(const TEntityList&) = delete;
    // Takes over the other list's items without announcing anything; the
    // subscribers of this list stay (used to give a loaded entity a fresh list).
    TEntityList& operator=(TEntityList&& other) noexcept
    {
        fItems = std::move(other.fItems);
        other.fItems.clear();
        return *this;
    }

    int Count() const { return static_cast<int>(fItems.size()); }
    bool IsEmpty() const { return fItems.empty(); }
    const Ptr& operator[](int index) const { return fItems[static_cast<size_t>(index)]; }
    const Ptr& First() const { return fItems.front(); }
    const Ptr& Last() const { return fItems.back(); }
    const_iterator begin() const { return fItems.begin(); }
    const_iterator end() const { return fItems.end(); }
    // A copy of the items, to walk while the list changes.
    std::vector<Ptr> ToVector() const { return fItems; }

    int IndexOf(const T* item) const
    {
        for (size_t i = 0; i < fItems.size(); ++i) {
            if (fItems[i].get() == item)
                return static_cast<int>(i);
        }
        return -1;
    }
    int IndexOf(const Ptr& item) const { return IndexOf(item.get()); }
    bool Contains(const T* item) const { return IndexOf(item) >= 0; }
    bool Contains(const Ptr& item) const { return IndexOf(item.get()) >= 0; }

    void Add(const Ptr& item)
    {
        fItems.push_back(item);
        notify(item, TCollectionChangedAction::caAdded);
    }
    // Takes the caller's reference (lists filled by the hundred thousand).
    void Add(Ptr&& item)
    {
        fItems.push_back(std::move(item));
        if (fOnChanged && !fOnChanged->IsEmpty()) {
            const Ptr added = fItems.back(); // a subscriber may change the list
            notify(added, TCollectionChangedAction::caAdded);
        }
    }

    void Insert(int index, const Ptr& item)
    {
        fItems.insert(fItems.begin() + index, item);
        notify(item, TCollectionChangedAction::caAdded);
    }

    // Room for `count` items in all, so that a list filled by the hundred
    // thousand is made once, at its size. Announces nothing.
    void Reserve(int count) { fItems.reserve(static_cast<size_t>(count)); }

    // Removes the first occurrence; false when the item is not in the list.
    bool Remove(const T* item)
    {
        const int i = IndexOf(item);
        if (i < 0)
            return false;
        RemoveAt(i);
        return true;
    }
    bool Remove(const Ptr& item) { return Remove(item.get()); }

    void RemoveAt(int index)
    {
        const Ptr item = fItems[static_cast<size_t>(index)];
        fItems.erase(fItems.begin() + index);
        notify(item, TCollectionChangedAction::caRemoved);
    }

    void Clear()
    {
        while (!fItems.empty())
            RemoveAt(Count() - 1);
    }

    // Sorts by a three-way comparison (< 0: left first); equal items keep their
    // order. Announced as one reset.
    void Sort(const std::function<int(const Ptr&, const Ptr&)>& compare)
    {
        std::stable_sort(fItems.begin(), fItems.end(), [&compare](const Ptr& l, const Ptr& r) { return compare(l, r) < 0; });
        notify(nullptr, TCollectionChangedAction::caReset);
    }

    // Created on first use.
    ChangedEvent& OnChanged()
    {
        if (!fOnChanged)
            fOnChanged = std::make_unique<ChangedEvent>();
        return *fOnChanged;
    }

private:
    void notify(const Ptr& item, TCollectionChangedAction action)
    {
        if (fOnChanged && !fOnChanged->IsEmpty())
            fOnChanged->Invoke(*this, item, action);
    }

    std::vector<Ptr> fItems;
    std::unique_ptr<ChangedEvent> fOnChanged;
};

} // namespace qx
