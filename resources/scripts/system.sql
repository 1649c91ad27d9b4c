/*
  系统数据库
  保存本机登录过的所有用户和系统设置。
  每次打开数据库都会完整执行本脚本，所以每条语句都必须可以重复执行。
*/

CREATE TABLE IF NOT EXISTS Users (
  ID INTEGER PRIMARY KEY,
  UserID TEXT NOT NULL,
  NickName TEXT,
  UniqueName TEXT,
  IsVip INTEGER,
  TotalQuota INTEGER,
  UsedQuota INTEGER,
  MaxFileSize INTEGER,
  AuthToken TEXT,
  UserSID TEXT
);

CREATE TABLE IF NOT EXISTS Settings (
  Key TEXT PRIMARY KEY,
  Value TEXT
);

INSERT OR IGNORE INTO Settings(Key, Value) VALUES('DB.Version', '5.0');
