#pragma once

// The accounts that have signed in on this computer, kept in the encrypted
// system database "System.db" of the per-machine program folder, and which of
// them signed in last under which local account.

#include "core/dbcommand.h"
#include "platform/exceptions.h"
#include "model/accountinfo.h"
#include "orm/idgenerator.h"
#include "orm/objectcontext.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>

namespace qx {

class TSQLite3Database;
class TSettingsIniFile;

// An account identifier the service sent that cannot name a folder of its
// own: empty, ".", "..", or holding a path separator or a control character.
class EInvalidUserID : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EInvalidUserID"; }
};

// Whether the identifier can stand as one folder name below the data folder.
bool IsValidUserIDFolderName(const QString& userID);

// One account known on this computer, with the folders and files of its data.
// The mapped properties are plain fields: nothing is tracked per property, the
// store saves a changed user whole.
class TUser : public TDomainObject {
    QX_ENTITY(TUser, TDomainObject)
public:
    std::int64_t GetID() const override { return fID; }
    void SetID(std::int64_t v) { fID = v; }
    const QString& GetUserID() const { return fUserID; }
    void SetUserID(const QString& v) { fUserID = v; }
    const QString& GetNickName() const { return fNickName; }
    void SetNickName(const QString& v) { fNickName = v; }
    const QString& GetUniqueName() const { return fUniqueName; }
    void SetUniqueName(const QString& v) { fUniqueName = v; }
    bool GetIsVip() const { return fIsVip; }
    void SetIsVip(bool v) { fIsVip = v; }
    std::int64_t GetTotalQuota() const { return fTotalQuota; }
    void SetTotalQuota(std::int64_t v) { fTotalQuota = v; }
    std::int64_t GetUsedQuota() const { return fUsedQuota; }
    void SetUsedQuota(std::int64_t v) { fUsedQuota = v; }
    const QString& GetAuthToken() const { return fAuthToken; }
    void SetAuthToken(const QString& v) { fAuthToken = v; }
    // Megabytes: the stored value when above 0, else 50 for a VIP account
    // and 25 for any other.
    std::int64_t GetMaxFileSize() const;
    void SetMaxFileSize(std::int64_t v) { fMaxFileSize = v; }
    // What is stored (0: none told yet).
    std::int64_t GetStoredMaxFileSize() const { return fMaxFileSize; }

    // The machine-wide data folder + UserID + "/". An identifier that cannot
    // be a folder name raises EInvalidUserID.
    QString GetDataPath() const;
    // DataPath + "Data/QxNote.db": the note database.
    QString GetDataFile() const;
    // DataPath + "Data/QxSearch.db": the finder's index.
    QString GetSearchFile() const;
    // DataPath + "Styles/".
    QString GetStylesPath() const;
    QString GetDefaultStyleFile() const;
    QString GetStickyNoteStyleFile() const;

    // Everything but the authorization token.
    void LoadFromAccount(const TAccountInfo& accountInfo);

    // The per-user settings' editor font.
    void GetEditorFontSettings(QString& fontName, int& fontSize) const;
    QString GetDefaultStyleCss(bool preview, bool stickyNote) const;
    // Write the style file (UTF-8 with byte-order mark, CR LF line ends),
    // creating the styles folder.
    void RefreshDefaultStyleFile() const;
    void RefreshStickyNoteStyleFile() const;
    void EnsureDefaultStyleFileCreated() const;
    void EnsureStickyNoteStyleFileCreated(bool refresh) const;

private:
    static void DescribeEntity(TEntityBuilder<TUser>& e);
    void writeStyleFile(const QString& fileName, bool stickyNote) const;

    std::int64_t fID = 0;
    QString fUserID;
    QString fNickName;
    QString fUniqueName;
    bool fIsVip = false;
    std::int64_t fTotalQuota = 0;
    std::int64_t fUsedQuota = 0;
    QString fAuthToken;
    std::int64_t fMaxFileSize = 0;
};

using TUserPtr = std::shared_ptr<TUser>;

// Identifiers of the system database's entities, seeded from the largest
// one stored.
class TSystemEntityIDGenerator {
public:
    // Raises ECheckNotNullException for a missing connection.
    void Initialize(const IDBConnectionPtr& connection);
    // EInvalidOperation for a class without generator.
    std::int64_t NextID(const TClassInfo& entityClass);

private:
    QHash<const TClassInfo*, IEntityIDGeneratorPtr> fLookup;
};

namespace detail {
// Holds System.db's database object so that it is made before the context
// over it and outlives it.
struct TUserStoreDatabase {
    std::unique_ptr<TSQLite3Database> fDB;
    TUserStoreDatabase();
    ~TUserStoreDatabase();
};
} // namespace detail

class TUserStore : private detail::TUserStoreDatabase, public TObjectContext {
public:
    // Opens System.db of the per-machine program folder (created when
    // missing) with the system database key, loads every user and gives the
    // machine-wide settings their ini factory.
    TUserStore();
    // The same on another file with another key (tests, tools).
    TUserStore(const QString& fileName, const QByteArray& key);
    ~TUserStore() override;

    TObjectSet<TUser>& Users() { return *fUsers; }
    TSQLite3Database& DB() { return *fDB; }

    std::int64_t GenerateNextID(const TClassInfo& entityClass) override;

    // A new ini object over System.db's Settings table; the caller owns it.
    std::unique_ptr<TSettingsIniFile> CreateSystemSettingsIniFile();

    TUserPtr CreateUser();
    // Compared without regard to case; null when none.
    TUserPtr FindUser(const QString& userID);
    // The account's user, found or made, updated from the account record and
    // given the token; saved by the caller's next SaveChanges. An account
    // identifier that cannot name a folder raises EInvalidUserID.
    TUserPtr GetUser(const TAccountInfo& accountInfo, const QString& authToken);

    // The last user is remembered together with the local account that
    // signed in, so another local account never signs in as someone else.
    // Forgets the loaded users and loads them again, with identifiers seeded
    // afresh: for rows another statement inserted past the context.
    void ReloadUsers();

    void RememberLastUser(const TUserPtr& user);
    void ForgetLastUser();
    bool TryGetLastLoginUser(TUserPtr& user);

private:
    TSystemEntityIDGenerator fIDGenerator;
    std::unique_ptr<TObjectSet<TUser>> fUsers;
};

} // namespace qx
