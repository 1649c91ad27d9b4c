/*
 * Tests the storage of note bodies and attachments as data files: a 128-byte header followed by a
 * zlib body. The header holds a fixed signature, the type, an encrypt flag at byte 15, the
 * little-endian content length at bytes 18-21 and a 25-byte reserve at 103 for the remote ID. Fake
 * note and attachment links supply the values the header takes, and a recording listener captures
 * the index and delete notifications. The tests check the exact bytes and round trips, that the
 * writer stream only replaces a file on Commit, and the errors raised for damaged files, lying
 * length fields, oversized content and exhausted memory.
 */
#include "core/datafilestorage.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx;

namespace {

// Records each notification as text, so tests can compare the exact sequence of index and delete
// calls.
struct BodyNotices : INoteBodyListener {
    QStringList calls;
    void NotifyDeleteNote(qint64 noteID) override { calls << QStringLiteral("delete %1").arg(noteID); }
    void NotifyUpdateSearchFlush(const QString& fileName, qint64 noteID) override
    {
        calls << QStringLiteral("index %1 %2").arg(fileName).arg(noteID);
    }
};

// Each field feeds what the storage reads from the note: the encrypted flag goes to header byte
// 15, the remote ID to the reserve and the ID to the notifications.
struct FakeNote : INoteDataFileLink {
    bool encrypted = false;
    QString remoteID;
    qint64 id = 42;
    // What the body's owner hears of it.
    std::shared_ptr<BodyNotices> notices = std::make_shared<BodyNotices>();
    bool IsEncrypted() const override { return encrypted; }
    QString RemoteID() const override { return remoteID; }
    qint64 ID() const override { return id; }
};

// The two flags choose the header's encrypt byte; AttachmentsRoundTripWithMarks pairs no note with
// 2, an encrypted note with 1 and a plain note with 0.
struct FakeAttachment : IAttachmentDataFileLink {
    bool hasNote = true;
    bool noteEncrypted = false;
    QString remoteID;
    QString RemoteID() const override { return remoteID; }
    bool HasNote() const override { return hasNote; }
    bool IsNoteEncrypted() const override { return noteEncrypted; }
};

// zlib body of a data file, inflated independently of the reader.
QByteArray inflateBody(const QByteArray& file, quint32 length)
{
    // qUncompress wants a 4-byte big-endian size before the zlib stream, but the file keeps the
    // length in its header, so the prefix is built from `length` and the header is skipped; for 6
    // the prefix is 00 00 00 06.
    QByteArray withSize(4, 0);
    qToBigEndian<quint32>(length, withSize.data());
    return qUncompress(withSize + file.mid(kDataHeaderSize));
}

QByteArray expectedHeader(quint16 type, quint8 encryptFlag, quint32 length, const QByteArray& reserve)
{
    QByteArray h = QByteArray::fromHex("540B165178454E00" "0500" "6C02");
    // The type is stored little-endian in bytes 12 and 13.
    h += char(type & 0xFF);
    h += char(type >> 8);
    // Byte 14 is always 1, byte 15 is the encrypt flag, and bytes 16-17 are zero.
    h += char(1);
    h += char(encryptFlag);
    h += QByteArray(2, 0);
    // The content length goes little-endian into bytes 18-21, so 6 becomes 06 00 00 00.
    QByteArray len(4, 0);
    qToLittleEndian<quint32>(length, len.data());
    h += len;
    // 81 zero bytes fill 22..102, so the reserve starts at 103 and ends at 127, which gives the
    // 128-byte header.
    h += QByteArray(17 + 64, 0);
    // The reserve is padded with zeros to 25 bytes; callers pass at most 25.
    h += reserve + QByteArray(25 - reserve.size(), 0);
    return h;
}

QByteArray randomBytes(int n)
{
    // Every byte is overwritten, so no initialisation is needed; each 32-bit value keeps only its
    // low byte through the char conversion.
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(QRandomGenerator::global()->generate());
    return b;
}

QStringList entries(const QString& folder)
{
    // Hidden files are included so the tests can assert that no temporary file of any name is left
    // in the folder.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

class DataFileTest : public ::testing::Test {
protected:
    qxtest::TempDir dir;
    QString file(const QString& name = QStringLiteral("123.db")) const { return dir.file(name); }
};

} // namespace

TEST_F(DataFileTest, NoteBodyHeaderAndBody)
{
    FakeNote note;
    TNoteContentDataFile data(&note, file(), note.notices);
    data.SaveToFile(QStringLiteral("abc"));

    const QByteArray bytes = qxtest::readFile(file());
    ASSERT_GT(bytes.size(), kDataHeaderSize);
    // The first 22 bytes are spelled out literally as a check that does not depend on
    // expectedHeader; the length 06 sits at offset 18.
    EXPECT_EQ(bytes.left(22).toHex(' '), QByteArray("54 0b 16 51 78 45 4e 00 05 00 6c 02 02 01 01 00 00 00 06 00 00 00"));
    const QByteArray want = expectedHeader(kDataTypeNoteContent, 0, 6, {});
    // Comparing byte by byte makes a failure name the offset that differs.
    for (int i = 0; i < kDataHeaderSize; ++i)
        EXPECT_EQ(quint8(bytes[i]), quint8(want[i])) << "header byte " << i;
    // A zlib stream at the default level.
    EXPECT_EQ(bytes.mid(128, 2).toHex(), QByteArray("789c"));
    // "abc" is stored as UTF-16LE at two bytes per character, hence the length of 6.
    EXPECT_EQ(inflateBody(bytes, 6), QByteArray("a\0b\0c\0", 6));
    // An unencrypted save sends one index call with the file name and the note's ID, and no
    // delete.
    EXPECT_EQ(note.notices->calls, QStringList{QStringLiteral("index %1 42").arg(file())});
}

TEST_F(DataFileTest, NoteBodiesRoundTrip)
{
    // A null string, CJK text, and text with surrogate pairs repeated enough to span several zlib
    // chunks.
    const QString cases[] = {
        QString(),
        QStringLiteral("<p>中文笔记：你好，世界！</p>"),
        QStringLiteral("<div>表情 😀 and 𠀀 surrogates</div>").repeated(5000), // several zlib chunks
    };
    for (const QString& text : cases) {
        // With no note and no listener the file is still written, only without marks or
        // notifications.
        TNoteContentDataFile(nullptr, file()).SaveToFile(text);
        TNoteContentDataFile reread(nullptr, file());
        EXPECT_EQ(reread.GetAsString(), text);
        TQxDataReaderStream reader(file());
        // ActualSize is the header's length in bytes: two per UTF-16 unit, with a surrogate pair
        // counting as two units.
        EXPECT_EQ(reader.ActualSize(), text.size() * 2);
    }
    // Empty text: a zero length and a valid empty zlib stream.
    TNoteContentDataFile(nullptr, file()).SaveToFile(QString());
    const QByteArray bytes = qxtest::readFile(file());
    // Bytes 18-21 hold the zero length.
    EXPECT_EQ(bytes.mid(18, 4), QByteArray(4, 0));
    EXPECT_EQ(inflateBody(bytes, 0), QByteArray());
    // The body is still not empty, because even an empty zlib stream has a header and a trailer.
    EXPECT_GT(bytes.size(), kDataHeaderSize);

    // A missing file is the empty text.
    EXPECT_EQ(TNoteContentDataFile(nullptr, dir.file(QStringLiteral("none.db"))).GetAsString(), QString());
}

TEST_F(DataFileTest, CacheAndFlush)
{
    FakeNote note;
    TNoteContentDataFile data(&note, file(), note.notices);
    // With no cached text, Flush writes no file at all.
    data.Flush(); // nothing cached: nothing written
    EXPECT_FALSE(QFile::exists(file()));
    data.SetAsString(QStringLiteral("一"));
    // SetAsString only caches the text; the file appears on Flush.
    EXPECT_FALSE(QFile::exists(file()));
    data.Flush();
    data.Flush();
    // Each flush after the text is cached notifies again, so the second flush with no changes
    // still counts.
    EXPECT_EQ(note.notices->calls.size(), 2);
    EXPECT_EQ(TNoteContentDataFile(nullptr, file()).AsString(), QStringLiteral("一"));
}

TEST_F(DataFileTest, EncryptedNoteIsMarkedAndDroppedFromIndex)
{
    FakeNote note;
    note.encrypted = true;
    note.id = 7;
    TNoteContentDataFile(&note, file(), note.notices).SaveToFile(QStringLiteral("ABCDEF"));
    // Byte 15 is the encrypt flag.
    EXPECT_EQ(quint8(qxtest::readFile(file())[15]), 1);
    // An encrypted note gets a delete for its ID instead of an index call, which takes its text
    // out of search.
    EXPECT_EQ(note.notices->calls, QStringList{QStringLiteral("delete 7")});
}

TEST_F(DataFileTest, RemoteIdentifierInReserve)
{
    // Remote IDs are trimmed and stored up to 24 characters; with 25 or more the reserve stays all
    // zeros.
    const struct {
        QString remoteID;
        QByteArray stored;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("  9f2c  "), "9f2c"},
        {QString(24, QLatin1Char('r')), QByteArray(24, 'r')},
        {QString(25, QLatin1Char('r')), {}},
        {QString(30, QLatin1Char('r')), {}},
    };
    for (const auto& c : cases) {
        FakeNote note;
        note.remoteID = c.remoteID;
        TNoteContentDataFile(&note, file()).SaveToFile(QStringLiteral("x"));
        const QByteArray bytes = qxtest::readFile(file());
        // Bytes 103..127 are compared with the stored ID plus its zero padding.
        EXPECT_EQ(bytes.mid(103, 25), c.stored + QByteArray(25 - c.stored.size(), 0)) << c.remoteID.toStdString();
    }
}

TEST_F(DataFileTest, AttachmentsRoundTripWithMarks)
{
    // Random content of 300 KiB, which zlib cannot shrink.
    const QByteArray content = randomBytes(300 * 1024);
    const QString source = dir.file(QStringLiteral("source.bin"));
    qxtest::writeFile(source, content);

    const struct {
        bool hasNote;
        bool noteEncrypted;
        quint8 flag;
    } cases[] = {{false, false, 2}, {true, true, 1}, {true, false, 0}};
    for (const auto& c : cases) {
        FakeAttachment attachment;
        attachment.hasNote = c.hasNote;
        attachment.noteEncrypted = c.noteEncrypted;
        attachment.remoteID = QStringLiteral("att-1");
        // Every case overwrites the same 9.db.
        TAttachmentDataFile data(&attachment, file(QStringLiteral("9.db")));
        auto writer = data.CreateWriter();
        writer->LoadFromFile(source);
        writer->Commit();

        const QByteArray bytes = qxtest::readFile(file(QStringLiteral("9.db")));
        // The length field holds the raw content size, 307200, not the compressed size.
        EXPECT_EQ(bytes.left(kDataHeaderSize), expectedHeader(kDataTypeAttachment, c.flag, content.size(), "att-1"));

        auto reader = data.CreateReader();
        // The size comes from the header, before anything is decompressed.
        EXPECT_EQ(reader->size(), content.size());
        EXPECT_EQ(reader->bytesAvailable(), content.size());
        EXPECT_EQ(reader->readAll(), content);
        EXPECT_TRUE(reader->atEnd());
    }

    // No entity: no marks. Writing through the QIODevice interface works too.
    TAttachmentDataFile plain(nullptr, file(QStringLiteral("10.db")));
    auto writer = plain.CreateWriter();
    // QIODevice::write reports all 5 bytes as taken.
    EXPECT_EQ(writer->write("hello"), 5);
    writer->Commit();
    EXPECT_EQ(qxtest::readFile(file(QStringLiteral("10.db"))).left(kDataHeaderSize),
              expectedHeader(kDataTypeAttachment, 0, 5, {}));
    EXPECT_EQ(TQxDataReaderStream(file(QStringLiteral("10.db"))).ReadAllContent(), QByteArray("hello"));

    // A missing file reads as an empty stream.
    auto missing = TAttachmentDataFile(nullptr, file(QStringLiteral("none.db"))).CreateReader();
    // A missing file still opens, as an empty stream.
    ASSERT_TRUE(missing->isOpen());
    EXPECT_EQ(missing->readAll(), QByteArray());
}

TEST_F(DataFileTest, ReaderRejectsBadFiles)
{
    TNoteContentDataFile(nullptr, file()).SaveToFile(QStringLiteral("正文 body text").repeated(100));
    const QByteArray good = qxtest::readFile(file());

    // Turns each exception class into a label, and gives "ok" when loading succeeds.
    const auto readError = [&](const QByteArray& bytes) -> QString {
        qxtest::writeFile(file(QStringLiteral("bad.db")), bytes);
        try {
            TNoteContentDataFile(nullptr, file(QStringLiteral("bad.db"))).LoadFromFile();
        } catch (const EInvalidOperation& e) {
            return QStringLiteral("invalid: ") + e.message();
        } catch (const EZDecompressionError&) {
            return QStringLiteral("zlib");
        } catch (const EReadError&) {
            return QStringLiteral("read");
        }
        return QStringLiteral("ok");
    };
    auto patched = [&](int at, char value) {
        QByteArray b = good;
        b[at] = value;
        return b;
    };
    QByteArray damaged = good;
    // Inverts 20 bytes inside the body, which starts at 128, so the stream cannot be inflated.
    for (int i = 140; i < 160; ++i)
        damaged[i] = char(~damaged[i]);
    QByteArray longer = good;
    // Raises the length field by 2, so the header claims two more bytes than the body yields.
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(good.constData() + 18) + 2, longer.data() + 18);

    // Bytes 0 and 7 both lie in the signature.
    EXPECT_EQ(readError(patched(7, 'x')), QStringLiteral("invalid: Invalid signature."));
    EXPECT_EQ(readError(patched(0, 'S')), QStringLiteral("invalid: Invalid signature."));
    // A file shorter than the header is a read error, not a signature error.
    EXPECT_EQ(readError(good.left(100)), QStringLiteral("read"));
    // Cutting the body in half truncates the zlib stream, which gives a zlib error.
    EXPECT_EQ(readError(good.left(kDataHeaderSize + (good.size() - kDataHeaderSize) / 2)), QStringLiteral("zlib"));
    EXPECT_EQ(readError(damaged), QStringLiteral("zlib"));
    EXPECT_EQ(readError(longer), QStringLiteral("read")); // body shorter than its length field
    // Versions and flags are not checked on reading.
    QByteArray otherVersion = patched(8, 9);
    otherVersion[10] = 1;
    otherVersion[16] = 3;
    EXPECT_EQ(readError(otherVersion), QStringLiteral("ok"));

    // The signature error repeats on every use, and a QIODevice read reports it.
    qxtest::writeFile(file(QStringLiteral("bad.db")), patched(1, 0));
    TQxDataReaderStream reader(file(QStringLiteral("bad.db")));
    // A second call raises again, so a failed header read is never remembered as a success.
    EXPECT_THROW(reader.ActualSize(), EInvalidOperation);
    EXPECT_THROW(reader.ActualSize(), EInvalidOperation);
    char c;
    // Through QIODevice the failure becomes -1 with the message in errorString.
    EXPECT_EQ(reader.read(&c, 1), -1);
    EXPECT_EQ(reader.errorString(), QStringLiteral("Invalid signature."));
}

TEST_F(DataFileTest, OldTempNameIsLeftToTheCleanUpAndNoTempIsLeft)
{
    // An earlier version's leftover does not hinder the write; the folder's
    // clean-up takes it.
    qxtest::writeFile(file(QStringLiteral("123.tmp")), "stale");
    TNoteContentDataFile(nullptr, file()).SaveToFile(QStringLiteral("new"));
    // Saving leaves the stale 123.tmp next to the new file.
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("123.db"), QStringLiteral("123.tmp")}));
    // RecoverDataFolder, given no listener, still removes the leftover.
    RecoverDataFolder(dir.path(), nullptr);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("123.db")});
    EXPECT_EQ(TNoteContentDataFile(nullptr, file()).GetAsString(), QStringLiteral("new"));
    // Created with missing parent folders.
    const QString deep = dir.file(QStringLiteral("a/b/Notes/5.db"));
    TNoteContentDataFile(nullptr, deep).SaveToFile(QStringLiteral("deep"));
    EXPECT_EQ(TNoteContentDataFile(nullptr, deep).GetAsString(), QStringLiteral("deep"));
    // The new file has no read permission for its group or for others.
    EXPECT_EQ(QFile::permissions(deep) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions{});
}

TEST_F(DataFileTest, WriterWithoutCommitKeepsOldFile)
{
    TNoteContentDataFile(nullptr, file()).SaveToFile(QStringLiteral("old body"));
    {
        TQxDataWriterStream writer(kDataTypeNoteContent, file());
        // Written but never committed.
        writer.Write(QByteArray("n\0e\0w\0", 6));
    } // abandoned, as when the caller raised before committing
    // Destroying the writer without Commit keeps the old contents and leaves no temporary file.
    EXPECT_EQ(TNoteContentDataFile(nullptr, file()).GetAsString(), QStringLiteral("old body"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("123.db")});

    // A source that fails halfway: the writer refuses to commit afterwards.
    struct FailingSource : QIODevice {
        int calls = 0;
        qint64 readData(char* data, qint64 maxSize) override
        {
            // Two reads succeed and fill the buffer with 'x'; the third reports an error.
            if (++calls > 2)
                return -1;
            memset(data, 'x', maxSize);
            return maxSize;
        }
        qint64 writeData(const char*, qint64) override { return -1; }
    } source;
    // Unbuffered, so each read reaches readData directly.
    source.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    TQxDataWriterStream writer(kDataTypeAttachment, file());
    EXPECT_THROW(writer.CopyFrom(&source), EReadError);
    // After a failed copy, Commit raises instead of publishing the partial content.
    EXPECT_THROW(writer.Commit(), EWriteError);
    EXPECT_EQ(TNoteContentDataFile(nullptr, file()).GetAsString(), QStringLiteral("old body"));
}

TEST_F(DataFileTest, DiskFailureKeepsOldFileAndRaises)
{
    TNoteContentDataFile(nullptr, file()).SaveToFile(QStringLiteral("old body"));
    // Random bytes keep the compressed body above the 16 KiB limit.
    const QByteArray big = randomBytes(256 * 1024); // incompressible
    QString failure;
    bool commitRaised = false;
    {
        // A file size limit makes the disk refuse the write (EFBIG) for any user,
        // root included.
        const qxtest::FileSizeLimit small(16 * 1024);
        ASSERT_TRUE(small.ok());
        try {
            TQxDataWriterStream writer(kDataTypeAttachment, file());
            writer.Write(big);
            writer.Commit();
        } catch (const EWriteError& e) {
            // Kept so the check below can see that the message names the file.
            failure = e.message();
        }
        // Through QIODevice::write the failure surfaces at Commit().
        {
            TQxDataWriterStream writer(kDataTypeAttachment, file());
            // The QIODevice write does not throw; the failure is raised by Commit.
            writer.write(big);
            try {
                writer.Commit();
            } catch (const EWriteError&) {
                commitRaised = true;
            }
        }
    }

    EXPECT_TRUE(failure.contains(file())) << failure.toStdString();
    EXPECT_TRUE(commitRaised);
    EXPECT_EQ(TNoteContentDataFile(nullptr, file()).GetAsString(), QStringLiteral("old body"));
    // Neither failed writer leaves a temporary file behind.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("123.db")});
}

TEST_F(DataFileTest, ContentOverLengthFieldIsRefused)
{
    TNoteContentDataFile(nullptr, file()).SaveToFile(QStringLiteral("old body"));

    // A sparse source of exactly 4 GiB is refused before anything is written.
    const QString huge = dir.file(QStringLiteral("huge.bin"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte past the maximum; the file is sparse, so it uses no disk space.
        ASSERT_TRUE(f.resize(qint64(kMaxDataContentLength) + 1));
    }
    TQxDataWriterStream writer(kDataTypeAttachment, file());
    // The source's size is checked before anything is written.
    EXPECT_THROW(writer.LoadFromFile(huge), EDataFileTooLarge);
    QFile::remove(huge);

    // The running count is checked the same way (a small limit stands in for
    // the 32-bit field).
    TQxDataWriterStream limited(kDataTypeAttachment, file(), 10);
    limited.Write(QByteArray(6, 'a'));
    // 6 + 4 reaches the cap of 10 exactly and is accepted.
    limited.Write(QByteArray(4, 'a'));
    // The 11th byte is over the cap.
    EXPECT_THROW(limited.Write(QByteArray(1, 'a')), EDataFileTooLarge);
    // Once a write has been refused, Commit fails too.
    EXPECT_THROW(limited.Commit(), EWriteError);
    EXPECT_EQ(TNoteContentDataFile(nullptr, file()).GetAsString(), QStringLiteral("old body"));
}

// Readers on one thread share an inflate state one after another: whatever
// the last reader left in it (input not yet inflated, a damaged stream), the
// next file reads as itself.
TEST_F(DataFileTest, EachReaderStartsCleanWhateverTheLastOneLeft)
{
    const QString big = QStringLiteral("<div>第%1段 text that spans zlib chunks</div>").repeated(3000);
    const QString small = QStringLiteral("<p>短 note</p>");
    TNoteContentDataFile(nullptr, file(QStringLiteral("big.db"))).SaveToFile(big);
    TNoteContentDataFile(nullptr, file(QStringLiteral("small.db"))).SaveToFile(small);
    // Inverts bytes 200..239 inside big's body.
    QByteArray damaged = qxtest::readFile(file(QStringLiteral("big.db")));
    for (int i = 200; i < 240; ++i)
        damaged[i] = char(~damaged[i]);
    qxtest::writeFile(file(QStringLiteral("damaged.db")), damaged);
    const QByteArray bigBytes = qxtest::readFile(file(QStringLiteral("big.db")));
    // short.db holds the first half of big.db, so its stream ends early.
    qxtest::writeFile(file(QStringLiteral("short.db")), bigBytes.left(bigBytes.size() / 2));

    const struct {
        const char* name;
        std::function<void()> before;
    } cases[] = {
        {"read halfway", [&] {
             TQxDataReaderStream r(file(QStringLiteral("big.db")));
             char half[4096];
             // Reads only 4096 bytes, leaving the stream partly inflated.
             r.ReadBuffer(half, sizeof half);
         }},
        {"damaged", [&] { EXPECT_THROW(TNoteContentDataFile(nullptr, file(QStringLiteral("damaged.db"))).LoadFromFile(), EZDecompressionError); }},
        {"ends early", [&] { EXPECT_ANY_THROW(TNoteContentDataFile(nullptr, file(QStringLiteral("short.db"))).LoadFromFile()); }},
        {"header only", [&] { EXPECT_EQ(TQxDataReaderStream(file(QStringLiteral("big.db"))).ActualSize(), big.size() * 2); }},
    };
    // Each leftover state is followed by a small load and a big load, so neither size can be
    // affected by what came before.
    for (const auto& c : cases) {
        for (const QString* expected : {&small, &big}) {
            c.before();
            const QString name = expected == &small ? QStringLiteral("small.db") : QStringLiteral("big.db");
            EXPECT_EQ(TNoteContentDataFile(nullptr, file(name)).LoadFromFile(), *expected) << c.name;
        }
    }
    // Two open at once: each has a state of its own.
    TQxDataReaderStream first(file(QStringLiteral("big.db")));
    TQxDataReaderStream second(file(QStringLiteral("small.db")));
    char a[64];
    first.ReadBuffer(a, sizeof a);
    // The second reader is read to the end while the first is still mid-stream.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(second.ReadAllContent().constData()), small.size()), small);
    // The first 64 bytes are 32 UTF-16 units of big.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(a), 32), big.left(32));
}

namespace {

// A data file with a header of our choosing over a zlib body of `content`.
QByteArray dataFile(quint32 headerLength, const QByteArray& content)
{
    // The header's length is set freely, independent of the body.
    QByteArray file = expectedHeader(kDataTypeNoteContent, 0, headerLength, QByteArray());
    // qCompress puts the length in front of the zlib stream.
    return file + qCompress(content).mid(4);
}

QString loadOutcome(const QString& path)
{
    try {
        const QString text = TNoteContentDataFile(nullptr, path).LoadFromFile();
        // The result counts UTF-16 units.
        return QStringLiteral("ok %1").arg(text.size());
    } catch (const EOutOfMemory&) {
        return QStringLiteral("memory");
    } catch (const EReadError&) {
        return QStringLiteral("read");
    }
}

} // namespace

// Headers are outside input: a length that disagrees with the body is an
// error either way, and nothing is inflated past the length.
TEST_F(DataFileTest, LyingLengthsAndBombsAreErrors)
{
    const QByteArray abc("a\0b\0c\0", 6);
    // 64 MiB of zeros, which compresses to a small body.
    const QByteArray bomb(64 * 1024 * 1024, '\0'); // deflates to about 64 KB
    // Its header claims only 6 bytes.
    const QByteArray bombFile = dataFile(6, bomb);
    TNoteContentDataFile(nullptr, file(QStringLiteral("empty.db"))).SaveToFile(QString());
    struct Case {
        const char* name;
        QByteArray file;
        QString expected;
        // Empty when the stream's outcome matches the load's.
        QString streamExpected = QString(); // when the stream differs
    } const cases[] = {
        {"honest", dataFile(6, abc), "ok 3"},
        {"empty", qxtest::readFile(file(QStringLiteral("empty.db"))), "ok 0"},
        {"header says less", dataFile(4, abc), "read"},
        {"header says nothing", dataFile(0, abc), "read"},
        {"header says more", dataFile(8, abc), "read"},
        {"header says 4 GiB", dataFile(0xFFFFFFFFu, abc), "read"},
        {"odd length", dataFile(5, QByteArray("a\0b\0c", 5)), "read", "ok 2"},
        {"small file, huge body", bombFile, "read"},
    };
    for (const Case& c : cases) {
        qxtest::writeFile(file(QStringLiteral("bad.db")), c.file);
        EXPECT_EQ(loadOutcome(file(QStringLiteral("bad.db"))), c.expected) << c.name;
        // The stream interface reads no further than the header says either.
        TQxDataReaderStream reader(file(QStringLiteral("bad.db")));
        QString outcome;
        try {
            outcome = QStringLiteral("ok %1").arg(reader.ReadAllContent().size() / 2);
        } catch (const EReadError&) {
            outcome = QStringLiteral("read");
        }
        EXPECT_EQ(outcome, c.streamExpected.isEmpty() ? c.expected : c.streamExpected) << c.name << " (stream)";
    }
    // Confirms that the bomb file really is small on disk.
    EXPECT_LT(bombFile.size(), 256 * 1024);
}

// Memory that cannot be had surfaces as the system's own failure.
TEST_F(DataFileTest, BodyTooLargeForMemoryIsTheSystemsOwnError)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under a memory limit";
#endif
    // A 256 MiB body of zeros under an honest header.
    const qint64 length = 256 * 1024 * 1024;
    qxtest::writeFile(file(), dataFile(quint32(length), QByteArray(length, '\0')));
    // Run in a child: the address-space limit must not reach other tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        // The first field of statm is the process's total size in pages.
        if (FILE* statm = fopen("/proc/self/statm", "r")) {
            if (fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            fclose(statm);
        }
        struct rlimit limit {};
        // The limit is the current size plus 64 MiB, too little for a 256 MiB buffer.
        limit.rlim_cur = limit.rlim_max = rlim_t(pages) * sysconf(_SC_PAGESIZE) + 64 * 1024 * 1024;
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        // _exit skips the exit handlers, so the child runs no test-framework teardown.
        _exit(loadOutcome(file()) == QStringLiteral("memory") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash instead of a normal exit fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
