#pragma once

// The tags of a tag box without any widget: the tags in display order, where
// the typing area stands among them, what each key does, where the buttons
// go, and the completion of a typed prefix.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qx {

class TTagBoxModel {
public:
    // What a key did: whether the box must not handle it too, whether the
    // tags changed (the box raises its update event), whether the typed text
    // became a tag (the box empties its text).
    struct TKeyResult {
        bool Consumed = false;
        bool TagsChanged = false;
        bool TextTaken = false;
    };

    const QStringList& Tags() const { return fTags; }
    int TagCount() const { return static_cast<int>(fTags.size()); }
    int CaretTagIndex() const { return fCaret; }
    void SetCaretTagIndex(int index);
    // The tags joined with "," (no blanks added).
    QString TagsText() const { return fTags.join(QLatin1Char(',')); }

    // Splits a joined tag text at "," (also the full-width "，"): each part
    // trimmed, empty parts and repeats (without regard to case) dropped.
    static QStringList ParseTags(const QString& text);
    // Replaces the tags; the typing area goes to the end.
    void SetTags(const QString& joined);

    // Adds the trimmed text where the typing area stands (typing goes on after
    // it); the index of the new tag, or nothing for a blank text or a tag the
    // box already holds.
    std::optional<int> AddTag(const QString& text);
    void ClearTags();
    // Removes the tag at the index; the typing area keeps its place among the rest.
    bool RemoveTag(int index);

    TKeyResult KeyEnter(const QString& text);
    TKeyResult KeyLeft(const QString& text, int cursorPosition);
    TKeyResult KeyRight(const QString& text, int cursorPosition);
    TKeyResult KeyBackspace(const QString& text);
    // The typed text becomes a tag when the box loses focus.
    TKeyResult FocusLost(const QString& text);

    // Layout, given each button's width: the typing area's left margin, and
    // each button's left position (the typing area takes textWidth + 12
    // before the button it stands at while it holds text).
    int TypingLeft(const QList<int>& widths) const;
    QList<int> ButtonPositions(const QList<int>& widths, bool hasText, int textWidth) const;
    // Where a click at x puts the typing area.
    int CaretIndexAt(int x, const QList<int>& positions, const QList<int>& widths) const;
    // Tags that do not fit the box scroll sideways: the offset that keeps the
    // typing area [typingLeft, typingRight] in a box of boxWidth over content
    // contentWidth wide, moving the current offset no more than needed.
    static int ScrollOffset(int typingLeft, int typingRight, int contentWidth, int boxWidth, int current);

    // Known tags that start with the prefix (without regard to case), in their
    // order, leaving out those the box holds; at most max.
    QStringList Complete(const QString& prefix, const QStringList& known, int max = 10) const;

private:
    bool holds(const QString& tag) const;

    QStringList fTags;
    int fCaret = 0;
};

} // namespace qx
