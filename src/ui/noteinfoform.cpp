/*
 * Builds and runs the single note-information pop-up. The constructor lays out caption and value
 * pairs in a two-column grid, Initialize fills them from a note, and ShowNoteInfo reuses the
 * pop-up held in gCurrent, places it under the button and starts a one-second hide check. The
 * editable source address is written back to the note by storeSource, and saved through the store
 * when one is given; storeSource runs when editing finishes, at the start of Initialize and on
 * every hide check. HideCheck closes the pop-up once the pointer is outside both the pop-up and
 * its anchor button. WA_DeleteOnClose then frees the pop-up and gCurrent goes null, so the next
 * ShowNoteInfo builds a new one.
 */
#include "noteinfoform.h"

#include "core/utils.h"
#include "model/notestore.h"

#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

namespace qx {

namespace {
// A QPointer becomes null when the pop-up is deleted, which is how Current learns that the last
// pop-up has closed.
QPointer<TfrmNoteInfo> gCurrent;

QString timeText(const QDateTime& t)
{
    // An invalid time shows as empty text.
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy/MM/dd hh:mm")) : QString();
}
} // namespace

TfrmNoteInfo::TfrmNoteInfo(QWidget* parent) : TfrmFloatingFormBase(parent)
{
    setObjectName(QStringLiteral("frmNoteInfo"));
    setAttribute(Qt::WA_DeleteOnClose);
    SetShowSizeGrip(false);
    setFixedWidth(340);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    // Both lambdas capture row by reference. caption adds its label at the current row without
    // advancing. value adds the caption and its value at the same row and then advances. Where
    // column 1 holds a line edit or the link label, the code advances row itself.
    int row = 0;
    auto caption = [&](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setProperty("role", QStringLiteral("caption"));
        grid->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto value = [&](const QString& caption_, const char* name) {
        caption(caption_);
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(l, row++, 1);
        return l;
    };
    fCreateTime = value(QStringLiteral("创建时间:"), "lbCreateTime");
    fUpdateTime = value(QStringLiteral("更新时间:"), "lbUpdateTime");
    fSize = value(QStringLiteral("大小:"), "lbSize");
    fCategory = value(QStringLiteral("分类:"), "lbCategory");
    fTags = value(QStringLiteral("标签:"), "lbTags");
    fTags->setWordWrap(true);
    caption(QStringLiteral("来源:"));
    fSource = new QLineEdit(this);
    fSource->setObjectName(QStringLiteral("txtSource"));
    connect(fSource, &QLineEdit::editingFinished, this, &TfrmNoteInfo::storeSource);
    grid->addWidget(fSource, row++, 1);
    fSyncStatus = value(QStringLiteral("同步状态:"), "lbSyncStatus");
    fShareStatus = value(QStringLiteral("共享状态:"), "lbShareStatus");
    fShareAddrCaption = caption(QStringLiteral("共享地址:"));
    fShareAddr = new QLabel(this);
    fShareAddr->setObjectName(QStringLiteral("txtShareAddr"));
    fShareAddr->setProperty("role", QStringLiteral("link"));
    fShareAddr->setWordWrap(true);
    fShareAddr->setCursor(Qt::PointingHandCursor);
    // Clicks on the share address are caught in eventFilter, because the label is not a real link.
    fShareAddr->installEventFilter(this);
    grid->addWidget(fShareAddr, row++, 1);
    // The share address row stays hidden until Initialize receives a non-empty public address.
    fShareAddrCaption->hide();
    fShareAddr->hide();
    setStyleSheet(QStringLiteral("QLabel[role=\"caption\"] { color: #707070; }"
                                 "QLabel[role=\"link\"] { color: #1a6fc9; text-decoration: underline; }"));

    // This is the default opener; callers may replace OpenUrl.
    OpenUrl = [](const QString& url) { ShellOpen(url); };
    tmrHideCheck.setInterval(1000);
    connect(&tmrHideCheck, &QTimer::timeout, this, &TfrmNoteInfo::HideCheck);
    // Each newly built pop-up becomes the one that Current returns.
    gCurrent = this;
}

TfrmNoteInfo::~TfrmNoteInfo() = default;

TfrmNoteInfo* TfrmNoteInfo::Current()
{
    return gCurrent.data();
}

void TfrmNoteInfo::Initialize(const TNotePtr& note, const QString& publicUrl, TNoteStore* store)
{
    // This must run before fNote is replaced, so an edit to the previous note's source address is
    // saved to that note rather than lost under the new note's text.
    storeSource();
    fNote = note;
    fStore = store;
    // With a null note, the fields keep the previous note's text, and fNote is null, so
    // storeSource does nothing afterwards.
    if (!note)
        return;
    fCreateTime->setText(timeText(note->GetCreatedTime()));
    fUpdateTime->setText(timeText(note->GetUpdatedTime()));
    fSize->setText(FormatFileSize(note->GetContentSize()));
    const TCategoryPtr category = note->GetCategory();
    fCategory->setText(category ? category->GetName() : QString());
    fTags->setText(note->GetTags());
    fShareStatus->setText(note->IsPublic() ? QStringLiteral("共享") : QStringLiteral("私有"));
    fSyncStatus->setText(note->GetSyncOperation() != soNone ? QStringLiteral("待同步") : QStringLiteral("已同步"));
    fSource->setText(note->GetSourceUrl());
    // Putting the cursor at the start shows the beginning of a long address.
    fSource->setCursorPosition(0);
    // The share address is cleared first, so a note that is not shared does not keep the previous
    // note's address.
    fShareAddr->clear();
    fShareAddr->setToolTip(QString());
    const bool shared = !publicUrl.isEmpty();
    fShareAddrCaption->setVisible(shared);
    fShareAddr->setVisible(shared);
    if (shared) {
        fShareAddr->setText(publicUrl);
        fShareAddr->setToolTip(publicUrl);
    }
    // The size is recomputed because the share row may have appeared or gone and the tags may
    // wrap.
    adjustSize();
}

void TfrmNoteInfo::storeSource()
{
    // When the text is unchanged, nothing is marked modified or saved, so the once-a-second call
    // from HideCheck writes nothing.
    if (!fNote || fSource->text() == fNote->GetSourceUrl())
        return;
    fNote->SetSourceUrl(fSource->text());
    fNote->Modified();
    if (fStore)
        fStore->SaveChanges();
}

void TfrmNoteInfo::StartCheckHide()
{
    tmrHideCheck.start();
}

void TfrmNoteInfo::HideCheck()
{
    // If something else has hidden the pop-up, the check stops without closing it.
    if (!isVisible()) {
        tmrHideCheck.stop();
        return;
    }
    storeSource();
    // The pointer still resting on the button that opened the pop-up has not
    // left it yet: the pop-up stays for the user to read.
    const QPoint at = QCursor::pos();
    // fAnchor is a QPointer, so a destroyed button reads as null and does not keep the pop-up
    // open.
    const bool onAnchor = fAnchor && fAnchor->isVisible() &&
                          QRect(fAnchor->mapToGlobal(QPoint(0, 0)), fAnchor->size()).contains(at);
    // Because the check runs once a second, the pop-up closes up to a second after the pointer
    // leaves.
    if (!frameGeometry().contains(at) && !onAnchor) {
        hide();
        tmrHideCheck.stop();
        close();
    }
}

bool TfrmNoteInfo::eventFilter(QObject* watched, QEvent* e)
{
    // The address opens only on a left-button release inside the label with text in it, so
    // pressing and dragging off the label does not open it. Returning true keeps the release from
    // reaching the label.
    if (watched == fShareAddr && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && !fShareAddr->text().isEmpty() &&
        fShareAddr->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) {
        if (OpenUrl)
            OpenUrl(fShareAddr->text());
        return true;
    }
    return TfrmFloatingFormBase::eventFilter(watched, e);
}

void TfrmNoteInfo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF, 0xFF, 0xFF));
    p.setPen(QColor(0xC8, 0xC8, 0xC8));
    // The rectangle is shrunk by one pixel, so the border's right and bottom lines fall inside the
    // widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TfrmNoteInfo* ShowNoteInfo(const TNotePtr& note, QWidget* button, TNoteStore* store)
{
    if (!note)
        return nullptr;
    // A reused pop-up's Initialize first saves the source address of the note it was showing.
    TfrmNoteInfo* form = TfrmNoteInfo::Current();
    if (!form)
        form = new TfrmNoteInfo;
    // The store is asked only when the note has a public address and a store is given; otherwise
    // the empty string hides the share row.
    const QString publicUrl = note->HasPublicUrl() && store ? store->GetPublicUrl(note) : QString();
    form->Initialize(note, publicUrl, store);
    form->SetAnchor(button);
    // UniqueConnection stops the same button from being connected again each time it reopens the
    // reused pop-up.
    if (button) {
        // The pop-up goes with the panel that asked for it (and with the
        // panel's note store).
        QObject::connect(button, &QObject::destroyed, form, &QWidget::close, Qt::UniqueConnection);
        // Under the button, its right edge on the button's right edge.
        const QPoint below = button->mapToGlobal(QPoint(button->width(), button->height()));
        // For example, a button at global (500, 40) that is 80 by 24 gives below = (580, 64); with
        // the fixed width of 340, the pop-up's top-left goes to (240, 66).
        form->MoveTo(QPoint(below.x() - form->width(), below.y() + 2));
    }
    form->show();
    form->raise();
    // QTimer::start restarts an already running check, so the next check comes a full second after
    // this show.
    form->StartCheckHide();
    return form;
}

} // namespace qx
