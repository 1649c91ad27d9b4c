#pragma once

// The search words of the main window marked in the note shown, in the
// browser's own document: on the editor page and on a note shown read-only
// alike, without moving the view.

#include <QString>

namespace qx {

// The colour of a marked search word.
inline const QString SearchHighlightColor = QStringLiteral("#FFFF96");

// A script for the page's own world that removes the marks made before and,
// when the words are not empty, marks every occurrence of them (as one
// text, letters compared without regard to case) in text that shows. Its
// value is the number of marks made.
QString SearchHighlightScript(const QString& words);

} // namespace qx
