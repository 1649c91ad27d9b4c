/*
 * Splits a note's tag text into distinct tags in two ways. ParseTags builds new strings;
 * ParseTagViews returns pieces of the input itself and refuses any text that cannot be split that
 * way. IsJoinedTags checks whether the input already has the joined form, so it can be kept as it
 * is. TTagManager owns one list per tag name, finds lists by a string view without building a key,
 * and raises its change event after adding a list and before freeing one.
 */
#include "model/tags.h"

#include "core/utils.h"

#include <algorithm>

namespace qx {

namespace {

constexpr int MaxTagLength = 20;
constexpr QChar FullWidthComma = QChar(0xFF0C);

} // namespace

QStringList ParseTags(const QString& text)
{
    const QString trimmed = Trim(text);
    QString clean;
    clean.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        // Control characters are dropped, not turned into blanks: "a\tb" gives the tag "ab".
        if (c.unicode() >= 0x20)
            clean.append(c);
    }

    QStringList result;
    qsizetype start = 0;
    // The loop runs one step past the end so the last piece is closed like the others: "a,,b"
    // gives "a", then an empty piece that is skipped, then "b".
    for (qsizetype i = 0; i <= clean.size(); ++i) {
        if (i < clean.size() && clean.at(i) != QLatin1Char(',') && clean.at(i) != FullWidthComma)
            continue;
        // The piece is cut to 20 units only after trimming, so leading blanks do not use up the
        // length.
        const QString tag = Trim(clean.mid(start, i - start)).left(MaxTagLength);
        start = i + 1;
        if (!tag.isEmpty() && !result.contains(tag, Qt::CaseSensitive))
            result.append(tag);
    }
    return result;
}

QString JoinTags(const QStringList& tags)
{
    return tags.join(QStringLiteral(", "));
}

namespace {

QStringView TrimView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every unit at or below 0x20 counts as blank, control characters included.
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

bool ParseTagViews(QStringView text, TTagViews& tags)
{
    tags.clear();
    // ParseTags drops control characters before it splits; only a text
    // without any has its tags as pieces of itself. Trimming treats them as
    // blanks, so the ends are trimmed first.
    const QStringView trimmed = TrimView(text);
    for (const QChar c : trimmed) {
        if (c.unicode() < 0x20)
            return false;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i <= trimmed.size(); ++i) {
        if (i < trimmed.size() && trimmed[i] != QLatin1Char(',') && trimmed[i] != FullWidthComma)
            continue;
        const QStringView tag = TrimView(trimmed.sliced(start, i - start)).left(MaxTagLength);
        start = i + 1;
        // A linear search keeps the first occurrence, as ParseTags' contains check does, so both
        // functions give the same tags in the same order.
        if (!tag.isEmpty() && std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.append(tag);
    }
    return true;
}

bool IsJoinedTags(QStringView text, const TTagViews& tags)
{
    // Each piece must sit where JoinTags would put it: the first at the
    // start, each next one two units (", ") after the one before, the last
    // at the end.
    const QChar* const base = text.data();
    qsizetype at = 0;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        // Addresses are compared, not contents, so the views must point into this very text. For
        // "a, b" with tags at 0 and 3, at goes 0, 1, 3, 4 and ends equal to the size.
        if (tags[i].data() != base + at)
            return false;
        at += tags[i].size();
        if (i + 1 < tags.size()) {
            if (at + 2 > text.size() || text[at] != QLatin1Char(',') || text[at + 1] != QLatin1Char(' '))
                return false;
            at += 2;
        }
    }
    // With no tags, at stays 0, so only an empty text counts as joined.
    return at == text.size();
}

} // namespace qx

namespace qx {

TTagNoteListSource* TTagManager::FindTag(QStringView name) const
{
    // The transparent hash and equality let the map be searched with a view, so no QString is
    // built for the lookup.
    const auto it = fByName.find(TrimView(name));
    return it == fByName.end() ? nullptr : it->second;
}

TTagNoteListSource* TTagManager::GetTag(QStringView name)
{
    if (TTagNoteListSource* tag = FindTag(name))
        return tag;
    const QString trimmed = TrimView(name).toString();
    fAllTags.push_back(std::make_unique<TTagNoteListSource>(trimmed));
    TTagNoteListSource* added = fAllTags.back().get();
    fByName.emplace(trimmed, added);
    // The event is raised only after the list is in both containers, so handlers can already find
    // it by name.
    fOnTagListChanged.Invoke(added, TCollectionChangedAction::caAdded);
    return added;
}

void TTagManager::RemoveTag(TTagNoteListSource* tag)
{
    for (auto it = fAllTags.begin(); it != fAllTags.end(); ++it) {
        if (it->get() == tag) {
            // The event comes before the list leaves the containers and is freed, so handlers
            // still see a live list. A pointer not owned here is ignored.
            fOnTagListChanged.Invoke(tag, TCollectionChangedAction::caRemoved);
            fByName.erase(tag->GetName());
            fAllTags.erase(it);
            return;
        }
    }
}

} // namespace qx
