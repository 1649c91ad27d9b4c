// Shots of the window base, the common dialogs and the shared controls, in
// both shipped themes.
#include "fixture.h"
#include "screenshots.h"

#include "ui/aboutform.h"
#include "ui/blockinghintform.h"
#include "ui/changepasswordform.h"
#include "ui/confirmationform.h"
#include "ui/datamodule.h"
#include "ui/decryptnoteform.h"
#include "ui/encryptnoteform.h"
#include "ui/helpersearch.h"
#include "ui/hintfirstnewnoteform.h"
#include "ui/msghintform.h"
#include "ui/passwordform.h"
#include "ui/syncanimation.h"
#include "ui/tagtextbox.h"

#include "sync/clientstrings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

using namespace qx;

namespace {

// Runs the shot once per shipped theme; name gets "-blue" or "-default".
void inThemes(qxshots::Context& c, const std::function<void(const QString& suffix)>& shot)
{
    // Sets each theme in turn and runs the shot with a suffix from its lowered name, so one shot
    // yields -blue and -default; the theme is left at default afterwards.
    for (const char* theme : {"Blue", "default"}) {
        DataModuleNote().SetTheme(QString::fromLatin1(theme));
        shot(QStringLiteral("-") + QString::fromLatin1(theme).toLower());
    }
}

qxshots::Shot base("ui-base-window", [](qxshots::Context& c) {
    inThemes(c, [&](const QString& suffix) {
        // Each pass builds a fresh form, so nothing from the Blue pass carries into the default
        // one.
        TfrmBase form;
        form.SetShowPavixBeta(true);
        auto* layout = new QVBoxLayout(form.ClientLayout());
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(new QLabel(QStringLiteral("窗口内容区域 Client area")));
        auto* edit = new QLineEdit;
        edit->setPlaceholderText(QStringLiteral("输入文字"));
        layout->addWidget(edit);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* ok = new QPushButton(QStringLiteral("确定"));
        ok->setDefault(true);
        row->addWidget(ok);
        row->addWidget(new QPushButton(QStringLiteral("取消")));
        // The stretch above the button row pushes it to the bottom, and the row's own stretch
        // pushes the buttons to the right.
        layout->addStretch(1);
        layout->addLayout(row);
        form.resize(420, 260);
        c.save(QStringLiteral("ui-base-window") + suffix, &form);
    });
});

qxshots::Shot confirm("ui-dialog-confirm", [](qxshots::Context& c) {
    inThemes(c, [&](const QString& suffix) {
        TfrmConfirm dialog;
        c.save(QStringLiteral("ui-dialog-confirm") + suffix, &dialog);
    });
});

qxshots::Shot unlock("ui-dialog-unlock", [](qxshots::Context& c) {
    qxshots::Fixture& f = qxshots::fixture();
    inThemes(c, [&](const QString& suffix) {
        TfrmPassword dialog(f.store.get());
        // Reset runs before the first save; the second save follows a click of OK with the text
        // wrong in the password box.
        dialog.Reset();
        c.save(QStringLiteral("ui-dialog-unlock") + suffix, &dialog);
        dialog.edtPassword()->setText(QStringLiteral("wrong"));
        dialog.btnOK()->click();
        c.save(QStringLiteral("ui-dialog-unlock-wrong") + suffix, &dialog);
    });
});

qxshots::Shot changePassword("ui-dialog-change-password", [](qxshots::Context& c) {
    inThemes(c, [&](const QString& suffix) {
        {
            // The first dialog lives in its own block, so it is gone before the second is made.
            // The second gets new and repeat texts that differ before OK is clicked.
            TfrmChangePassword dialog(true, [](const QString&) { return false; });
            c.save(QStringLiteral("ui-dialog-change-password") + suffix, &dialog);
        }
        TfrmChangePassword first(false, [](const QString&) { return true; });
        first.edtNew()->setText(QStringLiteral("a"));
        first.edtRepeat()->setText(QStringLiteral("b"));
        first.btnOK()->click();
        c.save(QStringLiteral("ui-dialog-change-password-first") + suffix, &first);
    });
});

qxshots::Shot encrypt("ui-dialog-encrypt", [](qxshots::Context& c) {
    inThemes(c, [&](const QString& suffix) {
        TfrmEncryptNote dialog;
        c.save(QStringLiteral("ui-dialog-encrypt") + suffix, &dialog);
        // The two entries differ in their last letter, so the click meets a mismatch.
        dialog.edtPassword()->setText(QStringLiteral("abc"));
        dialog.edtRepeat()->setText(QStringLiteral("abd"));
        dialog.btnEncrypt()->click();
        c.save(QStringLiteral("ui-dialog-encrypt-mismatch") + suffix, &dialog);
    });
});

qxshots::Shot decrypt("ui-dialog-decrypt", [](qxshots::Context& c) {
    qxshots::Fixture& f = qxshots::fixture();
    inThemes(c, [&](const QString& suffix) {
        // Built from the fixture's secret and user id; the only shot is taken after Decrypt is
        // clicked with the password nope.
        TfrmDecryptNote dialog(f.secret, f.user->GetUserID());
        dialog.edtPassword()->setText(QStringLiteral("nope"));
        dialog.btnDecrypt()->click();
        c.save(QStringLiteral("ui-dialog-decrypt") + suffix, &dialog);
    });
});

qxshots::Shot blocking("ui-hint-blocking", [](qxshots::Context& c) {
    inThemes(c, [&](const QString& suffix) {
        TfrmBlockingHint hint;
        c.save(QStringLiteral("ui-hint-blocking") + suffix, &hint);
        // SetCanClose is set after the shot and before the hint is destroyed at the end of the
        // pass.
        hint.SetCanClose(true);
    });
});

qxshots::Shot about("ui-about", [](qxshots::Context& c) {
    // The version text is set once, ahead of both passes.
    SetClientFileVersion(QStringLiteral("5.0.1.100"));
    inThemes(c, [&](const QString& suffix) {
        auto* window = new TfrmAbout;
        c.save(QStringLiteral("ui-about") + suffix, window);
        window->close();
    });
});

qxshots::Shot hints("ui-hint-message", [](qxshots::Context& c) {
    inThemes(c, [&](const QString& suffix) {
        TfrmMsgHint hint;
        hint.SetMessage(QStringLiteral("笔记已保存 Note saved"));
        c.save(QStringLiteral("ui-hint-message") + suffix, &hint);
        hint.hide();
        TfrmHintFirstNewNote welcome;
        // Delete on close is turned off because welcome lives on the stack, and Qt would otherwise
        // delete it when it closes.
        welcome.setAttribute(Qt::WA_DeleteOnClose, false);
        c.save(QStringLiteral("ui-hint-first-note") + suffix, &welcome);
        welcome.hide();
    });
});

qxshots::Shot controls("ui-controls", [](qxshots::Context& c) {
    inThemes(c, [&](const QString& suffix) {
        QWidget panel;
        // The object name and WA_StyledBackground let a style sheet rule for rtlMain paint the
        // panel's background, which a plain QWidget would not draw.
        panel.setObjectName(QStringLiteral("rtlMain"));
        panel.setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(12, 12, 12, 12);
        auto* search = new QLineEdit;
        search->setPlaceholderText(QStringLiteral("搜索笔记"));
        // The helper is attached before the text is set and then switched into its searching
        // state. The second box gets a helper with no text and only a placeholder.
        auto* helper = new TSearchTextBoxHelper(search);
        search->setText(QStringLiteral("会议"));
        helper->SetIsSearching(true);
        layout->addWidget(new QLabel(QStringLiteral("搜索框（搜索中）:")));
        layout->addWidget(search);
        auto* empty = new QLineEdit;
        new TSearchTextBoxHelper(empty);
        empty->setPlaceholderText(QStringLiteral("搜索笔记"));
        layout->addWidget(empty);
        layout->addWidget(new QLabel(QStringLiteral("标签:")));
        auto* tags = new TvgTagTextBoxController;
        tags->SetTags(QStringLiteral("重要,工作,travel"));
        layout->addWidget(tags);
        auto* noTags = new TvgTagTextBoxController;
        layout->addWidget(noTags);
        // More tags than fit: the row is scrolled to the typing area at its
        // end, the first tags cut at the border.
        auto* full = new TvgTagTextBoxController;
        full->SetTags(QStringLiteral("重要,工作,travel,项目甲,读书笔记,会议记录,2026"));
        full->setFixedWidth(220);
        layout->addWidget(full);
        layout->addWidget(new QLabel(QStringLiteral("同步动画（前 8 帧）:")));
        auto* frames = new QHBoxLayout;
        // The animation targets a label named img inside a holder that is never added to the
        // panel; the property name img.pixmap addresses that label's pixmap.
        QWidget holder;
        auto* target = new QLabel(&holder);
        target->setObjectName(QStringLiteral("img"));
        TSyncAnimation animation(&holder);
        animation.SetPropertyName(QStringLiteral("img.pixmap"));
        animation.SetAnimationBitmap(DataModuleNote().Picture(QStringLiteral("bmpSync_Animation")));
        // The count is 16, but only the first eight steps are copied out, each Current() frame
        // into its own label.
        animation.SetAnimationCount(16);
        for (int i = 0; i < 8; ++i) {
            animation.Step();
            auto* frame = new QLabel;
            frame->setPixmap(animation.Current());
            frames->addWidget(frame);
        }
        frames->addStretch(1);
        layout->addLayout(frames);
        auto* check = new QCheckBox(QStringLiteral("不再提醒"));
        layout->addWidget(check);
        panel.resize(380, 330);
        c.save(QStringLiteral("ui-controls") + suffix, &panel);
    });
});

} // namespace
