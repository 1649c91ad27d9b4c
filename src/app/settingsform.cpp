/*
 * Builds the settings dialog, moves values between its widgets and a TSettingsFormValues record,
 * and runs it. The constructor stacks four pages (general, personal, hot keys, network), each with
 * one checkable button, and SelectPage keeps the checked button and the shown page in step.
 * LoadSettings fills the widgets from the system settings and the optional user settings, Values
 * reads them back, and SaveSettings stores and saves them. ExecuteSettingsDialog loads and shows
 * the dialog modally; only on OK does it snapshot the old settings and save. ApplyChangedSettings
 * then reacts to what differs, before the hot key and after-apply callbacks run.
 */
#include "app/settingsform.h"

#include "app/deskcommands.h"
#include "app/launcher.h"
#include "core/logging.h"
#include "editor/frameeditor.h"
#include "model/currentuser.h"
#include "model/userstore.h"
#include "ui/helpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qx {

namespace {

// A group box whose vertical layout is already set, so callers add widgets through layout()
// without making one.
QGroupBox* Group(const QString& title, QWidget* parent)
{
    auto* g = new QGroupBox(title, parent);
    new QVBoxLayout(g);
    return g;
}

QLabel* PageTitle(const QString& text, QWidget* parent)
{
    // A page heading in the label's own font, made bold and 15% larger; for example 12 px becomes
    // qRound(13.8) = 14 px.
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    // The application's font is set in pixels (its point size reads -1).
    if (f.pixelSize() > 0)
        f.setPixelSize(qRound(f.pixelSize() * 1.15));
    else
        f.setPointSizeF(f.pointSizeF() * 1.15);
    l->setFont(f);
    return l;
}

} // namespace

TfrmSettings::TfrmSettings(QWidget* parent)
    : TfrmDialogBase(parent)
{
    setWindowTitle(QStringLiteral("设置"));
    SetTitleText(QStringLiteral("设置"));
    auto* row = new QHBoxLayout;
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    tbcSettings = new QStackedWidget(rtlMain());
    // The captions follow the order of the addWidget calls below: the button at index i selects
    // page i, so both lists must stay in step.
    const QStringList captions{QStringLiteral("常规"), QStringLiteral("个人"), QStringLiteral("热键"), QStringLiteral("网络设置")};
    tbcSettings->addWidget(buildGeneralPage());
    tbcSettings->addWidget(buildPersonalPage());
    tbcSettings->addWidget(buildHotKeyPage());
    tbcSettings->addWidget(buildNetworkPage());
    for (int i = 0; i < captions.size(); ++i) {
        auto* b = new QPushButton(captions[i], rtlMain());
        // Names are numbered from 1, so page 0's button is btnBitmapStateButton1.
        b->setObjectName(QStringLiteral("btnBitmapStateButton%1").arg(i + 1));
        b->setCheckable(true);
        b->setMinimumSize(96, 32);
        // The chosen page's button stands out, its text white.
        b->setStyleSheet(QStringLiteral("QPushButton:checked{background:#3D8FD6;color:#FFFFFF;border:1px solid #2F7BC0;}"));
        // The buttons are in no exclusive group, so clicking the checked one unchecks it;
        // SelectPage then checks it again.
        connect(b, &QPushButton::clicked, this, [this, i] { SelectPage(i); });
        buttons->addWidget(b);
        fPageButtons.push_back(b);
    }
    buttons->addStretch();
    row->addLayout(buttons);
    row->addWidget(tbcSettings, 1);
    MainLayout()->addLayout(row);
    fOK = AddBottomButton(QStringLiteral("确定"), true);
    fCancel = AddBottomButton(QStringLiteral("取消"));
    connect(fOK, &QPushButton::clicked, this, [this] {
        // OK closes with result 1 only when every hot key text passes; otherwise checkHotKeys
        // shows the problems on the hot key page and the dialog stays open.
        if (checkHotKeys())
            SetModalResult(1);
    });
    // Cancel closes with 2; ExecuteSettingsDialog treats any result but 1 as cancelled.
    connect(fCancel, &QPushButton::clicked, this, [this] { SetModalResult(2); });
    // Runs after all buttons exist, so the first button starts checked with the general page
    // shown.
    SelectPage(0);
    // The dialog takes its layout's size: the pages set it to the client
    // area of 676 x 499.
    tbcSettings->setMinimumSize(676 - 96 - 3 * 16, 499 - 16 * 2 - 48);
}

QWidget* TfrmSettings::buildGeneralPage()
{
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(PageTitle(QStringLiteral("常规设置"), page));
    auto* run = Group(QStringLiteral("启动与运行"), page);
    chkAutoRun = new QCheckBox(QStringLiteral("开机时自动启动Quexa"), run);
    chkShowToolbarForm = new QCheckBox(QStringLiteral("显示Quexa工具条"), run);
    run->layout()->addWidget(chkAutoRun);
    run->layout()->addWidget(chkShowToolbarForm);
    auto* confirm = Group(QStringLiteral("确认提示"), page);
    chkDeleteCategoryConfirm = new QCheckBox(QStringLiteral("删除分类时确认"), confirm);
    chkDeleteNoteConfirm = new QCheckBox(QStringLiteral("删除笔记时确认"), confirm);
    chkDeleteAttachmentConfirm = new QCheckBox(QStringLiteral("删除附件时确认"), confirm);
    for (auto* c : {chkDeleteCategoryConfirm, chkDeleteNoteConfirm, chkDeleteAttachmentConfirm})
        confirm->layout()->addWidget(c);
    l->addWidget(run);
    l->addWidget(confirm);
    l->addStretch();
    return page;
}

QWidget* TfrmSettings::buildPersonalPage()
{
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(PageTitle(QStringLiteral("个人设置"), page));
    auto* font = new QGroupBox(QStringLiteral("笔记默认字体"), page);
    auto* fl = new QFormLayout(font);
    cmbChineseFonts = new QComboBox(font);
    cmbChineseFonts->setEditable(true);
    cmbChineseFonts->addItems(EditorFontNames());
    // Starts on 微软雅黑 when the list has it; otherwise indexOf gives -1, which leaves no current
    // item. LoadSettings later sets the saved font either way.
    cmbChineseFonts->setCurrentIndex(static_cast<int>(EditorFontNames().indexOf(QStringLiteral("微软雅黑"))));
    fl->addRow(QStringLiteral("默认字体"), cmbChineseFonts);
    auto* sizeRow = new QHBoxLayout;
    tbFontSizes = new QSlider(Qt::Horizontal, font);
    tbFontSizes->setRange(kMinEditorFontSize, kMaxEditorFontSize);
    tbFontSizes->setSingleStep(1);
    // A page step of 1 makes clicks on the track move one size at a time, like the arrow keys.
    tbFontSizes->setPageStep(1);
    tbFontSizes->setValue(kDefaultEditorFontSize);
    fSizeText = new QLabel(font);
    fSizeText->setMinimumWidth(24);
    sizeRow->addWidget(tbFontSizes, 1);
    sizeRow->addWidget(fSizeText);
    fl->addRow(QStringLiteral("字体大小"), sizeRow);
    auto* preview = new QHBoxLayout;
    vglblWesternFontPreview = new QLabel(QStringLiteral("Hello"), font);
    vglblChineseFontPreview = new QLabel(QStringLiteral("Quexa"), font);
    preview->addWidget(vglblWesternFontPreview);
    preview->addSpacing(16);
    preview->addWidget(vglblChineseFontPreview);
    preview->addStretch();
    fl->addRow(QStringLiteral("效果预览"), preview);
    // Both a new font name and a new size redraw the preview through updatePreview.
    connect(cmbChineseFonts, &QComboBox::currentTextChanged, this, &TfrmSettings::updatePreview);
    connect(tbFontSizes, &QSlider::valueChanged, this, &TfrmSettings::updatePreview);

    auto* data = new QGroupBox(QStringLiteral("数据文件夹位置"), page);
    auto* dl = new QVBoxLayout(data);
    auto* dataRow = new QHBoxLayout;
    edtDataLocation = new QLineEdit(data);
    auto* browse = new QPushButton(QStringLiteral("浏览"), data);
    // Cancelling returns an empty string and leaves the text as it was; a chosen folder gets a
    // trailing slash.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QString(), edtDataLocation->text());
        if (!folder.isEmpty())
            edtDataLocation->setText(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
    });
    dataRow->addWidget(edtDataLocation, 1);
    dataRow->addWidget(browse);
    dl->addLayout(dataRow);
    auto* note = new QLabel(QStringLiteral("* 重启动Quexa后生效"), data);
    note->setStyleSheet(QStringLiteral("color:#888888;"));
    dl->addWidget(note);

    auto* sync = Group(QStringLiteral("同步设置"), page);
    chkAutoSync = new QCheckBox(QStringLiteral("自动同步笔记和附件"), sync);
    chkAutoDownloadAttachments = new QCheckBox(QStringLiteral("同步时自动下载附件到本地"), sync);
    sync->layout()->addWidget(chkAutoSync);
    sync->layout()->addWidget(chkAutoDownloadAttachments);
    l->addWidget(font);
    l->addWidget(data);
    l->addWidget(sync);
    l->addStretch();
    // Runs once here so the preview and the size label show the starting values before any change
    // signal fires.
    updatePreview();
    return page;
}

QWidget* TfrmSettings::buildHotKeyPage()
{
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(PageTitle(QStringLiteral("热键设置"), page));
    auto* grid = new QGridLayout;
    const QStringList labels{QStringLiteral("显示Quexa"), QStringLiteral("新建笔记"), QStringLiteral("屏幕截图"), QStringLiteral("搜索笔记")};
    // Rows come in a fixed order: 0 show Quexa, 1 new note, 2 screen capture, 3 search.
    // LoadSettings and Values depend on these indexes.
    for (int i = 0; i < labels.size(); ++i) {
        auto* edit = new QLineEdit(page);
        edit->setPlaceholderText(QStringLiteral("例如 Ctrl+Shift+F11"));
        auto* problem = new QLabel(page);
        problem->setStyleSheet(QStringLiteral("color:#D03030;"));
        grid->addWidget(new QLabel(labels[i], page), i, 0);
        grid->addWidget(edit, i, 1);
        grid->addWidget(problem, i, 2);
        fHotKeyEdits.push_back(edit);
        fHotKeyProblems.push_back(problem);
        // Each edit re-checks all four keys, so a clash between two rows clears as soon as either
        // one changes.
        connect(edit, &QLineEdit::textEdited, this, [this] { checkHotKeys(); });
    }
    grid->setColumnStretch(1, 1);
    l->addLayout(grid);
    fHotKeyNote = new QLabel(page);
    fHotKeyNote->setWordWrap(true);
    fHotKeyNote->setStyleSheet(QStringLiteral("color:#888888;"));
    l->addWidget(fHotKeyNote);
    l->addStretch();
    return page;
}

QWidget* TfrmSettings::buildNetworkPage()
{
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(PageTitle(QStringLiteral("网络设置"), page));
    auto* proxy = Group(QStringLiteral("代理设置"), page);
    rbProxyNone = new QRadioButton(QStringLiteral("不使用代理 "), proxy);
    rbProxyIE = new QRadioButton(QStringLiteral("使用IE的代理设置"), proxy);
    rbProxyCustom = new QRadioButton(QStringLiteral("自定义代理设置"), proxy);
    for (auto* r : {rbProxyNone, rbProxyIE, rbProxyCustom}) {
        proxy->layout()->addWidget(r);
        // updatePreview and updateProxyGroup read the widgets' current state instead of the
        // signal's value, so any number of calls gives the same result.
        connect(r, &QRadioButton::toggled, this, &TfrmSettings::updateProxyGroup);
    }
    lytCustomProxy = new QWidget(proxy);
    auto* fl = new QFormLayout(lytCustomProxy);
    ctbProxyType = new QComboBox(lytCustomProxy);
    ctbProxyType->addItems(ProxyTypeNames());
    edtProxyServer = new QLineEdit(lytCustomProxy);
    edtProxyPort = new QLineEdit(lytCustomProxy);
    edtUserName = new QLineEdit(lytCustomProxy);
    edtPassword = new QLineEdit(lytCustomProxy);
    edtPassword->setEchoMode(QLineEdit::Password);
    fl->addRow(QStringLiteral("类型："), ctbProxyType);
    fl->addRow(QStringLiteral("地址："), edtProxyServer);
    fl->addRow(QStringLiteral("端口："), edtProxyPort);
    fl->addRow(QStringLiteral("用户名："), edtUserName);
    fl->addRow(QStringLiteral("密码："), edtPassword);
    proxy->layout()->addWidget(lytCustomProxy);
    l->addWidget(proxy);
    l->addStretch();
    return page;
}

void TfrmSettings::SelectPage(int index)
{
    // Checks only the button at index and unchecks the rest.
    for (int i = 0; i < static_cast<int>(fPageButtons.size()); ++i)
        fPageButtons[static_cast<size_t>(i)]->setChecked(i == index);
    tbcSettings->setCurrentIndex(index);
}

int TfrmSettings::CurrentPage() const
{
    return tbcSettings->currentIndex();
}

QWidget* TfrmSettings::PageButton(int index) const
{
    // at throws for an index outside the four buttons.
    return fPageButtons.at(static_cast<size_t>(index));
}

QWidget* TfrmSettings::CustomProxyGroup() const
{
    return lytCustomProxy;
}

QRadioButton* TfrmSettings::ProxyButton(TProxyKind kind) const
{
    switch (kind) {
    case TProxyKind::proxyKindNone: return rbProxyNone;
    case TProxyKind::proxyIE: return rbProxyIE;
    case TProxyKind::proxyCustom: return rbProxyCustom;
    }
    // Reached only for a value outside the three kinds; it falls back to the no-proxy button.
    return rbProxyNone;
}

void TfrmSettings::ShowNetworkSettingsFirst()
{
    // Hides the buttons of the first three pages, which leaves only the network page's button,
    // then shows that page.
    for (int i = 0; i < 3; ++i)
        fPageButtons[static_cast<size_t>(i)]->hide();
    SelectPage(3);
}

void TfrmSettings::updateProxyGroup()
{
    // The server fields also stay open for the system's proxy, as they always have.
    lytCustomProxy->setVisible(rbProxyCustom->isChecked() || rbProxyIE->isChecked());
}

void TfrmSettings::updatePreview()
{
    // Both preview labels get the same family and a pixel size equal to the slider value; the
    // label beside the slider shows that number.
    QFont f = vglblWesternFontPreview->font();
    f.setFamily(cmbChineseFonts->currentText());
    f.setPixelSize(tbFontSizes->value());
    vglblWesternFontPreview->setFont(f);
    vglblChineseFontPreview->setFont(f);
    fSizeText->setText(QString::number(tbFontSizes->value()));
}

bool TfrmSettings::checkHotKeys()
{
    QStringList texts;
    for (auto* e : fHotKeyEdits)
        texts << e->text();
    // Each problem text goes to its own row's label; the keys pass only when every text is empty.
    const auto problems = CheckHotKeyTexts(texts);
    bool ok = true;
    for (size_t i = 0; i < problems.size(); ++i) {
        fHotKeyProblems[i]->setText(problems[i]);
        ok = ok && problems[i].isEmpty();
    }
    // Turns to the hot key page so the problems can be seen, even when OK was pressed on another
    // page.
    if (!ok)
        SelectPage(2);
    return ok;
}

void TfrmSettings::ShowHotKeyStatus(const std::vector<THotKeyStatus>& status)
{
    QStringList notes;
    // Only rows whose key failed to register and that have a reason get a message; other rows keep
    // what checkHotKeys wrote. Both sizes bound the loop, so a shorter status list is fine.
    for (size_t i = 0; i < status.size() && i < fHotKeyProblems.size(); ++i)
        if (!status[i].Registered && !status[i].Problem.isEmpty())
            fHotKeyProblems[i]->setText(status[i].Problem);
}

bool TfrmSettings::CanCloseQuery()
{
    // Nothing blocks closing here; the hot key check happens on OK instead.
    return true;
}

void TfrmSettings::LoadSettings(const TSystemSettings& system, const TUserSettings* user)
{
    const TSettingsFormValues v = LoadSettingsValues(system, user);
    chkAutoRun->setChecked(v.AutoRun);
    chkShowToolbarForm->setChecked(v.ShowToolbarForm);
    chkDeleteCategoryConfirm->setChecked(v.ConfirmOnDeletingCategory);
    chkDeleteNoteConfirm->setChecked(v.ConfirmOnDeletingNote);
    chkDeleteAttachmentConfirm->setChecked(v.ConfirmOnDeletingAttachment);
    // The confirmation ticks are disabled when no user settings are given, as happens when nobody
    // is signed in.
    for (auto* c : {chkDeleteCategoryConfirm, chkDeleteNoteConfirm, chkDeleteAttachmentConfirm})
        c->setEnabled(user != nullptr);
    // The index is set before the edit text, so a saved font name missing from the list still ends
    // up as the shown text.
    cmbChineseFonts->setCurrentIndex(v.FontIndex);
    cmbChineseFonts->setEditText(v.FontName);
    tbFontSizes->setValue(v.FontSize);
    edtDataLocation->setText(v.DataLocation);
    chkAutoSync->setChecked(v.AutoSync);
    chkAutoDownloadAttachments->setChecked(v.AutoDownloadAttachments);
    // Same order as the hot key rows; the four keys match the four edits built on the hot key
    // page.
    const QString keys[] = {v.HotKeyShowOrHide, v.HotKeyNewNote, v.HotKeyCaptureScreen, v.HotKeySearch};
    for (size_t i = 0; i < fHotKeyEdits.size(); ++i)
        fHotKeyEdits[i]->setText(keys[i]);
    ProxyButton(v.ProxyKind)->setChecked(true);
    ctbProxyType->setCurrentIndex(v.ProxyTypeIndex);
    edtProxyServer->setText(v.ProxyServer);
    edtProxyPort->setText(v.ProxyPort);
    edtUserName->setText(v.ProxyUserName);
    edtPassword->setText(v.ProxyPassword);
    // Called directly because setChecked does not emit toggled when the button is already checked,
    // so the custom fields could otherwise keep a stale visibility.
    updateProxyGroup();
    updatePreview();
}

TSettingsFormValues TfrmSettings::Values() const
{
    TSettingsFormValues v;
    v.AutoRun = chkAutoRun->isChecked();
    v.ShowToolbarForm = chkShowToolbarForm->isChecked();
    v.ConfirmOnDeletingCategory = chkDeleteCategoryConfirm->isChecked();
    v.ConfirmOnDeletingNote = chkDeleteNoteConfirm->isChecked();
    v.ConfirmOnDeletingAttachment = chkDeleteAttachmentConfirm->isChecked();
    v.FontName = cmbChineseFonts->currentText();
    v.FontIndex = cmbChineseFonts->currentIndex();
    v.FontSize = tbFontSizes->value();
    v.DataLocation = edtDataLocation->text();
    v.AutoSync = chkAutoSync->isChecked();
    v.AutoDownloadAttachments = chkAutoDownloadAttachments->isChecked();
    v.HotKeyShowOrHide = fHotKeyEdits[0]->text();
    v.HotKeyNewNote = fHotKeyEdits[1]->text();
    v.HotKeyCaptureScreen = fHotKeyEdits[2]->text();
    v.HotKeySearch = fHotKeyEdits[3]->text();
    // Custom wins over IE and IE over none; with no button checked the answer is no proxy.
    v.ProxyKind = rbProxyCustom->isChecked() ? TProxyKind::proxyCustom : rbProxyIE->isChecked() ? TProxyKind::proxyIE : TProxyKind::proxyKindNone;
    v.ProxyTypeIndex = ctbProxyType->currentIndex();
    v.ProxyServer = edtProxyServer->text();
    v.ProxyPort = edtProxyPort->text();
    v.ProxyUserName = edtUserName->text();
    v.ProxyPassword = edtPassword->text();
    return v;
}

void TfrmSettings::SaveSettings(TSystemSettings& system, TUserSettings* user)
{
    // total covers the whole save, systemMs the system part and userMs the user part; all three
    // are logged in milliseconds.
    QElapsedTimer total;
    total.start();
    const TSettingsFormValues v = Values();
    // The first pass passes no user settings and saves the system settings before the user
    // settings are touched.
    StoreSettingsValues(v, system, nullptr);
    system.Save();
    const qint64 systemMs = total.elapsed();
    qint64 userMs = 0;
    if (user) {
        QElapsedTimer u;
        u.start();
        // The second pass gets the same values with the user settings, then only those are saved
        // again.
        StoreSettingsValues(v, system, user);
        user->Save();
        userMs = u.elapsed();
    }
    if (auto* log = AppLogger())
        log->Debug(QStringLiteral("SaveSettings: %1 (System: %2, User: %3)").arg(total.elapsed()).arg(systemMs).arg(userMs));
}

void ApplyChangedSettings(const TSystemSettings& before, const TUserSettings& userBefore, bool signedIn)
{
    // The tool bar outlives a change of user: the sign-in window's settings
    // reach it as the main window's do.
    ApplyFloatingToolbarSettings();
    // The proxy is applied again only when it differs from the snapshot taken before saving.
    if (!(before.Proxy == SystemSettings().Proxy))
        app::ApplyProxySettings();
    // Style files are rewritten only when someone is signed in and the editor font name or size
    // changed.
    if (signedIn && (userBefore.EditorFontName != UserSettings().EditorFontName || userBefore.EditorFontSize != UserSettings().EditorFontSize)) {
        if (const TUserPtr user = CurrentUser()) {
            // A failure writing the style files is logged, and the open editors are still reloaded
            // afterwards.
            try {
                user->RefreshDefaultStyleFile();
                user->RefreshStickyNoteStyleFile();
            } catch (const std::exception& e) {
                if (auto* log = AppLogger())
                    log->Error(QStringLiteral("The editor style could not be written: %1").arg(QString::fromUtf8(e.what())));
            }
        }
        // Open editors take the new font now, keeping what was typed.
        TFrameEditor::GetEditorFrames().ReloadShowingNotes();
    }
}

bool ExecuteSettingsDialog(QWidget* parent, const std::function<std::vector<THotKeyStatus>()>& applyHotKeys,
                           const std::function<void()>& afterApply)
{
    // The sign-in state is read once, so a dialog opened without a user neither loads nor saves
    // user settings.
    const bool signedIn = CurrentUser() != nullptr;
    TfrmSettings dialog(parent);
    dialog.LoadSettings(SystemSettings(), signedIn ? &UserSettings() : nullptr);
    // Any result other than OK's 1 leaves every setting untouched.
    if (dialog.ShowModal() != 1)
        return false;
    // Copies taken before saving; ApplyChangedSettings compares them with the saved settings.
    const TSystemSettings before = SystemSettings();
    const TUserSettings userBefore = UserSettings();
    dialog.SaveSettings(SystemSettings(), signedIn ? &UserSettings() : nullptr);
    ApplyChangedSettings(before, userBefore, signedIn);
    // Hot keys are applied only after the new settings are saved and applied.
    if (applyHotKeys)
        applyHotKeys();
    if (afterApply)
        afterApply();
    return true;
}

} // namespace qx
