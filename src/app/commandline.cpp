/*
 * Recognises the program's command-line verbs and runs the matching action. A switch starts with
 * '-' or '/' and matches case-insensitively. The first table entry found in the arguments wins,
 * and after the action its WaitMs is passed to Wait. The return value tells the caller whether the
 * arguments were handled as a verb.
 */
#include "commandline.h"

namespace qx::app {

const std::vector<TCommandVerbEntry>& CommandVerbs()
{
    // Table order decides between verbs: "/import x /forget" runs Forget. A WaitMs of 0 means no
    // wait.
    static const std::vector<TCommandVerbEntry> verbs = {
        {TCommandVerb::Forget, QStringLiteral("forget"), 1000},
        {TCommandVerb::InstallStat, QStringLiteral("installstat"), 3000},
        {TCommandVerb::UninstallStat, QStringLiteral("uninstallstat"), 3000},
        {TCommandVerb::Uninstall, QStringLiteral("uninstall"), 0},
        {TCommandVerb::Feedback, QStringLiteral("feedback"), 1000},
        {TCommandVerb::Import, QStringLiteral("import"), 0},
    };
    return verbs;
}

bool FindCmdLineSwitch(const QStringList& args, const QString& name)
{
    for (const QString& a : args) {
        // The whole rest of the argument must match, so "/FORGET" matches "forget" but
        // "-forgetful" does not. A bare "-" is skipped.
        if (a.size() < 2 || (a[0] != QLatin1Char('-') && a[0] != QLatin1Char('/')))
            continue;
        if (a.mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

TCommandVerb FindCommandVerb(const QStringList& args)
{
    for (const TCommandVerbEntry& e : CommandVerbs()) {
        if (FindCmdLineSwitch(args, e.Name))
            return e.Verb;
    }
    return TCommandVerb::None;
}

TImportRequest FindImportRequest(const QStringList& args)
{
    TImportRequest request;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.size() < 2 || (a[0] != QLatin1Char('-') && a[0] != QLatin1Char('/')) ||
            a.mid(1).compare(QLatin1String("import"), Qt::CaseInsensitive) != 0)
            continue;
        // value() gives an empty string past the end, so a trailing "/import" leaves FileName and
        // Source empty.
        request.FileName = args.value(i + 1);
        request.Source = args.value(i + 2);
        break;
    }
    return request;
}

bool TryRunAsCommandLine(const QStringList& args, const TCommandActions& actions)
{
    if (args.isEmpty())
        return false;
    const TCommandVerb verb = FindCommandVerb(args);
    if (verb == TCommandVerb::None)
        return false;
    const auto run = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    switch (verb) {
    case TCommandVerb::Forget:
        run(actions.Forget);
        break;
    case TCommandVerb::InstallStat:
        run(actions.InstallStat);
        break;
    case TCommandVerb::UninstallStat:
        run(actions.UninstallStat);
        break;
    case TCommandVerb::Uninstall:
        run(actions.Uninstall);
        break;
    case TCommandVerb::Feedback:
        if (actions.Feedback)
            actions.Feedback(FindCmdLineSwitch(args, QStringLiteral("silent")));
        break;
    case TCommandVerb::Import:
        // A missing Import handler still counts as handled. A handler that returns false makes the
        // whole call return false, and no wait follows.
        if (!actions.Import)
            return true;
        if (!actions.Import(FindImportRequest(args)))
            return false;
        break;
    case TCommandVerb::None:
        break;
    }
    // The wait is looked up by verb: InstallStat gives Wait(3000), while Uninstall and Import wait
    // for nothing.
    for (const TCommandVerbEntry& e : CommandVerbs()) {
        if (e.Verb == verb && e.WaitMs > 0 && actions.Wait)
            actions.Wait(e.WaitMs);
    }
    return true;
}

} // namespace qx::app
