// Runs the local note service on 127.0.0.1 so that the client can be tried
// against it: qxnotesvc [port] [token...]. Every token becomes an activated
// account; "test-token" always exists.
#include "notesvc.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {
qxtest::LocalNoteService* g_service = nullptr;
void onSignal(int)
{
    // Stop from a signal handler would take locks; leave at once instead.
    std::_Exit(0);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int port = args.isEmpty() ? 0 : args.first().toInt();
    qxtest::LocalNoteService service(port);
    g_service = &service;
    for (int i = 1; i < args.size(); ++i) {
        qxtest::ServiceAccount a = qxtest::LocalNoteService::DefaultAccount();
        a.Token = args[i];
        a.UserID = QStringLiteral("u%1").arg(i + 1);
        service.AddAccount(a);
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("%s\n", service.BaseUrl().toUtf8().constData());
    std::fflush(stdout);
    service.Wait();
    return 0;
}
