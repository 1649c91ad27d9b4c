#include "model/tags.h"

#include "core/utils.h"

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
        if (c.unicode() >= 0x20)
            clean.append(c);
    }

    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= clean.size(); ++i) {
        if (i < clean.size() && clean.at(i) != QLatin1Char(',') && clean.at(i) != FullWidthComma)
            continue;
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

} // namespace qx

namespace qx {

TTagNoteListSource* TTagManager::FindTag(const QString& name) const
{
    return fByName.value(Trim(name));
}

TTagNoteListSource* TTagManager::GetTag(const QString& name)
{
    if (TTagNoteListSource* tag = FindTag(name))
        return tag;
    const QString trimmed = Trim(name);
    fAllTags.push_back(std::make_unique<TTagNoteListSource>(trimmed));
    TTagNoteListSource* added = fAllTags.back().get();
    fByName.insert(trimmed, added);
    fOnTagListChanged.Invoke(added, TCollectionChangedAction::caAdded);
    return added;
}

void TTagManager::RemoveTag(TTagNoteListSource* tag)
{
    for (auto it = fAllTags.begin(); it != fAllTags.end(); ++it) {
        if (it->get() == tag) {
            fOnTagListChanged.Invoke(tag, TCollectionChangedAction::caRemoved);
            fByName.remove(tag->GetName());
            fAllTags.erase(it);
            return;
        }
    }
}

} // namespace qx
