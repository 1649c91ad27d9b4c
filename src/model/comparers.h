#pragma once

#include <functional>
#include <memory>

namespace qx {

class TCategory;
class TNote;
class TTagNoteListSource;

// The process-wide sort orders. Each is a three-way comparison (<0 left
// first, 0 equal, >0 right first) with no tie-break of its own: items that
// compare equal keep whatever order the sort leaves them in.
template <typename T>
using TComparer = std::function<int(const T& left, const T& right)>;

class TQxComparers {
public:
    // Default categories first, then names without regard to case by the user's locale.
    static const TComparer<TCategory>& CategoryComparer();
    static const TComparer<TTagNoteListSource>& TagComparer();
    static const TComparer<TNote>& NoteNameAscComparer();
    static const TComparer<TNote>& NoteNameDescComparer();
    // Times compare to the millisecond.
    static const TComparer<TNote>& NoteUpdatedAscComparer();
    static const TComparer<TNote>& NoteUpdatedDescComparer();
    static const TComparer<TNote>& NoteCreatedAscComparer();
    static const TComparer<TNote>& NoteCreatedDescComparer();

    // A "less than" for std::stable_sort over shared pointers.
    template <typename T>
    static auto Less(const TComparer<T>& comparer)
    {
        return [&comparer](const std::shared_ptr<T>& l, const std::shared_ptr<T>& r) { return comparer(*l, *r) < 0; };
    }
};

} // namespace qx
