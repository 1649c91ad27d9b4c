#pragma once

#include <QReadWriteLock>
#include <QString>

namespace qx {

// Process-wide text values that any thread may read while the main thread
// sets them: S is a record with a QReadWriteLock member named `lock`.
template <typename S>
QString ReadLocked(S& record, QString S::*field)
{
    QReadLocker l(&record.lock);
    return record.*field;
}

template <typename S>
void WriteLocked(S& record, QString S::*field, const QString& value)
{
    QWriteLocker l(&record.lock);
    record.*field = value;
}

} // namespace qx
