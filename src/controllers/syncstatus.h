#pragma once

// What the main window shows of the sync agent and of the selected note:
// the sync buttons' hint, pictures and animation, the status line, and the
// three note status texts. Pure functions; times are passed in.

#include "model/models.h"
#include "sync/syncbase.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace qx {

struct TSyncStatusView {
    // The hint of every sync button.
    QString Hint;
    // The buttons' icon animates (running) or shows ButtonBitmap.
    bool Animate = false;
    QString ButtonBitmap = QStringLiteral("bmpSync");
    // The status picture beside the buttons; hidden while a sync runs.
    bool StatusImageVisible = false;
    QString StatusBitmap;
};

// elapsedMs: how long the finished sync took. incomplete: some item failed
// and waits for a later pass; the sync is not reported as a success then.
TSyncStatusView SyncStatusView(TSyncStatus status, const QDateTime& finishTime, std::int64_t elapsedMs,
                               bool isSuccessful, const QString& errorClass, const QString& errorMessage,
                               bool incomplete = false);
TSyncStatusView SyncStatusView(const TSyncAgentBase& agent);

// Minutes, rounded up, for "少于%d分钟" (0.2 minutes is "less than 1").
int ElapsedMinutesRoundedUp(std::int64_t elapsedMs);

// The sync part of the status line. A sync that did not reach every item
// says so, so a user knows the service does not hold everything yet.
QString SyncStatusLineText(TSyncStatus status, const QDateTime& finishTime, bool isSuccessful,
                           bool incomplete = false);
QString SyncStatusLineText(const TSyncAgentBase& agent);

// "创建时间 yyyy/mm/dd hh:nn", "更新时间 ...", "大小 N KB" (bytes / 1000,
// rounded half to even), in local time.
struct TNoteStatusTexts {
    QString Created;
    QString Updated;
    QString Size;
};
TNoteStatusTexts NoteStatusTexts(const TNote& note);
// Halves to even, as the size text rounds.
std::int64_t RoundKiloBytes(std::int64_t bytes);

} // namespace qx
