#pragma once

// A temporary database with the test entities' tables, a context over it,
// and a statement trace that shows which SQL reached SQLite.

#include "core/dbcommand.h"
#include "core/sqlite3wrap.h"
#include "orm/idgenerator.h"
#include "orm/objectcontext.h"
#include "testentities.h"
#include "testenv.h"

#include <QStringList>

#include <memory>

namespace qxtest {

inline const char* const kTestSchema =
    "CREATE TABLE Notes (ID INTEGER PRIMARY KEY, Name TEXT, IsDeleted INTEGER, CategoryID INTEGER, Type INTEGER,"
    " Flags INTEGER, Rating REAL, IsStarred INTEGER, CreatedTime INTEGER, Checksum TEXT);"
    "CREATE TABLE Attachments (ID INTEGER PRIMARY KEY, Name TEXT, IsDeleted INTEGER, NoteID INTEGER, Size INTEGER);";

class TTestContext : public qx::TObjectContext {
public:
    TTestContext(qx::IDBConnectionPtr connection, std::shared_ptr<qx::IEntityIDGenerator> generator)
        : TObjectContext(std::move(connection)), fGenerator(std::move(generator))
    {
        RegisterType(TTestNote::StaticClassInfo());
        RegisterType(TTestAttachment::StaticClassInfo());
    }
    std::int64_t GenerateNextID(const qx::TClassInfo&) override { return fGenerator->NextID(); }

protected:
    // A detached copy of every described property.
    qx::TDomainObjectPtr CopyEntity(const qx::TDomainObject& entity) override
    {
        const qx::TTypeMetadataPtr m = GetTypeMetadataFactory().GetMetadata(&entity.ClassInfo());
        qx::TDomainObjectPtr copy = m->CreateInstance();
        for (const qx::TColumnMapping& c : m->GetMappings())
            c.Member->SetValue(*copy, c.Member->GetValue(entity));
        return copy;
    }

private:
    std::shared_ptr<qx::IEntityIDGenerator> fGenerator;
};

// One connection to a database file with its statement trace.
class TTestDatabase {
public:
    explicit TTestDatabase(const QString& fileName);
    ~TTestDatabase();
    qx::TSQLite3Database& db() { return fDb; }
    const qx::IDBConnectionPtr& connection() const { return fConnection; }
    // Every statement SQLite ran on this connection since the last take.
    QStringList takeTrace();
    // The first column of the first row as text (for checking stored values).
    QString scalar(const QString& sql);

private:
    qx::TSQLite3Database fDb;
    qx::IDBConnectionPtr fConnection;
    QStringList fTrace;
};

} // namespace qxtest
