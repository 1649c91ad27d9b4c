/*
 * Keeps the accounts known on this computer in an encrypted SQLite system database. TUser maps one
 * Users row and derives its data folders and style files from its identifier.
 * TSystemEntityIDGenerator hands out user IDs counting on from the largest one stored. TUserStore
 * opens the database, seeds the IDs, registers the type and loads all users, in that order. It
 * also gives the machine-wide settings an ini factory over the same connection, which its
 * destructor clears. Users are matched by identifier without regard to case, and the last sign-in
 * is tied to the local account's SID.
 */
#include "userstore.h"

#include "core/databasescripts.h"
#include "core/format.h"
#include "core/paths.h"
#include "core/sqlite3wrap.h"
#include "core/utils.h"
#include "model/settings.h"
#include "model/sqliteini.h"
#include "model/systemdatabasekey.h"
#include "platform/fsutil.h"

#include <QFile>
#include <QFileInfo>

namespace qx {

namespace {

const QString kDataFileName = QStringLiteral("Data/QxNote.db");
const QString kSearchFileName = QStringLiteral("Data/QxSearch.db");
const QString kStylesFolder = QStringLiteral("Styles/");
const QString kDefaultStyleFileName = QStringLiteral("defaultStyle.css");
const QString kStickyNoteStyleFileName = QStringLiteral("stickNoteStyle.css");

QString withTrailingSlash(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

} // namespace

bool IsValidUserIDFolderName(const QString& userID)
{
    // "." and ".." would name the data folder itself or its parent instead of a folder below it.
    if (userID.isEmpty() || userID == QLatin1String(".") || userID == QLatin1String(".."))
        return false;
    // NAME_MAX counts bytes.
    if (userID.toUtf8().size() > 255)
        return false;
    for (const QChar c : userID) {
        // Both separators are refused whatever the platform, along with control characters and
        // DEL.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 32 || c.unicode() == 127)
            return false;
    }
    return true;
}

// --- TUser -------------------------------------------------------------------

void TUser::DescribeEntity(TEntityBuilder<TUser>& e)
{
    e.Table(QStringLiteral("Users"));
    // Identifier marks ID as the key column the context finds users by.
    e.Column(QStringLiteral("ID"), &TUser::fID, &TUser::SetID).Identifier();
    e.Column(QStringLiteral("UserID"), &TUser::fUserID, &TUser::SetUserID);
    e.Column(QStringLiteral("NickName"), &TUser::fNickName, &TUser::SetNickName);
    e.Column(QStringLiteral("UniqueName"), &TUser::fUniqueName, &TUser::SetUniqueName);
    e.Column(QStringLiteral("TotalQuota"), &TUser::fTotalQuota, &TUser::SetTotalQuota);
    e.Column(QStringLiteral("UsedQuota"), &TUser::fUsedQuota, &TUser::SetUsedQuota);
    // The stored value, not the answer with the defaults filled in: a user
    // saved before the service told a size keeps "none told".
    e.Column(QStringLiteral("MaxFileSize"), &TUser::fMaxFileSize, &TUser::SetMaxFileSize);
    e.Column(QStringLiteral("IsVip"), &TUser::fIsVip, &TUser::SetIsVip);
    e.Column(QStringLiteral("AuthToken"), &TUser::fAuthToken, &TUser::SetAuthToken);
}

std::int64_t TUser::GetMaxFileSize() const
{
    if (fMaxFileSize > 0)
        return fMaxFileSize;
    return fIsVip ? 50 : 25;
}

QString TUser::GetDataPath() const
{
    // The identifier comes from the service and becomes a folder name: it
    // must not lead anywhere but one folder below the data folder.
    if (!IsValidUserIDFolderName(fUserID))
        throw EInvalidUserID(QStringLiteral("The user identifier cannot name a data folder."));
    // DataPath may come with or without a trailing slash: "/data" and "/data/" both give
    // "/data/<UserID>/".
    return withTrailingSlash(SystemSettings().DataPath) + fUserID + QLatin1Char('/');
}

QString TUser::GetDataFile() const
{
    return GetDataPath() + kDataFileName;
}

QString TUser::GetSearchFile() const
{
    return GetDataPath() + kSearchFileName;
}

QString TUser::GetStylesPath() const
{
    return withTrailingSlash(GetDataPath()) + kStylesFolder;
}

QString TUser::GetDefaultStyleFile() const
{
    return GetStylesPath() + kDefaultStyleFileName;
}

QString TUser::GetStickyNoteStyleFile() const
{
    return GetStylesPath() + kStickyNoteStyleFileName;
}

void TUser::LoadFromAccount(const TAccountInfo& accountInfo)
{
    fUserID = accountInfo.UserID;
    fNickName = accountInfo.NickName;
    fUniqueName = accountInfo.UserName;
    fTotalQuota = accountInfo.TotalQuota;
    fUsedQuota = accountInfo.UsedQuota;
    fIsVip = accountInfo.IsVip;
    // The token is left untouched; GetUser sets it separately from the same call.
    fMaxFileSize = accountInfo.MaxFileSize;
}

void TUser::GetEditorFontSettings(QString& fontName, int& fontSize) const
{
    fontName = UserSettings().EditorFontName;
    fontSize = UserSettings().EditorFontSize;
}

QString TUser::GetDefaultStyleCss(bool preview, bool stickyNote) const
{
    QString fontName;
    // Both outputs are overwritten by GetEditorFontSettings; the 0 only keeps the variable
    // defined.
    int fontSize = 0;
    GetEditorFontSettings(fontName, fontSize);
    return BuildEditorCss(fontName, fontSize, preview, stickyNote);
}

void TUser::writeStyleFile(const QString& fileName, bool stickyNote) const
{
    const QString folder = GetStylesPath();
    // A false return from creating the folder becomes EFOpenError naming the folder.
    if (!platform::MakePrivatePath(folder))
        throw EFOpenError(Format("Cannot create folder \"%s\".", folder));
    QString css = GetDefaultStyleCss(false, stickyNote);
    // Line ends are first reduced to LF so that existing CR LF pairs do not turn into CR CR LF;
    // then every LF becomes CR LF.
    css.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    css.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    try {
        // The three bytes put the UTF-8 byte-order mark before the text.
        SaveFileWhole(fileName, QByteArray("\xEF\xBB\xBF") + css.toUtf8());
    } catch (const EFOpenError&) {
        throw EFOpenError(Format("Cannot create file \"%s\".", fileName));
    } catch (const EWriteError& e) {
        throw EWriteError(Format("Cannot write file \"%s\". %s", fileName, e.message()));
    }
}

void TUser::RefreshDefaultStyleFile() const
{
    writeStyleFile(GetDefaultStyleFile(), false);
}

void TUser::RefreshStickyNoteStyleFile() const
{
    writeStyleFile(GetStickyNoteStyleFile(), true);
}

void TUser::EnsureDefaultStyleFileCreated() const
{
    // Only a missing file is written; an existing one stays as it is even after the font settings
    // change.
    if (!QFileInfo::exists(GetDefaultStyleFile()))
        RefreshDefaultStyleFile();
}

void TUser::EnsureStickyNoteStyleFileCreated(bool refresh) const
{
    // refresh forces a rewrite, for example after the font settings changed.
    if (refresh || !QFileInfo::exists(GetStickyNoteStyleFile()))
        RefreshStickyNoteStyleFile();
}

// --- TSystemEntityIDGenerator --------------------------------------------------

void TSystemEntityIDGenerator::Initialize(const IDBConnectionPtr& connection)
{
    CheckNotNull(connection, QStringLiteral("connection"));
    const IDBCommandPtr command = connection->CreateCommand();
    // IFNULL makes an empty table seed the generator with 0 instead of NULL.
    command->SetCommandText(QStringLiteral("SELECT IFNULL(MAX(ID), 0) As MaxUserID FROM Users"));
    const IDataReaderPtr reader = command->ExecuteReader();
    if (!reader->Next())
        throw Exception(QStringLiteral("Failed to initialize the ID generator."));
    const std::int64_t maxUserID = reader->GetInt64OrDefault(QStringLiteral("MaxUserID"), 0);
    reader->Close();
    // Only TUser gets a generator, so NextID raises for any other class.
    fLookup.insert(&TUser::StaticClassInfo(), std::make_shared<TMemoryEntityIDGenerator>(maxUserID));
}

std::int64_t TSystemEntityIDGenerator::NextID(const TClassInfo& entityClass)
{
    // QHash::value gives a null pointer for a class that has no entry.
    const IEntityIDGeneratorPtr generator = fLookup.value(&entityClass);
    if (!generator)
        throw EInvalidOperation(QStringLiteral("Failed to get id generator of the class type."));
    return generator->NextID();
}

// --- TUserStore ----------------------------------------------------------------

namespace detail {
// The base holding the database is listed before TObjectContext, so fDB exists when the context
// receives fDB.get() and is destroyed only after the context.
TUserStoreDatabase::TUserStoreDatabase() : fDB(std::make_unique<TSQLite3Database>()) {}
TUserStoreDatabase::~TUserStoreDatabase() = default;
} // namespace detail

TUserStore::TUserStore() : TUserStore(GetSystemDatabaseFile(), GetSystemDatabaseKey()) {}

TUserStore::TUserStore(const QString& fileName, const QByteArray& key)
    : detail::TUserStoreDatabase(), TObjectContext(CreateSqliteConnection(fDB.get(), fileName))
{
    // The database must be open and its script applied before Initialize queries Users, and the
    // type must be registered before the set and LoadAll use it.
    OpenOrCreateDatabase(*fDB, fileName, TDatabaseScripts::SystemScript(), key);
    fIDGenerator.Initialize(GetConnection());
    RegisterType(TUser::StaticClassInfo());
    fUsers = std::make_unique<TObjectSet<TUser>>(*this);
    LoadAll();
    // The factory captures this; the destructor clears it so that settings never call into a
    // destroyed store.
    SystemSettings().SetIniFileFactory([this]() { return CreateSystemSettingsIniFile(); });
}

TUserStore::~TUserStore()
{
    // The settings must not reach a store that is gone.
    SystemSettings().SetIniFileFactory(nullptr);
}

std::int64_t TUserStore::GenerateNextID(const TClassInfo& entityClass)
{
    return fIDGenerator.NextID(entityClass);
}

void TUserStore::ReloadUsers()
{
    // The generator is replaced and seeded again from the current largest ID, so rows inserted
    // past the context do not collide with new IDs.
    CleanUp();
    fIDGenerator = TSystemEntityIDGenerator();
    fIDGenerator.Initialize(GetConnection());
    LoadAll();
}

std::unique_ptr<TSettingsIniFile> TUserStore::CreateSystemSettingsIniFile()
{
    // Only the database's file name names the ini object; all reads and writes share the store's
    // connection.
    return std::make_unique<TSqliteIni>(QFileInfo(fDB->FileName()).fileName(), GetConnection());
}

TUserPtr TUserStore::CreateUser()
{
    const TUserPtr user = CreateInstance<TUser>();
    // The ID is set before AddObject, so the set never holds a user without one.
    user->SetID(GenerateNextID(TUser::StaticClassInfo()));
    fUsers->AddObject(user);
    return user;
}

TUserPtr TUserStore::FindUser(const QString& userID)
{
    // A linear scan over the loaded users; a case-insensitive match means "Ab" finds the user
    // "aB".
    for (const TUserPtr& user : fUsers->FindAll()) {
        if (user->GetUserID().compare(userID, Qt::CaseInsensitive) == 0)
            return user;
    }
    return nullptr;
}

TUserPtr TUserStore::GetUser(const TAccountInfo& accountInfo, const QString& authToken)
{
    if (!IsValidUserIDFolderName(accountInfo.UserID))
        throw EInvalidUserID(QStringLiteral("The service sent a user identifier that cannot name a data folder."));
    TUserPtr user = FindUser(accountInfo.UserID);
    // A new user comes from CreateUser already in the added state; a found user is overwritten
    // from the record.
    if (!user)
        user = CreateUser();
    user->LoadFromAccount(accountInfo);
    user->SetAuthToken(authToken);
    // Its fields changed without notification: have the next save write it whole.
    if (user->GetEntityState() != TEntityState::esAdded)
        GetChangeTracker().Update(user);
    return user;
}

void TUserStore::RememberLastUser(const TUserPtr& user)
{
    CheckNotNull(user, QStringLiteral("user"));
    SystemSettings().LastLoginUserEntityID = user->GetID();
    // The local account's SID is stored beside the ID so that TryGetLastLoginUser can refuse other
    // local accounts.
    SystemSettings().LastLoginUserSID = GetCurrentUserSid();
    SystemSettings().Save();
}

void TUserStore::ForgetLastUser()
{
    // -1 is stored as "no user"; the stored SID is left as it was.
    SystemSettings().LastLoginUserEntityID = -1;
    SystemSettings().Save();
}

bool TUserStore::TryGetLastLoginUser(TUserPtr& user)
{
    user = nullptr;
    // Both conditions must hold, and FindOne can still give null for an ID that is no longer
    // loaded; in every failing case the result is false.
    if (fUsers->Count() > 0 && SystemSettings().LastLoginUserSID == GetCurrentUserSid())
        user = fUsers->FindOne(SystemSettings().LastLoginUserEntityID);
    return user != nullptr;
}

} // namespace qx
