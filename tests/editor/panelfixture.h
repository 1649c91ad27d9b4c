#pragma once

// A signed-in account with a real note store in a temporary data folder, for
// the tests of the note editor panel, its attachments and the export.

#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <memory>

namespace qxtest {

class StoreFixture {
public:
    explicit StoreFixture(std::int64_t maxFileSizeMB = 10)
    {
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<qx::TUser>();
        user->SetUserID(QStringLiteral("u1"));
        user->SetMaxFileSize(maxFileSizeMB);
        qx::SetCurrentUser(user);
        store = std::make_unique<qx::TNoteStore>();
        store->LoadUserData();
    }
    ~StoreFixture()
    {
        store.reset();
        qx::SetCurrentUser(nullptr);
    }

    qx::TCategoryPtr newCategory(const QString& name, const qx::TCategoryPtr& parent)
    {
        qx::TCategoryPtr c = store->_CreateCategory();
        c->SetName(name);
        parent->Access().AddCategory(c);
        return c;
    }

    qx::TNotePtr newNote(const QString& name, const QString& html, qx::TCategoryPtr category = nullptr)
    {
        qx::TNotePtr n = store->_CreateNote();
        n->SetName(name);
        n->Access().MoveTo(category ? category : store->GetDefaultPrivateCategory());
        n->Access().SaveContent(html, false);
        n->SetName(name);
        return n;
    }

    // An attachment of the note whose data is the bytes, copied in as the
    // panel does when a file is added.
    qx::TAttachmentPtr addAttachment(const qx::TNotePtr& note, const QString& name, const QByteArray& bytes)
    {
        const QString source = dir.file(QStringLiteral("src/") + QString::number(++sources) + QLatin1Char('/') + name);
        writeFile(source, bytes);
        qx::TAttachmentPtr a = store->_CreateAttachment();
        a->SetName(name);
        a->SetLocalSource(source);
        a->SetSize(bytes.size());
        note->Access().AddAttachment(a);
        store->CopyAttachmentLocalSource(a, QString());
        a->SetIsDataReady(true);
        return a;
    }

    TempDir dir;
    qx::TUserPtr user;
    std::unique_ptr<qx::TNoteStore> store;
    int sources = 0;
};

} // namespace qxtest
