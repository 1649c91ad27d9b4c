#pragma once

// A signed-in account with its real note store in a temporary data folder,
// and builders of categories, notes and tags.

#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <memory>

namespace qxtest {

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        qx::SystemSettings().LastCategory.clear();
        qx::SystemSettings().LastNote.clear();
        user = std::make_shared<qx::TUser>();
        user->SetUserID(QStringLiteral("u1"));
        qx::SetCurrentUser(user);
        reopen();
    }
    void TearDown() override
    {
        // Windows the test closed are deleted by the event loop: they go now,
        // before the store they showed, as the program lets them go before
        // it frees a store. A page of one left waiting could still ask it
        // for something in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qx::UserSettings().SetIniFileFactory(nullptr);
        store.reset();
        qx::SetCurrentUser(nullptr);
    }

    // The account's store, loaded afresh from its database.
    void reopen()
    {
        store.reset();
        store = std::make_unique<qx::TNoteStore>();
        store->LoadUserData();
        qx::TNoteStore* s = store.get();
        qx::UserSettings().SetIniFileFactory([s] { return s->_CreateCurrentUserSettingsIniFile(); });
        qx::UserSettings() = resetUserSettings();
    }

    static qx::TUserSettings resetUserSettings()
    {
        qx::TUserSettings fresh;
        fresh.SetIniFileFactory(qx::UserSettings().IniFileFactory());
        fresh.Load();
        return fresh;
    }

    qx::TCategoryPtr newCategory(const QString& name, const qx::TCategoryPtr& parent)
    {
        qx::TCategoryPtr c = store->_CreateCategory();
        c->SetName(name);
        parent->Access().AddCategory(c);
        return c;
    }

    qx::TNotePtr newNote(const QString& name, const qx::TCategoryPtr& category, const QString& tags = {})
    {
        qx::TNotePtr n = store->_CreateNote();
        n->SetName(name);
        n->Access().MoveTo(category);
        if (!tags.isEmpty())
            n->SetTags(tags);
        return n;
    }

    qx::TCategoryPtr priv() { return store->GetDefaultPrivateCategory(); }

    TempDir dir;
    qx::TUserPtr user;
    std::unique_ptr<qx::TNoteStore> store;
};

} // namespace qxtest
