#pragma once

// The store both category-switch benchmarks switch in: two private
// categories of 10,000 notes each, newest first, saved in a temporary data
// folder.

#include "model/currentuser.h"
#include "model/models.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "testenv.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace qxbench {

constexpr int kNotesPerCategory = 10000;

struct TTwoCategories {
    qxtest::TempDir dir;
    std::unique_ptr<qx::TNoteStore> store;
    qx::TCategoryPtr a, b;

    TTwoCategories()
    {
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        auto user = std::make_shared<qx::TUser>();
        user->SetUserID(QStringLiteral("bench"));
        qx::SetCurrentUser(user);
        store = std::make_unique<qx::TNoteStore>();
        store->LoadUserData();
        const auto fill = [this](const QString& name) {
            qx::TCategoryPtr c = store->_CreateCategory();
            c->SetName(name);
            store->PrivateCategories()->Access().AddCategory(c);
            const QDateTime base = QDateTime::currentDateTimeUtc();
            for (int i = 0; i < kNotesPerCategory; ++i) {
                qx::TNotePtr n = store->_CreateNote();
                n->SetName(QStringLiteral("笔记 %1").arg(i));
                n->SetUpdatedTime(base.addSecs(-i * 37));
                n->SetCreatedTime(base.addSecs(-i * 41));
                c->Access().AddNote(n);
                // Saved in parts: every new note's body file is open until
                // its save commits.
                if (i % 500 == 499)
                    store->SaveChanges();
            }
            return c;
        };
        a = fill(QStringLiteral("甲"));
        b = fill(QStringLiteral("乙"));
        store->SaveChanges();
    }
};

// The note IDs a source lists, in its order: what the switched list must show.
inline std::vector<qint64> sourceIds(qx::INoteListSource& source)
{
    std::vector<qint64> ids;
    for (const qx::TNotePtr& n : source.GetNotes())
        ids.push_back(n->GetID());
    return ids;
}

// The baseline of both: building the shown category's list in the store
// alone, replaced as the controller replaces its bound source, so both sides
// pay for dropping the previous list.
inline void buildSourcesInTurn(benchmark::State& state, TTwoCategories& w)
{
    bool first = true;
    qx::INoteListSourcePtr shown;
    for (auto _ : state) {
        shown = (first ? w.a : w.b)->CreateNoteListSource();
        first = !first;
        benchmark::DoNotOptimize(shown->GetNotes().Count());
    }
}

} // namespace qxbench
