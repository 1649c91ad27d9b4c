/*
  上一版本的分类、笔记与附件记录并入新的用户数据库（新库已由用户数据库脚本建好表）。
  笔记正文不在这里：升级程序另行把它们写成数据文件。
  %DATABASE% 由 TDatabaseScripts::FillDatabasePath 换成上一版本笔记数据库的路径，作为 SQL 文本字面量写入。
*/

ATTACH DATABASE '%DATABASE%' AS v3;

INSERT OR IGNORE INTO main.Categories(ID, SyncOperation, RemoteID, RemoteVersion, ParentID, Name, AccessLevel, Type, IsDeleted)
  SELECT ID, SyncOperation, RemoteID, RemoteVersion, ParentID, Name, AccessLevel, Type, IsDeleted FROM v3.Categories;

INSERT OR IGNORE INTO main.Notes(ID, SyncOperation, RemoteID, RemoteVersion, CategoryID, Name, Tags, SourceUrl,
    Password, PasswordHint, IsStarred, IsEncrypted, IsDeleted, IsContentChanged, ContentSummary, ContentSize,
    ContentTypes, ContentChecksum, LastRemoteContentChecksum, LocalUrls, HasLocalUrl, CreatedTime, UpdatedTime)
  SELECT ID, SyncOperation, RemoteID, RemoteVersion, CategoryID, Name, Tags, Source,
    Password, PasswordHint, IsStarred, IsEncrypted, IsDeleted, ContentChanged, SubStr(ContentText, 1, 100), ContentSize,
    ContentTypes, NULL, LastRemoteContentChecksum, NULL, HasLocalUrl, CreatedTime, UpdatedTime
  FROM v3.Notes;

INSERT OR IGNORE INTO main.Attachments(ID, SyncOperation, RemoteID, RemoteVersion, NoteID, Name, Type, Size, Url,
    Checksum, LocalSource, IsDeleted, IsDataReady, IsDataChanged, CreatedTime, UpdatedTime)
  SELECT ID, SyncOperation, RemoteID, RemoteVersion, NoteID, Name, Type, Size, Url,
    Checksum, LocalSource, IsDeleted, IsDataReady, IsDataChanged, CreatedTime, UpdatedTime
  FROM v3.Attachments;

DETACH DATABASE v3;
