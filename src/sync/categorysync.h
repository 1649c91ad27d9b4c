#pragma once

#include "model/models.h"
#include "sync/synctasks.h"
#include "sync/syncunit.h"

namespace qx {

struct TRemoteCategoryInfo;

// The category tree's part of a sync: the service's categories merged into
// the local tree, and the local changes sent.
class TCategorySyncUnit : private TSyncUnitParts {
public:
    explicit TCategorySyncUnit(const TSyncUnitParts& parts) : TSyncUnitParts(parts) {}

    void MergeLocalDefaultCategories();
    void MergeRemoteCategories();
    TSyncTaskList GenerateCategorySyncTasks();

    void CategoryUpload(TSyncTaskInfo& task);
    void CategoryDelete(TSyncTaskInfo& task);

private:
    void ApplyRemoteCategory(const TCategoryPtr& local, const TRemoteCategoryInfo& remote);
    TCategoryPtr AdoptStoredCategory(const TRemoteCategoryInfo& remote);
};

} // namespace qx
