/*
  用户个人数据库
  保存用户的所有分类、笔记、附件以及个人偏好设置。
  每次打开数据库都会完整执行本脚本，所以每条语句都必须可以重复执行。
*/

CREATE TABLE IF NOT EXISTS Categories (
  ID INTEGER PRIMARY KEY,
  SyncOperation INTEGER NOT NULL,
  RemoteID TEXT,
  RemoteVersion TEXT,
  ParentID INTEGER NOT NULL,
  Name TEXT,
  AccessLevel INTEGER,
  Type INTEGER,
  IsDeleted INTEGER
);

CREATE TABLE IF NOT EXISTS Notes (
  ID INTEGER PRIMARY KEY,
  SyncOperation INTEGER NOT NULL,
  RemoteID TEXT,
  RemoteVersion TEXT,
  CategoryID INTEGER NOT NULL,
  Name TEXT,
  Tags TEXT,
  SourceUrl TEXT,
  Password TEXT,
  PasswordHint TEXT,
  IsStarred INTEGER,
  IsEncrypted INTEGER,
  IsDeleted INTEGER,
  IsContentChanged INTEGER,
  ContentSummary TEXT,
  ContentSize INTEGER,
  ContentTypes INTEGER,
  ContentChecksum TEXT,
  LastRemoteContentChecksum TEXT,
  LocalUrls TEXT,
  HasLocalUrl INTEGER,
  CreatedTime INTEGER,
  UpdatedTime INTEGER
);

/* Size 声明为 TEXT：写入的数字以文本保存，读取时按 64 位整数解析。 */
CREATE TABLE IF NOT EXISTS Attachments (
  ID INTEGER PRIMARY KEY,
  SyncOperation INTEGER NOT NULL,
  RemoteID TEXT,
  RemoteVersion TEXT,
  NoteID INTEGER NOT NULL,
  Name TEXT,
  Type INTEGER,
  Size TEXT,
  Url TEXT,
  Checksum TEXT,
  LocalSource TEXT,
  IsDeleted INTEGER,
  IsDataReady INTEGER,
  IsDataChanged INTEGER,
  CreatedTime INTEGER,
  UpdatedTime INTEGER
);

CREATE TABLE IF NOT EXISTS Settings (
  Key TEXT PRIMARY KEY,
  Value TEXT
);

/* 未使用：标识由内存中的生成器分配。 */
CREATE TABLE IF NOT EXISTS Tables (
  Type TEXT PRIMARY KEY,
  NextID INTEGER
);

/* 已删除记录的副本表：列名与原表相同，没有主键和约束。 */
CREATE TABLE IF NOT EXISTS Categories_Deleted AS SELECT * FROM Categories WHERE 1 <> 1;
CREATE TABLE IF NOT EXISTS Notes_Deleted AS SELECT * FROM NOTES WHERE 1 <> 1;
CREATE TABLE IF NOT EXISTS Attachments_Deleted AS SELECT * FROM Attachments WHERE 1 <> 1;

CREATE INDEX IF NOT EXISTS Idx_Categories ON Categories(ParentID);
CREATE INDEX IF NOT EXISTS Idx_Notes ON Notes(CategoryID);
CREATE INDEX IF NOT EXISTS Idx_Attachments ON Attachments(NoteID);
CREATE INDEX IF NOT EXISTS Idx_Categories_RemoteID ON Categories(RemoteID);
CREATE INDEX IF NOT EXISTS Idx_Notes_RemoteID ON Notes(RemoteID);
CREATE INDEX IF NOT EXISTS Idx_Attachments_RemoteID ON Attachments(RemoteID);

/* 删除的记录复制到副本表，标识生成器据此避免重复使用已删除的标识。 */
CREATE TRIGGER IF NOT EXISTS Delete_Category_Trigger AFTER DELETE ON Categories
BEGIN
  INSERT INTO Categories_Deleted(ID, SyncOperation, RemoteID, RemoteVersion, ParentID, Name,
    AccessLevel, Type, IsDeleted)
  VALUES(OLD.ID, OLD.SyncOperation, OLD.RemoteID, OLD.RemoteVersion, OLD.ParentID, OLD.Name,
    OLD.AccessLevel, OLD.Type, OLD.IsDeleted);
END;

CREATE TRIGGER IF NOT EXISTS Delete_Note_Trigger AFTER DELETE ON Notes
BEGIN
  INSERT INTO Notes_Deleted(ID, SyncOperation, RemoteID, RemoteVersion, CategoryID, Name, Tags,
    SourceUrl, Password, PasswordHint, IsStarred, IsEncrypted, IsDeleted, IsContentChanged,
    ContentSummary, ContentSize, ContentTypes, ContentChecksum, LastRemoteContentChecksum,
    LocalUrls, HasLocalUrl, CreatedTime, UpdatedTime)
  VALUES(OLD.ID, OLD.SyncOperation, OLD.RemoteID, OLD.RemoteVersion, OLD.CategoryID, OLD.Name,
    OLD.Tags, OLD.SourceUrl, OLD.Password, OLD.PasswordHint, OLD.IsStarred, OLD.IsEncrypted,
    OLD.IsDeleted, OLD.IsContentChanged, OLD.ContentSummary, OLD.ContentSize, OLD.ContentTypes,
    OLD.ContentChecksum, OLD.LastRemoteContentChecksum, OLD.LocalUrls, OLD.HasLocalUrl,
    OLD.CreatedTime, OLD.UpdatedTime);
END;

CREATE TRIGGER IF NOT EXISTS Delete_Attachment_Trigger AFTER DELETE ON Attachments
BEGIN
  INSERT INTO Attachments_Deleted(ID, SyncOperation, RemoteID, RemoteVersion, NoteID, Name, Type,
    Size, Url, Checksum, LocalSource, IsDeleted, IsDataReady, IsDataChanged, CreatedTime,
    UpdatedTime)
  VALUES(OLD.ID, OLD.SyncOperation, OLD.RemoteID, OLD.RemoteVersion, OLD.NoteID, OLD.Name,
    OLD.Type, OLD.Size, OLD.Url, OLD.Checksum, OLD.LocalSource, OLD.IsDeleted, OLD.IsDataReady,
    OLD.IsDataChanged, OLD.CreatedTime, OLD.UpdatedTime);
END;

INSERT OR IGNORE INTO Settings(Key, Value) VALUES('DB.Version', '5.0');

/*
  触发器测试（不执行）：
    INSERT INTO Notes(ID, SyncOperation, CategoryID, Name) VALUES(1, 0, 1, 'test');
    DELETE FROM Notes WHERE ID = 1;
    SELECT * FROM Notes_Deleted WHERE ID = 1;

*/
