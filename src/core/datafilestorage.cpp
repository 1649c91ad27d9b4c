#include "datafilestorage.h"

#include <QBuffer>
#include <QFileInfo>

namespace qx {

TAttachmentDataFile::TAttachmentDataFile(IAttachmentDataFileLink* attachment, const QString& fileName)
    : fFileName(fileName), fattachment(attachment)
{
}

std::unique_ptr<QIODevice> TAttachmentDataFile::CreateReader()
{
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
        if (!fattachment->HasNote())
            writer->Header()->EncryptFlag = 2;
        else
            writer->Header()->EncryptFlag = fattachment->IsNoteEncrypted() ? 1 : 0;
        SetHeaderReserve(*writer->Header(), fattachment->RemoteID());
    }
    return writer;
}

TNoteContentDataFile::TNoteContentDataFile(INoteDataFileLink* note, const QString& fileName)
    : fFileName(fileName), fNote(note)
{
}

QString TNoteContentDataFile::GetAsString()
{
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
    const qint64 units = reader.ActualSize() / 2;
    if (units == 0)
        return QString();
    QByteArray bytes(units * 2, Qt::Uninitialized);
    reader.ReadBuffer(bytes.data(), bytes.size());
    QString text(units, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const quint8*>(bytes.constData());
    QChar* out = text.data();
    for (qint64 i = 0; i < units; ++i)
        out[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
    return text;
}

void TNoteContentDataFile::SaveToFile(const QString& text)
{
    TQxDataWriterStream writer(kDataTypeNoteContent, fFileName);
    if (fNote) {
        writer.Header()->EncryptFlag = fNote->IsEncrypted() ? 1 : 0;
        SetHeaderReserve(*writer.Header(), fNote->RemoteID());
    }
    if (!text.isEmpty()) {
        QByteArray bytes(text.size() * 2, Qt::Uninitialized);
        char* p = bytes.data();
        for (const QChar c : text) {
            *p++ = char(c.unicode() & 0xFF);
            *p++ = char(c.unicode() >> 8);
        }
        writer.Write(bytes);
    }
    writer.Commit();
    if (fNote) {
        // An encrypted body is never indexed.
        if (fNote->IsEncrypted())
            fNote->NotifyDeleteNote(fNote->ID());
        else
            fNote->NotifyUpdateSearchFlush(fFileName, fNote->ID());
    }
}

} // namespace qx
