/*
  上一版本的账户与登录信息并入系统数据库。
  %DATABASE% 由 TDatabaseScripts::FillDatabasePath 换成上一版本用户数据库（已去除加密的副本）的路径，
  作为 SQL 文本字面量写入，所以路径中的单引号不会改变语句。
*/

ATTACH DATABASE '%DATABASE%' AS v3;

INSERT OR IGNORE INTO main.Users(ID, UserID, NickName, IsVip, TotalQuota, UsedQuota)
  SELECT ID, UserID, NickName, IsVip, TotalQuota, UsedQuota FROM v3.Users;

INSERT OR IGNORE INTO main.Settings(Key, Value)
  SELECT 'LastLogin.UserEntityID', LastLoginUserID FROM v3.Settings;

INSERT OR IGNORE INTO main.Settings(Key, Value)
  SELECT 'LastLogin.UserSID', LastLoginUserSID FROM v3.Settings;

DETACH DATABASE v3;
