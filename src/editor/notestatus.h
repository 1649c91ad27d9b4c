#pragma once

// The status line of a note window: the note's creation and update times and
// the size of its content.

#include "model/models.h"

#include <QString>

#include <cstdint>

namespace qx {

struct TNoteStatusTexts {
    QString Created; // "创建时间 yyyy/MM/dd HH:mm"
    QString Updated; // "更新时间 yyyy/MM/dd HH:mm"
    QString Size;    // "大小 n KB"
};

TNoteStatusTexts NoteStatusTexts(const TNotePtr& note);
// The content size in KB of 1000 bytes, rounded to the nearest integer,
// halves to the even one.
std::int64_t NoteSizeInKB(std::int64_t bytes);

} // namespace qx
