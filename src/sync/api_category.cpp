/*
 * Converts categories between the local model and the service's JSON: one function builds the
 * upload body from a local category, the other copies a fetched remote category's fields onto a
 * local one.
 */
#include "api_category.h"

#include "model/models.h"

namespace qx {

QJsonObject BuildCategoryJson(const TCategory& category)
{
    QJsonObject o;
    o[QStringLiteral("name")] = category.GetName();
    o[QStringLiteral("parentId")] = category.GetParentRemoteID();
    o[QStringLiteral("accessLevel")] = WireName(category.GetAccessLevel());
    return o;
}

void ApplyRemoteCategory(const TRemoteCategoryInfo& remote, TCategory& category)
{
    category.SetRemoteID(remote.RemoteID);
    category.SetRemoteVersion(remote.RemoteVersion);
    category.SetName(remote.Name);
    category.SetCategoryType(remote.CategoryType);
    category.SetAccessLevel(remote.AccessLevel);
}

} // namespace qx
