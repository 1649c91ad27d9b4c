#pragma once

#include <QByteArray>
#include <QString>

namespace qx {

class TSQLite3Database;

// The schema scripts, kept as resources of the program. Each is loaded once;
// a missing resource raises.
class TDatabaseScripts {
public:
    static const QString& SystemScript();
    static const QString& UserScript();
    static const QString& UpgradeV3SystemScript();
    static const QString& UpgradeV3UserScript();
    // "Script_System", "Script_User", "Script_UpgradeV3_System", "Script_UpgradeV3_User";
    // the text ends at the end of the resource or at a zero byte.
    static QString LoadScript(const QString& resourceName);
    // An upgrade script with every "%DATABASE%" (any case) replaced by the
    // path. The scripts hold the placeholder inside an SQL text literal; the
    // path goes in with its quotes doubled, so no path can end the literal
    // and change what the script does. A path with a zero character raises
    // EArgumentException.
    static QString FillDatabasePath(const QString& script, const QString& databasePath);
    // Runs an upgrade script with the database path bound as a parameter:
    // the text literal '%DATABASE%' (any case) becomes a parameter of its
    // statement, so the path never becomes SQL text (ATTACH takes an
    // expression). A placeholder outside a literal raises EArgumentException;
    // a failing statement raises ESQLite3Error and the rest is not run.
    static void ExecuteWithDatabasePath(TSQLite3Database& database, const QString& script,
                                        const QString& databasePath);
};

// Creates the file's folder (0700) and an empty file (0600) when missing, opens
// the database with the key's bytes (empty: no encryption) and runs the whole
// script. The scripts only create what is missing, so this runs on every open.
// A failing script (a corrupt or foreign file, say) raises ESQLite3Error.
void OpenOrCreateDatabase(TSQLite3Database& database, const QString& fileName, const QString& script,
                          const QByteArray& key = {});

} // namespace qx
