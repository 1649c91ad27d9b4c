/*
 * Builds the screenshot account once, in the program's private home. It sets the data path to the
 * default and creates the data and common folders. It then registers a user in a fresh user store,
 * saves and remembers that user and makes it current. After that it opens the user's note store
 * and fills it with categories, notes, a tag, a star, an attachment and an encrypted note.
 * fixture() builds this lazily in a function-local static and never frees it, so both stores live
 * until the program ends.
 */
#include "fixture.h"

#include "core/paths.h"
#include "model/currentuser.h"
#include "model/settings.h"
#include "ui/datamodule.h"

#include <QDir>
#include <QFile>

namespace qxshots {
namespace {

// Creates the category through the store and links it under parent, which must not be null.
qx::TCategoryPtr category(Fixture& f, const QString& name, const qx::TCategoryPtr& parent)
{
    qx::TCategoryPtr c = f.store->_CreateCategory();
    c->SetName(name);
    parent->Access().AddCategory(c);
    return c;
}

// The note is moved into its category before its content is saved.
qx::TNotePtr note(Fixture& f, const QString& name, const QString& html, const qx::TCategoryPtr& in)
{
    qx::TNotePtr n = f.store->_CreateNote();
    n->SetName(name);
    n->Access().MoveTo(in);
    n->Access().SaveContent(html, false);
    return n;
}

void build(Fixture& f)
{
    qx::SystemSettings().DataPath = qx::GetDefaultDataPath();
    QDir().mkpath(qx::SystemSettings().DataPath);
    QDir().mkpath(qx::GetCommonDataPath());
    f.users = std::make_unique<qx::TUserStore>();
    qx::TAccountInfo account;
    account.UserID = QStringLiteral("fixture-user");
    account.NickName = QStringLiteral("小明");
    account.UserName = QStringLiteral("xiaoming@example.com");
    f.user = f.users->GetUser(account, QString());
    f.users->SaveChanges();
    f.users->RememberLastUser(f.user);
    qx::SetCurrentUser(f.user);

    f.store = std::make_unique<qx::TNoteStore>();
    f.store->LoadUserData();
    const qx::TCategoryPtr root = f.store->GetDefaultPrivateCategory();
    f.work = category(f, QStringLiteral("工作"), f.store->PrivateCategories());
    f.travel = category(f, QStringLiteral("Travel"), f.store->PrivateCategories());
    f.plans = category(f, QStringLiteral("计划"), f.work);
    f.meeting = note(f, QStringLiteral("周一例会纪要"),
                     QStringLiteral("<p>议题：第三季度计划</p><ul><li>整理客户反馈</li><li>准备演示文稿</li></ul>"), f.work);
    f.meeting->SetTags(QStringLiteral("重要"));
    f.meeting->SetIsStarred(true);
    f.packing = note(f, QStringLiteral("Packing list"),
                     QStringLiteral("<p>Passport, charger, umbrella, 2 shirts.</p>"), f.travel);
    f.report = note(f, QStringLiteral("季度报告"), QStringLiteral("<p>见附件。</p>"), f.plans);
    // The PDF is written into the system temp folder. If the open fails, the attachment still
    // points at a file that does not exist.
    const QString source = QDir::tempPath() + QStringLiteral("/qxshots-report.pdf");
    {
        QFile file(source);
        if (file.open(QIODevice::WriteOnly))
            file.write("%PDF-1.4\n% fixture\n");
    }
    qx::TAttachmentPtr attachment = f.store->_CreateAttachment();
    attachment->SetName(QStringLiteral("report.pdf"));
    attachment->SetLocalSource(source);
    // 19 is the byte count of the text written above: 9 for "%PDF-1.4\n" plus 10 for "%
    // fixture\n".
    attachment->SetSize(19);
    f.report->Access().AddAttachment(attachment);
    f.secret = note(f, QStringLiteral("银行卡信息"), QStringLiteral("<p>仅自己可见</p>"), root);
    // The first save stores every note in plain form; the second save stores the encryption and
    // the password hint.
    f.store->SaveChanges();
    f.secret->Access().EncryptContent(f.user->GetUserID(), QStringLiteral("secret"));
    f.secret->SetPasswordHint(QStringLiteral("常用密码"));
    f.store->SaveChanges();
}

} // namespace

Fixture& fixture()
{
    // The lambda runs once, on the first call, and the object it makes is never deleted.
    static Fixture* f = [] {
        // Windows take their look from the client's default theme unless a
        // shot picks another.
        if (qx::DataModuleNote().Theme().isEmpty())
            qx::DataModuleNote().SetTheme(QStringLiteral("Blue"));
        auto* made = new Fixture;
        build(*made);
        return made;
    }();
    return *f;
}

} // namespace qxshots
