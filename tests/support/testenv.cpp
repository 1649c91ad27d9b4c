#include "testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <vector>

namespace qxtest {

QString homeDir()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

TempDir::TempDir()
    : m_dir(homeDir() + QStringLiteral("/tmp-XXXXXX"))
{
    EXPECT_TRUE(m_dir.isValid());
}

QString TempDir::file(const QString& name) const
{
    return m_dir.path() + QLatin1Char('/') + name;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

namespace {
std::vector<void (*)()>& beforeApplicationHooks()
{
    static std::vector<void (*)()> hooks;
    return hooks;
}
} // namespace

BeforeApplication::BeforeApplication(void (*fn)())
{
    beforeApplicationHooks().push_back(fn);
}

void runBeforeApplication()
{
    for (auto fn : beforeApplicationHooks())
        fn();
}

bool waitFor(const std::function<bool()>& pred, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace qxtest
