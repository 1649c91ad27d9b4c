// The local note service as a program of its own, so that the client can be
// run against it on this computer:
//
//   qxnoteservice [--port N] [--data DIR] [--account TOKEN]... [--open-registration]
//                 [--registrations-per-hour N] [--sign-ins-per-minute N] [--head-timeout-ms N]
//
// --port N             listen on 127.0.0.1:N (0 or none: any free port)
// --data DIR           keep the state in DIR (survives restarts); without it
//                      everything is gone when the program ends
// --account TOKEN      an activated account that signs in with the token
// --open-registration  a user name that signs in for the first time becomes a
//                      new account with the password it gave
// --registrations-per-hour N   new accounts per client address within an hour
//                      (4 times as many in all); 5 when not given
// --sign-ins-per-minute N      sign-in attempts per client address within a
//                      minute (3 times as many in all); 20 when not given
// --head-timeout-ms N  the time a request's head may take to arrive (10000)
//
// The first line printed is the service's address. With --data the address
// is also written to DIR/address, and DIR/lock is held while the service
// runs, so a second service on the same folder refuses to start.
#include "notesvc.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};

void onSignal(int)
{
    g_stop = 1;
    const char c = 1;
    [[maybe_unused]] auto n = write(g_wake[1], &c, 1);
}

int usage()
{
    std::fputs("usage: qxnoteservice [--port N] [--data DIR] [--account TOKEN]... [--open-registration]\n"
               "                     [--registrations-per-hour N] [--sign-ins-per-minute N] [--head-timeout-ms N]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    int port = 0;
    QString dataFolder;
    QStringList tokens;
    bool openRegistration = false;
    qxtest::ServiceLimits limits;
    const auto positive = [&](int& i, int& out) {
        bool ok = false;
        out = args[++i].toInt(&ok);
        return ok && out > 0;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--registrations-per-hour") && hasValue) {
            if (!positive(i, limits.RegistrationsPerAddressPerHour))
                return usage();
            limits.RegistrationsPerHour = limits.RegistrationsPerAddressPerHour * 4;
        } else if (a == QLatin1String("--sign-ins-per-minute") && hasValue) {
            if (!positive(i, limits.SignInsPerAddressPerMinute))
                return usage();
            limits.SignInsPerMinute = limits.SignInsPerAddressPerMinute * 3;
        } else if (a == QLatin1String("--head-timeout-ms") && hasValue) {
            if (!positive(i, limits.HeadTimeoutMs))
                return usage();
        } else if (a == QLatin1String("--port") && hasValue) {
            bool ok = false;
            port = args[++i].toInt(&ok);
            if (!ok || port < 0 || port > 65535)
                return usage();
        } else if (a == QLatin1String("--data") && hasValue) {
            dataFolder = args[++i];
        } else if (a == QLatin1String("--account") && hasValue) {
            tokens << args[++i];
        } else if (a == QLatin1String("--open-registration")) {
            openRegistration = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage();
            return 0;
        } else if (!a.startsWith(QLatin1String("--")) && i == 0 && a.toInt() > 0) {
            port = a.toInt(); // the older form: [port] [token...]
        } else if (!a.startsWith(QLatin1String("--"))) {
            tokens << a;
        } else {
            return usage();
        }
    }

    int lockFd = -1;
    if (!dataFolder.isEmpty()) {
        if (!QDir().mkpath(dataFolder)) {
            std::fprintf(stderr, "qxnoteservice: cannot make %s\n", qPrintable(dataFolder));
            return 1;
        }
        lockFd = open(QFile::encodeName(dataFolder + QStringLiteral("/lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "qxnoteservice: another service uses %s\n", qPrintable(dataFolder));
            return 3;
        }
    }

    try {
        qxtest::ServiceOptions options;
        options.Port = port;
        options.WithDefaultAccount = false;
        options.Limits = limits;
        qxtest::LocalNoteService service(options);
        if (!dataFolder.isEmpty())
            service.SetDataFolder(dataFolder);
        service.SetOpenRegistration(openRegistration);
        service.SetEmptyApplicationLists();
        int n = 1;
        for (const QString& token : tokens) {
            if (service.HasAccount(token))
                continue;
            qxtest::ServiceAccount a = qxtest::LocalNoteService::DefaultAccount();
            a.Token = token;
            a.UserID = QStringLiteral("t%1").arg(n++);
            service.AddAccount(a);
        }
        if (!dataFolder.isEmpty()) {
            service.SaveState();
            QSaveFile address(dataFolder + QStringLiteral("/address"));
            if (address.open(QIODevice::WriteOnly)) {
                address.write(service.BaseUrl().toUtf8() + '\n');
                address.commit();
            }
        }
        std::printf("%s\n", service.BaseUrl().toUtf8().constData());
        std::fflush(stdout);

        if (pipe(g_wake) != 0)
            return 1;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        char c = 0;
        while (!g_stop && read(g_wake[0], &c, 1) < 0) {
        }
        service.Stop();
        if (!dataFolder.isEmpty())
            service.SaveState();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qxnoteservice: %s\n", e.what());
        return 1;
    }
    return 0;
}
