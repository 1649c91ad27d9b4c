/*
 * Builds the benchmark account's note database once per process, through the fixture() accessor.
 * The constructor points the data folder at a fresh temporary directory, makes a user with the
 * benchmark's ID and takes its data file, then forks a child that runs build() and waits for it.
 * build() fills categories, notes and attachments in one transaction, each table through one
 * prepared statement that is reset and cleared after every row. Every row's values are derived
 * from its ID, so each run writes the same database.
 */
#pragma once

// The account both start-up benchmarks open: 1,000 categories, 100,000 notes
// and 20,000 attachments in a note database of a temporary data folder,
// built once per program.

#include "core/databasescripts.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"

#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace qxbench {

constexpr int kCategories = 1000;
constexpr int kNotes = 100000;
constexpr int kAttachments = 20000;
inline const QString kUserID = QStringLiteral("bench-user");

struct TAccountFixture {
    QTemporaryDir dir;
    qx::TUserPtr user;
    QString dataFile;

    TAccountFixture()
    {
        // The data folder ends in a slash, so file names can be appended to it directly.
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<qx::TUser>();
        user->SetUserID(kUserID);
        dataFile = user->GetDataFile();
        // Built by a child: the inserts' garbage must not stay in this
        // process's allocator, which every measuring child inherits.
        const pid_t pid = fork();
        if (pid == 0) {
            build();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal or exiting nonzero aborts the whole program, so no benchmark
        // runs against a partly built database.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
    }

    void build()
    {
        qx::TSQLite3Database db;
        qx::OpenOrCreateDatabase(db, dataFile, qx::TDatabaseScripts::UserScript());
        // Every insert below lands in this one transaction, committed at the end of build().
        db.BeginTransaction();
        db.Execute(QStringLiteral("INSERT OR REPLACE INTO Settings(Key, Value) VALUES('User.UserID', '%1')").arg(kUserID));
        {
            auto s = db.Prepare(QStringLiteral(
                "INSERT INTO Categories(ID, SyncOperation, RemoteID, RemoteVersion, ParentID, Name, AccessLevel, Type, "
                "IsDeleted) VALUES(?1, 0, ?2, '3', ?3, ?4, ?5, ?6, 0)"));
            for (int id = 1; id <= kCategories; ++id) {
                // Two defaults, 98 top categories, the rest below them.
                const bool top = id <= 100;
                // IDs 1 to 100 have no parent (-1); each later ID hangs under 3 + id % 98, which
                // runs from 3 to 100: id 101 goes under 6, id 196 under 3.
                const int parent = top ? -1 : 3 + (id % 98);
                // Level 1 for category 2 and for even top IDs (id 4 gives 1, id 3 gives 0); every
                // subcategory gets 0.
                const int level = id == 2 || (top && id % 2 == 0) ? 1 : 0;
                s->BindUnicodeText(1, QString::number(id));
                s->BindUnicodeText(2, QStringLiteral("c-%1").arg(id));
                s->BindUnicodeText(3, QString::number(parent));
                s->BindUnicodeText(4, id <= 2 ? QStringLiteral("默认分类") : QStringLiteral("分类 %1").arg(id));
                s->BindUnicodeText(5, QString::number(level));
                // Only the two defaults, IDs 1 and 2, get type 1.
                s->BindUnicodeText(6, id <= 2 ? QStringLiteral("1") : QStringLiteral("0"));
                s->Step();
                // Reset and ClearBindings let the one prepared statement serve every row.
                s->Reset();
                s->ClearBindings();
            }
        }
        {
            auto s = db.Prepare(QStringLiteral(
                "INSERT INTO Notes(ID, SyncOperation, RemoteID, RemoteVersion, CategoryID, Name, Tags, SourceUrl, "
                "Password, PasswordHint, IsStarred, IsEncrypted, IsDeleted, IsContentChanged, ContentSummary, "
                "ContentSize, ContentTypes, ContentChecksum, LastRemoteContentChecksum, LocalUrls, HasLocalUrl, "
                "CreatedTime, UpdatedTime) VALUES(?1, 0, ?2, '7', ?3, ?4, ?5, ?6, '', '', ?7, 0, ?8, 0, ?9, ?10, ?11, "
                "?12, ?12, '', 0, ?13, ?14)"));
            const QString summary = QString(100, QChar(0x6587)) + QStringLiteral(" summary text");
            for (int id = 1; id <= kNotes; ++id) {
                s->BindUnicodeText(1, QString::number(id));
                s->BindUnicodeText(2, QStringLiteral("n-%1-0123456789abcdef").arg(id));
                // 1 + id % 1000 spreads the notes evenly, 100 per category: id 1 goes to category
                // 2, id 1000 to category 1.
                s->BindUnicodeText(3, QString::number(1 + id % kCategories));
                s->BindUnicodeText(4, QStringLiteral("笔记标题 %1").arg(id));
                s->BindUnicodeText(5, id % 3 == 0 ? QStringLiteral("tag%1, t%2").arg(id % 200).arg(id % 7) : QString());
                s->BindUnicodeText(6, id % 4 == 0 ? QStringLiteral("https://example.org/page/%1").arg(id) : QString());
                s->BindUnicodeText(7, id % 10 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
                s->BindUnicodeText(8, id % 50 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
                s->BindUnicodeText(9, summary);
                s->BindUnicodeText(10, QString::number(2000 + id % 5000));
                // Bit 2 is always set, 4 on every fifth note, 64 on every sixth: id 30 gives 70.
                s->BindUnicodeText(11, QString::number(2 | (id % 5 == 0 ? 4 : 0) | (id % 6 == 0 ? 64 : 0)));
                // Thirty-two hex digits, zero padded; ?12 fills both checksum columns.
                s->BindUnicodeText(12, QStringLiteral("%1").arg(id, 32, 16, QLatin1Char('0')));
                s->BindUnicodeText(13, QString::number(1300000000000LL + id * 1000LL));
                // The multiply and modulo apply before the addition, so update times do not follow
                // the IDs: id 100000 gives the base itself, id 1 gives the base plus 91,892,081.
                s->BindUnicodeText(14, QString::number(1300000000000LL + (kNotes - id) * 7919LL % 100000000LL));
                s->Step();
                s->Reset();
                s->ClearBindings();
            }
        }
        {
            auto s = db.Prepare(QStringLiteral(
                "INSERT INTO Attachments(ID, SyncOperation, RemoteID, RemoteVersion, NoteID, Name, Type, Size, Url, "
                "Checksum, LocalSource, IsDeleted, IsDataReady, IsDataChanged, CreatedTime, UpdatedTime) "
                "VALUES(?1, 0, ?2, '2', ?3, ?4, ?5, ?6, ?7, ?8, '', 0, 1, 0, ?9, ?9)"));
            for (int id = 1; id <= kAttachments; ++id) {
                s->BindUnicodeText(1, QString::number(id));
                s->BindUnicodeText(2, QStringLiteral("a-%1").arg(id));
                // Note 1 + (id * 5) % 100000 takes only IDs of the form 5k + 1: attachment 1 goes
                // to note 6, attachment 20000 to note 1.
                s->BindUnicodeText(3, QString::number(1 + (id * 5) % kNotes));
                s->BindUnicodeText(4, id % 3 == 0 ? QStringLiteral("图片%1.png").arg(id) : QStringLiteral("file %1.pdf").arg(id));
                // Type 1 matches the png names, one attachment in three.
                s->BindUnicodeText(5, id % 3 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
                s->BindUnicodeText(6, QString::number(100000 + id));
                s->BindUnicodeText(7, QStringLiteral("https://files.example.org/%1").arg(id));
                s->BindUnicodeText(8, QStringLiteral("%1").arg(id, 32, 16, QLatin1Char('0')));
                s->BindUnicodeText(9, QString::number(1300000000000LL + id * 1000LL));
                s->Step();
                s->Reset();
                s->ClearBindings();
            }
        }
        db.Commit();
    }
};

inline TAccountFixture& fixture()
{
    // A function-local static, built on the first call only; children forked after that inherit
    // the finished fixture.
    static TAccountFixture f;
    return f;
}

} // namespace qxbench
