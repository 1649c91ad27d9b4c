#pragma once

#include <QString>
#include <QStringList>

namespace qx {

// The tags of a note's tag text, in the order of first occurrence: the text
// is trimmed and stripped of control characters, split at "," and at the
// full-width "，", and each piece is trimmed and cut to its first 20 UTF-16
// units. Empty pieces and repeats (compared case-sensitively) are dropped.
QStringList ParseTags(const QString& text);

// The stored form of a tag list: the tags joined with ", ".
QString JoinTags(const QStringList& tags);

// Trims the way the stored texts were always trimmed: every character up to
// and including the blank (U+0000..U+0020) goes at both ends, nothing else.
QString TrimText(const QString& text);

} // namespace qx
