#pragma once

#include "model/notelistsource.h"
#include "orm/objectcontext.h"

#include <functional>

namespace qx {

class TNote;

// A note list defined by a predicate (the trash, the starred notes, ...). The
// owner fills it once; from then on it follows the context's saves and merges:
// notes that start being accepted are appended at the end, notes that stop
// being accepted or are removed leave. The order made when it was filled is
// not kept up.
class TNoteFilterList : public TNoteListSource {
public:
    using Predicate = std::function<bool(const TNote&)>;

    TNoteFilterList(const QString& name, IObjectContext& context, Predicate predicate);
    ~TNoteFilterList() override;

    virtual bool Accept(const TNote& note) const { return fPredicate(note); }

private:
    void ObjectAdded(TObjectContext* sender, const TDomainObjectPtr& entity);
    void ObjectModified(TObjectContext* sender, const TDomainObjectPtr& entity);
    void ObjectRemoved(TObjectContext* sender, const TDomainObjectPtr& entity);

    IObjectContext& fContext;
    Predicate fPredicate;
};

} // namespace qx
