#include "comparers.h"

#include "core/utils.h"
#include "models.h"
#include "notelistsource.h"

namespace qx {

namespace {

int compareMs(const QDateTime& l, const QDateTime& r)
{
    const qint64 a = l.isValid() ? l.toMSecsSinceEpoch() : 0;
    const qint64 b = r.isValid() ? r.toMSecsSinceEpoch() : 0;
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
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return compareMs(l.GetUpdatedTime(), r.GetUpdatedTime()); };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteUpdatedDescComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return compareMs(r.GetUpdatedTime(), l.GetUpdatedTime()); };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteCreatedAscComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return compareMs(l.GetCreatedTime(), r.GetCreatedTime()); };
    return c;
}

const TComparer<TNote>& TQxComparers::NoteCreatedDescComparer()
{
    static const TComparer<TNote> c = [](const TNote& l, const TNote& r) { return compareMs(r.GetCreatedTime(), l.GetCreatedTime()); };
    return c;
}

} // namespace qx
