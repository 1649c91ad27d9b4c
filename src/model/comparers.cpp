#include "comparers.h"

#include "core/utils.h"
#include "models.h"
#include "notelistsource.h"

namespace qx {

namespace {

// Epoch milliseconds, an empty time as 0.
int compareMs(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

const TComparer<TCategory>& TQxComparers::CategoryComparer()
{
    // Default categories first, then by name; two default categories (one
    // per access level, or a doubled one) compare by name too, so the order
    // stays a strict weak ordering and sorting never goes astray.
    static const TComparer<TCategory> c = [](const TCategory& l, const TCategory& r) {
        if (l.IsDefault() != r.IsDefault())
            return l.IsDefault() ? -1 : 1;
        return CompareTextLocale(l.GetName(), r.GetName());
    };
    return c;
}

const TComparer<TTagNoteListSource>& TQxComparers::TagComparer()
{
    static const TComparer<TTagNoteListSource> c = [](const TTagNoteListSource& l, const TTagNoteListSource& r) {
        return CompareTextLocale(l.GetName(), r.GetName());
    };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteNameAscComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return CompareTextLocale(l.GetName(), r.GetName()); };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteNameDescComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return CompareTextLocale(r.GetName(), l.GetName()); };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteUpdatedAscComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return compareMs(l.GetUpdatedMSecs(), r.GetUpdatedMSecs()); };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteUpdatedDescComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return compareMs(r.GetUpdatedMSecs(), l.GetUpdatedMSecs()); };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteCreatedAscComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return compareMs(l.GetCreatedMSecs(), r.GetCreatedMSecs()); };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteCreatedDescComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return compareMs(r.GetCreatedMSecs(), l.GetCreatedMSecs()); };
    return c;
}

} // namespace qx
