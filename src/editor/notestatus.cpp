/*
 * Builds the status line's three texts from a note's creation time, update time and content size;
 * a null note gives three empty texts.
 */
#include "editor/notestatus.h"

namespace qx {

std::int64_t NoteSizeInKB(std::int64_t bytes)
{
    const std::int64_t whole = bytes / 1000;
    const std::int64_t rest = bytes % 1000;
    // Divides by 1000, rounding halves to even: 1500 bytes gives 2, 2500 gives 2, 2501 gives 3.
    if (rest > 500 || (rest == 500 && whole % 2 != 0))
        return whole + 1;
    return whole;
}

TNoteStatusTexts NoteStatusTexts(const TNotePtr& note)
{
    TNoteStatusTexts t;
    if (!note)
        return t;
    const QString format = QStringLiteral("yyyy/MM/dd HH:mm");
    t.Created = QStringLiteral("创建时间 ") + note->GetCreatedTime().toLocalTime().toString(format);
    t.Updated = QStringLiteral("更新时间 ") + note->GetUpdatedTime().toLocalTime().toString(format);
    t.Size = QStringLiteral("大小 ") + QString::number(NoteSizeInKB(note->GetContentSize())) + QStringLiteral(" KB");
    return t;
}

} // namespace qx
