// A real index file in an account folder of its own, with its update worker,
// for tests that drive the worker from real data files.
#pragma once

#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/updatedb.h"

#include "testenv.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace qxtest {

// The first column of the first row a query gives, read on a connection of
// its own; -1 when there is no row.
inline std::int64_t scalar(const QString& path, const QString& sql)
{
    qx::TSQLite3Database db;
    db.Open(path);
    auto q = db.Prepare(sql);
    return q->Step() == 100 ? q->ColumnInt64(0) : -1;
}

class IndexFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(m_root.path() + QStringLiteral("/Data/Notes"));
        m_path = m_root.path() + QStringLiteral("/Data/QxSearch.db");
        bool fed = false;
        ASSERT_TRUE(qx::TFindIndexDatabase::PrepareIndexFile(m_path, fed));
        m_index.SetPath(m_path);
        m_updates = std::make_unique<qx::TUpdateQueue>(m_index, qx::TUpdateQueue::TPauses{0, 0});
    }
    void TearDown() override { m_updates->Stop(); }

    TempDir m_root;
    QString m_path;
    qx::TFindIndexDatabase m_index;
    std::unique_ptr<qx::TUpdateQueue> m_updates;
};

} // namespace qxtest
