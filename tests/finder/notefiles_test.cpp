// What the update worker finds to do when an index opens: the account's note
// files against the rows and the stamps of the files their texts were read
// from, on a real index filled by the worker from real data files.
#include "core/datafilestorage.h"
#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/updatedb.h"

#include "indexfolder.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace qx;

namespace {

using qxtest::scalar;

class NoteFilesTest : public qxtest::IndexFolderTest {
protected:

    QString file(const QString& name) const { return m_index.IndexNotesFolder() + name; }

    void writeNote(std::int64_t id, const QString& html)
    {
        TNoteContentDataFile(nullptr, file(QString::number(id) + QStringLiteral(".db"))).SaveToFile(html);
    }

    // A fed index of notes 1..count, every text read by the worker, which
    // then stops: what follows happens while no finder runs.
    void feed(int count)
    {
        m_updates->Start();
        for (int id = 1; id <= count; ++id) {
            writeNote(id, QStringLiteral("<p>note %1</p>").arg(id));
            m_updates->EnqueueUpdate(id, TUpdateTask::EnsureRow);
        }
        m_updates->EnqueueUpdate(0, TUpdateTask::FeedComplete);
        ASSERT_TRUE(qxtest::waitFor([&] {
            return scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTEFILESTAMP")) == count
                   && scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM CFG WHERE CType=101")) == 1;
        }));
        m_updates->Stop();
    }

};

} // namespace

TEST_F(NoteFilesTest, OnlyFilesWithoutRowOrWithAnotherStampAreTakenUpInNoteOrder)
{
    feed(5);
    writeNote(2, QStringLiteral("<p>note 2, edited</p>"));
    QFile::remove(file(QStringLiteral("3.db")));
    // The same bytes with another time: read again, to be safe.
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(file(QStringLiteral("4.db"))).constData(), &info), 0);
    const timespec later[2] = {info.st_atim, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file(QStringLiteral("4.db"))).constData(), later, 0), 0);
    writeNote(10, QStringLiteral("<p>note 10, never named</p>"));
    // Names the program never gives a note's file.
    const QByteArray bytes = qxtest::readFile(file(QStringLiteral("1.db")));
    for (const char* name : {"007.db", "0.db", "8.db.Ab12Cd.tmp", "x9.db", "9.DB", "99999999999999999999.db", "-5.db"})
        qxtest::writeFile(file(QString::fromLatin1(name)), bytes);
    QDir().mkpath(file(QStringLiteral("11.db")));

    const std::vector<TUpdateTask> work = m_updates->CollectNoteFileWork();
    std::vector<std::pair<std::int64_t, int>> got;
    for (const TUpdateTask& t : work) {
        EXPECT_TRUE(t.Scheduled);
        got.emplace_back(t.NoteID, t.Kind);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, int>>{
                       {2, TUpdateTask::IndexContent}, {4, TUpdateTask::IndexContent}, {10, TUpdateTask::EnsureRow}}));

    // An index not fed yet is left to its feed.
    {
        TSQLite3Database db;
        db.Open(m_path);
        db.Execute(QStringLiteral("DELETE FROM CFG"));
    }
    EXPECT_TRUE(m_updates->CollectNoteFileWork().empty());
}

// An encrypted note's file is read once: it gets no row, only the stamp that
// says so, and is left alone until it changes.
TEST_F(NoteFilesTest, AnEncryptedNotesFileIsReadOnceAndThenLeftAlone)
{
    feed(1);
    writeNote(2, QStringLiteral("9F3A0B77C1D2E4F5"));
    const std::vector<TUpdateTask> first = m_updates->CollectNoteFileWork();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].NoteID, 2);

    m_updates->Start();
    m_updates->ScheduleNoteFilesWithoutRow();
    ASSERT_TRUE(qxtest::waitFor([&] { return scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTEFILESTAMP WHERE OBJID=2")) == 1; }));
    m_updates->Stop();
    EXPECT_EQ(scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE OBJID=2")), 0);
    EXPECT_TRUE(m_updates->CollectNoteFileWork().empty());

    writeNote(2, QStringLiteral("<p>no longer encrypted</p>"));
    const std::vector<TUpdateTask> again = m_updates->CollectNoteFileWork();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].NoteID, 2);
}

// Catching up with the files never holds back the program: a note saved
// while an opened index reads its notes again is read before them.
TEST_F(NoteFilesTest, CommandsComeBeforeCatchingUpWithTheFiles)
{
    feed(5);
    {
        // Every text the worker writes, in order.
        TSQLite3Database db;
        db.Open(m_path);
        db.Execute(QStringLiteral("CREATE TABLE READS(SEQ INTEGER PRIMARY KEY, OBJID INTEGER);"
                                  "CREATE TRIGGER READ_LOG AFTER INSERT ON NOTEFILESTAMP BEGIN "
                                  "INSERT INTO READS(OBJID) VALUES (new.OBJID); END;"));
    }
    for (int id = 1; id <= 5; ++id)
        writeNote(id, QStringLiteral("<p>note %1, edited while no finder ran</p>").arg(id));
    {
        // The worker can neither collect nor write until both are queued.
        auto lock = m_index.Lock();
        m_updates->Start();
        m_updates->ScheduleNoteFilesWithoutRow();
        writeNote(5, QStringLiteral("<p>note 5, saved now</p>"));
        m_updates->EnqueueUpdate(5, TUpdateTask::IndexContent);
    }
    ASSERT_TRUE(qxtest::waitFor([&] { return scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM READS")) == 6; }));
    EXPECT_EQ(scalar(m_path, QStringLiteral("SELECT OBJID FROM READS ORDER BY SEQ LIMIT 1")), 5);
}
