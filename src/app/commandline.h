#pragma once

// The command-line verbs of qxnote. A switch is a parameter that starts with
// "-" or "/" followed by the verb in any case. The verbs are tried in table
// order and the first one present decides; every other parameter ("/tray")
// leaves the normal start. "/import FILE [SOURCE]" takes the two parameters
// after it as its own.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace qx::app {

enum class TCommandVerb { None, Forget, InstallStat, UninstallStat, Uninstall, Feedback, Import };

struct TCommandVerbEntry {
    TCommandVerb Verb;
    QString Name;
    // How long the process stays after the action, so that the threads and
    // posted messages it started get their time.
    int WaitMs;
};

// The verbs in the order they are tried.
const std::vector<TCommandVerbEntry>& CommandVerbs();

// Whether a parameter (the program's name excluded) is the switch.
bool FindCmdLineSwitch(const QStringList& args, const QString& name);
// The first verb of the table present in the parameters.
TCommandVerb FindCommandVerb(const QStringList& args);

// The operands of "/import": the file and the source type as given (either
// may be empty).
struct TImportRequest {
    QString FileName;
    QString Source;
};
TImportRequest FindImportRequest(const QStringList& args);

struct TCommandActions {
    std::function<void()> Forget;
    std::function<void()> InstallStat;
    std::function<void()> UninstallStat;
    std::function<void()> Uninstall;
    std::function<void(bool silent)> Feedback;
    // Hands the mail file to the running client; whether the run ends
    // (false: this process starts as the client and imports it itself).
    std::function<bool(const TImportRequest& request)> Import;
    std::function<void(int ms)> Wait;
};

// Runs the verb of the parameters; true when the run ends after it.
bool TryRunAsCommandLine(const QStringList& args, const TCommandActions& actions);

} // namespace qx::app
