/*
 * Connects the entities to their data files on disk. TAttachmentDataFile hands out a reader, or an
 * empty buffer when no file exists, and a writer whose header is marked from the attachment.
 * TNoteContentDataFile keeps the note body in an optional cache, filled from the file on first
 * use. It writes the body back as little-endian UTF-16, either in one step (SaveToFile) or in two
 * (PrepareSave, then FinishSave). After either, the listener hears whether the body is indexed
 * again or dropped.
 */
#include "datafilestorage.h"

#include <QBuffer>
#include <QFileInfo>

#include "format.h"

namespace qx {

TAttachmentDataFile::TAttachmentDataFile(IAttachmentDataFileLink* attachment, const QString& fileName)
    : fFileName(fileName), fattachment(attachment)
{
}

std::unique_ptr<QIODevice> TAttachmentDataFile::CreateReader()
{
    // A file that vanishes after this check still yields an empty body, since the reader treats a
    // missing file as no content.
    if (QFileInfo::exists(fFileName))
        return std::make_unique<TQxDataReaderStream>(fFileName);
    auto empty = std::make_unique<QBuffer>();
    empty->open(QIODevice::ReadOnly);
    return empty;
}

std::unique_ptr<TQxDataWriterStream> TAttachmentDataFile::CreateWriter()
{
    auto writer = std::make_unique<TQxDataWriterStream>(kDataTypeAttachment, fFileName);
    if (fattachment) {
        // The flag is 2 for an attachment without a note; otherwise it is 1 or 0, following the
        // note's encryption.
        if (!fattachment->HasNote())
            writer->Header()->EncryptFlag = 2;
        else
            writer->Header()->EncryptFlag = fattachment->IsNoteEncrypted() ? 1 : 0;
        SetHeaderReserve(*writer->Header(), fattachment->RemoteID());
    }
    return writer;
}

TNoteContentDataFile::TNoteContentDataFile(INoteDataFileLink* note, const QString& fileName, INoteBodyListenerPtr listener)
    : fFileName(fileName), fNote(note), fListener(std::move(listener))
{
}

QString TNoteContentDataFile::GetAsString()
{
    // The file is read only while nothing is cached; a load that throws leaves the cache empty, so
    // the next call tries again.
    if (!fContentCache)
        fContentCache = LoadFromFile();
    return *fContentCache;
}

void TNoteContentDataFile::SetAsString(const QString& value)
{
    fContentCache = value;
}

void TNoteContentDataFile::Flush()
{
    if (fContentCache)
        SaveToFile(*fContentCache);
}

QString TNoteContentDataFile::LoadFromFile()
{
    TQxDataReaderStream reader(fFileName);
    // Every byte is checked against the header: a length that lies either
    // way is an error, never a shorter (or empty) note that the next save
    // would keep.
    const QByteArray bytes = reader.ReadAllContent();
    // UTF-16 code units take two bytes each, so an odd count such as 5 bytes would leave half a
    // unit.
    if (bytes.size() % 2 != 0)
        throw EReadError(Format(QStringLiteral("Data file \"%s\" does not hold UTF-16 text."), fFileName));
    const qsizetype units = bytes.size() / 2;
    try {
        QString text(units, Qt::Uninitialized);
        const auto* p = reinterpret_cast<const quint8*>(bytes.constData());
        QChar* out = text.data();
        for (qsizetype i = 0; i < units; ++i)
            out[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
        return text;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Format(QStringLiteral("Not enough memory to read data file \"%s\"."), fFileName));
    }
}

void TNoteContentDataFile::SaveToFile(const QString& text)
{
    const std::unique_ptr<TQxDataWriterStream> writer = PrepareText(text);
    FinishSave(*writer);
}

std::unique_ptr<TQxDataWriterStream> TNoteContentDataFile::PrepareSave()
{
    // Callers must check for null: with nothing cached there is no save to finish.
    if (!fContentCache)
        return nullptr;
    return PrepareText(*fContentCache);
}

std::unique_ptr<TQxDataWriterStream> TNoteContentDataFile::PrepareText(const QString& text)
{
    auto writer = std::make_unique<TQxDataWriterStream>(kDataTypeNoteContent, fFileName);
    if (fNote) {
        writer->Header()->EncryptFlag = fNote->IsEncrypted() ? 1 : 0;
        SetHeaderReserve(*writer->Header(), fNote->RemoteID());
    }
    // The text's own storage is UTF-16LE on this platform, the file's
    // encoding: written as it is, without a copy.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // size() counts UTF-16 code units, so 3 characters write 6 bytes.
    writer->Write(text.constData(), qint64(text.size()) * 2);
    // Completes the temporary file on disk without replacing the body yet; FinishSave does that.
    writer->Prepare();
    return writer;
}

void TNoteContentDataFile::FinishSave(TQxDataWriterStream& writer)
{
    // Publish raises when the rename fails, so the listener is told only about a body that really
    // replaced the old one.
    writer.Publish();
    if (fNote && fListener) {
        // An encrypted body is never indexed.
        if (fNote->IsEncrypted())
            fListener->NotifyDeleteNote(fNote->ID());
        else
            fListener->NotifyUpdateSearchFlush(fFileName, fNote->ID());
    }
}

} // namespace qx
