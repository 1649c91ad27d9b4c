#pragma once

#include <QString>

#include <cstdint>

namespace qx {

// What the account service tells of the signed-in account. Declared below
// the service so that the user store can copy it into the local account.
struct TAccountInfo {
    QString UserID;
    QString UserName;
    QString NickName;
    bool IsVip = false;
    std::int64_t TotalQuota = 0;
    std::int64_t UsedQuota = 0;
    std::int64_t MaxFileSize = 0;
};

} // namespace qx
