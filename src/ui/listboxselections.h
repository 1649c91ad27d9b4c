#pragma once

// The selected rows of a list box whose row data (a role of the model) holds
// an object of one kind: for (const TAttachmentPtr& a : TVgListBoxSelections<TAttachment>(list)) ...
// Rows come in row order; rows whose data is not a T (group headers, other
// kinds) are passed over.

#include "listbox.h"

#include <QAbstractItemModel>
#include <QVariant>

#include <memory>

namespace qx {

template <typename T>
class TVgListBoxSelections {
public:
    using Ptr = std::shared_ptr<T>;

    explicit TVgListBoxSelections(const TvgListBox* list, int role = Qt::UserRole) : fList(list), fRole(role) {}

    class TEnumerator {
    public:
        TEnumerator(const TvgListBox* list, int role, int index) : fList(list), fRole(role), fIndex(index) {}
        // Advances to the next selected row holding a T; false past the last row.
        bool MoveNext()
        {
            const int count = fList ? fList->RowCount() : 0;
            while (++fIndex < count) {
                if (fList->IsRowSelected(fIndex) && current())
                    return true;
            }
            fIndex = count;
            return false;
        }
        Ptr GetCurrent() const { return current(); }

        // Range-for support.
        Ptr operator*() const { return current(); }
        TEnumerator& operator++()
        {
            MoveNext();
            return *this;
        }
        bool operator!=(const TEnumerator& other) const { return fIndex != other.fIndex; }

    private:
        Ptr current() const
        {
            if (!fList || !fList->model())
                return nullptr;
            const QVariant v = fList->model()->index(fIndex, 0).data(fRole);
            return v.canConvert<Ptr>() ? v.value<Ptr>() : nullptr;
        }

        const TvgListBox* fList;
        int fRole;
        int fIndex;
    };

    TEnumerator GetEnumerator() const { return TEnumerator(fList, fRole, -1); }
    TEnumerator begin() const
    {
        TEnumerator e = GetEnumerator();
        e.MoveNext();
        return e;
    }
    TEnumerator end() const { return TEnumerator(fList, fRole, fList ? fList->RowCount() : 0); }

private:
    const TvgListBox* fList;
    int fRole;
};

} // namespace qx
