#pragma once

#include "apis.h"

namespace qx {

// The upload body: "name", "parentId" (empty at the top of a tree), "accessLevel".
QJsonObject BuildCategoryJson(const TCategory& category);
// RemoteID, RemoteVersion, Name, CategoryType and AccessLevel from the remote category.
void ApplyRemoteCategory(const TRemoteCategoryInfo& remote, TCategory& category);

} // namespace qx
