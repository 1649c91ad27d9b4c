#pragma once

#include "datafilestoragebase.h"

#include <QIODevice>
#include <QString>
#include <memory>
#include <optional>

namespace qx {

// The body of a note as its entity sees it.
class INoteContentData {
public:
    virtual ~INoteContentData() = default;
    // The body text; read from the data file on first use.
    virtual QString GetAsString() = 0;
    // Replaces the cached body; nothing is written yet.
    virtual void SetAsString(const QString& value) = 0;
    // Writes the cached body to the data file (nothing when none is cached).
    virtual void Flush() = 0;
    QString AsString() { return GetAsString(); }
};
using INoteContentDataPtr = std::shared_ptr<INoteContentData>;

// The data of an attachment as its entity sees it. The caller owns the stream
// it gets. A writer replaces the data only when its Commit() succeeds.
class IStreamable {
public:
    virtual ~IStreamable() = default;
    virtual std::unique_ptr<QIODevice> CreateReader() = 0;
    virtual std::unique_ptr<TQxDataWriterStream> CreateWriter() = 0;
};
using IStreamablePtr = std::shared_ptr<IStreamable>;

// What a note body file needs of its note; the note entity implements it.
// Not owned by the data file.
class INoteDataFileLink {
public:
    virtual ~INoteDataFileLink() = default;
    virtual bool IsEncrypted() const = 0;
    virtual QString RemoteID() const = 0;
    virtual qint64 ID() const = 0;
};

// Hears what becomes of note bodies on disk; the owner of the body files (the
// note store) registers one and passes on what it hears, so that a body file
// never has to know who keeps an index of it. Called on the thread that
// wrote, which may be any.
class INoteBodyListener {
public:
    virtual ~INoteBodyListener() = default;
    // The note's text leaves the index: its body was written encrypted, or
    // the note is gone.
    virtual void NotifyDeleteNote(qint64 noteID) = 0;
    // The note's body was written in clear to fileName: the index reads it
    // again.
    virtual void NotifyUpdateSearchFlush(const QString& fileName, qint64 noteID) = 0;
};
using INoteBodyListenerPtr = std::shared_ptr<INoteBodyListener>;

// What an attachment data file needs of its attachment. Not owned.
class IAttachmentDataFileLink {
public:
    virtual ~IAttachmentDataFileLink() = default;
    virtual QString RemoteID() const = 0;
    // Whether the attachment belongs to a note, and whether that note is
    // encrypted.
    virtual bool HasNote() const = 0;
    virtual bool IsNoteEncrypted() const = 0;
};

class TAttachmentDataFile final : public IStreamable {
public:
    // attachment may be null: the data file then carries no entity marks.
    TAttachmentDataFile(IAttachmentDataFileLink* attachment, const QString& fileName);

    // A data reader when the file exists, otherwise an empty stream.
    std::unique_ptr<QIODevice> CreateReader() override;
    // A writer of attachment data marked from the attachment.
    std::unique_ptr<TQxDataWriterStream> CreateWriter() override;
    const QString& FileName() const { return fFileName; }

private:
    QString fFileName;
    IAttachmentDataFileLink* fattachment;
};

class TNoteContentDataFile final : public INoteContentData {
public:
    // note may be null: nothing is marked and nobody is told. listener, when
    // given, hears of each body written for the note.
    TNoteContentDataFile(INoteDataFileLink* note, const QString& fileName, INoteBodyListenerPtr listener = nullptr);

    QString GetAsString() override;
    void SetAsString(const QString& value) override;
    // Writes the cached text again on every call; the cache is kept.
    void Flush() override;
    const QString& FileName() const { return fFileName; }

    // The body text in the file; empty when there is no file.
    QString LoadFromFile();
    // Writes the text; the old file stays when anything fails (and raises).
    // Then the search index re-reads the note, or drops it when encrypted.
    void SaveToFile(const QString& text);

    // A save in two steps, for a caller that ties the body to its database
    // row: PrepareSave writes the cached text to a complete temporary file on
    // disk (null when nothing is cached) and FinishSave moves it over the
    // body and tells the search index.
    std::unique_ptr<TQxDataWriterStream> PrepareSave();
    void FinishSave(TQxDataWriterStream& writer);
    bool HasCachedText() const { return fContentCache.has_value(); }

private:
    std::unique_ptr<TQxDataWriterStream> PrepareText(const QString& text);

    QString fFileName;
    INoteDataFileLink* fNote;
    INoteBodyListenerPtr fListener;
    std::optional<QString> fContentCache;
};

} // namespace qx
