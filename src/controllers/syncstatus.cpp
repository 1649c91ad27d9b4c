/*
 * Turns the sync agent's state and statistics, and a note's times and size, into the texts and
 * picture names the main window shows. The agent overloads only read the agent's status,
 * statistics and RetryNeeded and hand them to the overloads taking plain values, where every rule
 * lives.
 */
#include "controllers/syncstatus.h"

namespace qx {

int ElapsedMinutesRoundedUp(std::int64_t elapsedMs)
{
    if (elapsedMs <= 0)
        return 0;
    // Integer ceiling: 12000 ms gives 1, 60000 gives 1 and 60001 gives 2.
    return static_cast<int>((elapsedMs + 60000 - 1) / 60000);
}

TSyncStatusView SyncStatusView(TSyncStatus status, const QDateTime& finishTime, std::int64_t elapsedMs,
                               bool isSuccessful, const QString& errorClass, const QString& errorMessage,
                               bool incomplete)
{
    TSyncStatusView v;
    // A status outside the listed ones keeps the view's defaults: empty hint, no animation and the
    // picture hidden.
    switch (status) {
    case syncReady:
        v.Hint = QStringLiteral("点击开始同步");
        break;
    case Synchronizing:
        v.Hint = QStringLiteral("正在同步...");
        v.Animate = true;
        v.StatusImageVisible = false;
        break;
    case syncFinished:
    case syncError: {
        const QString line2 = QStringLiteral("同步完成时间: %1，").arg(finishTime.toLocalTime().toString(QStringLiteral("HH:mm:ss"))) +
                              QStringLiteral("少于%1分钟").arg(ElapsedMinutesRoundedUp(elapsedMs));
        QString line1;
        // A non-empty error class wins over incomplete, whatever isSuccessful says.
        if (!errorClass.isEmpty())
            line1 = QStringLiteral("同步异常。%1").arg(errorMessage);
        else if (incomplete)
            line1 = QStringLiteral("部分内容未能同步，稍后将自动重试。");
        else
            line1 = QStringLiteral("数据同步成功。");
        v.Hint = line1 + QStringLiteral("\r\n") + line2;
        v.StatusImageVisible = true;
        // The picture is chosen from isSuccessful and incomplete alone, not from errorClass.
        v.StatusBitmap = isSuccessful && !incomplete ? QStringLiteral("bmp_status_syncok")
                                                     : QStringLiteral("bmp_status_syncerror");
        break;
    }
    }
    return v;
}

TSyncStatusView SyncStatusView(const TSyncAgentBase& agent)
{
    const TSyncStatistics& s = agent.SyncStatistics();
    return SyncStatusView(agent.SyncStatus(), s.FinishTime, s.GetElapsed(), s.IsSuccessful, s.ErrorClass,
                          s.ErrorMessage, agent.RetryNeeded());
}

QString SyncStatusLineText(const TSyncAgentBase& agent)
{
    const TSyncStatistics& s = agent.SyncStatistics();
    return SyncStatusLineText(agent.SyncStatus(), s.FinishTime, s.IsSuccessful, agent.RetryNeeded());
}

QString SyncStatusLineText(TSyncStatus status, const QDateTime& finishTime, bool isSuccessful, bool incomplete)
{
    switch (status) {
    case syncReady:
        return QStringLiteral("准备同步");
    case Synchronizing:
        return QStringLiteral("同步中");
    case syncFinished:
    case syncError: {
        const QString time = finishTime.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        // An error status always reads as not finished, even with isSuccessful set.
        if (status == syncError || !isSuccessful || incomplete)
            return QStringLiteral("同步未完成 ") + time;
        return QStringLiteral("最后同步于 ") + time;
    }
    }
    // Reached only for a status value outside the listed ones.
    return {};
}

std::int64_t RoundKiloBytes(std::int64_t bytes)
{
    const std::int64_t q = bytes / 1000;
    const std::int64_t r = bytes % 1000;
    // Rounds half to even on the remainder: 2500 gives 2, 3500 gives 4, 2501 gives 3. Negative
    // sizes truncate toward zero, so -1500 gives -1.
    if (r > 500 || (r == 500 && (q % 2) != 0))
        return q + 1;
    return q;
}

TNoteStatusTexts NoteStatusTexts(const TNote& note)
{
    // Both times use the same minute-precision format, shown in local time.
    const QString format = QStringLiteral("yyyy/MM/dd HH:mm");
    return {QStringLiteral("创建时间 ") + note.GetCreatedTime().toLocalTime().toString(format),
            QStringLiteral("更新时间 ") + note.GetUpdatedTime().toLocalTime().toString(format),
            QStringLiteral("大小 ") + QString::number(RoundKiloBytes(note.GetContentSize())) + QStringLiteral(" KB")};
}

} // namespace qx
