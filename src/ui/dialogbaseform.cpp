#include "dialogbaseform.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace qx {

TfrmDialogBase::TfrmDialogBase(QWidget* parent) : TfrmBase(parent)
{
    setWindowFlags((windowFlags() & ~Qt::Window) | Qt::Dialog | Qt::FramelessWindowHint);
    SetShowSizeGrip(false);
    SetShowMaxButton(false);
    SetShowMiniButton(false);
    SetShowPavixBeta(false);
    setWindowTitle(QStringLiteral("Quexa"));

    auto* client = new QVBoxLayout(ClientLayout());
    client->setContentsMargins(0, 0, 0, 0);
    client->setSpacing(0);
    fRtlClient = new QWidget(ClientLayout());
    fRtlClient->setObjectName(QStringLiteral("rtlClient"));
    client->addWidget(fRtlClient);
    auto* rtl = new QVBoxLayout(fRtlClient);
    rtl->setContentsMargins(0, 0, 0, 0);
    rtl->setSpacing(0);
    fRtlMain = new QWidget(fRtlClient);
    fRtlMain->setObjectName(QStringLiteral("rtlMain"));
    fRtlMain->setAttribute(Qt::WA_StyledBackground);
    fMainLayout = new QVBoxLayout(fRtlMain);
    fMainLayout->setContentsMargins(18, 14, 18, 14);
    fMainLayout->setSpacing(8);
    fRtlBottom = new QWidget(fRtlClient);
    fRtlBottom->setObjectName(QStringLiteral("rtlBottom"));
    fRtlBottom->setAttribute(Qt::WA_StyledBackground);
    fBottomLayout = new QHBoxLayout(fRtlBottom);
    fBottomLayout->setContentsMargins(12, 8, 12, 8);
    fBottomLayout->setSpacing(8);
    fBottomLayout->addStretch(1);
    rtl->addWidget(fRtlMain, 1);
    rtl->addWidget(fRtlBottom);

    // The size follows the content and nothing else: no zones, no grip, and
    // the window manager is told the size is fixed.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QPushButton* TfrmDialogBase::AddBottomButton(const QString& text, bool isDefault)
{
    auto* b = new QPushButton(text, fRtlBottom);
    b->setDefault(isDefault);
    b->setAutoDefault(false);
    fBottomLayout->addWidget(b);
    return b;
}

void TfrmDialogBase::SetTitleText(const QString& text)
{
    fTitleText = text;
    SetvgCaption(text.isEmpty() ? windowTitle() : text);
}

void TfrmDialogBase::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowTitleChange && fTitleText.isEmpty())
        SetvgCaption(windowTitle());
    TfrmBase::changeEvent(e);
}

// Only keys no box took reach here. The dialog is a plain window, not a
// QDialog, so Enter and Esc get their usual meaning here: Enter presses the
// button with the focus, else the default one; Esc is the close button.
void TfrmDialogBase::keyPressEvent(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QPushButton* target = focused && isAncestorOf(focused) ? focused : nullptr;
        if (!target) {
            for (QPushButton* b : findChildren<QPushButton*>())
                if (b->isDefault() && b->isVisible()) {
                    target = b;
                    break;
                }
        }
        if (target && target->isEnabled()) {
            target->click();
            return;
        }
    }
    if (mods == Qt::NoModifier && e->key() == Qt::Key_Escape && fCancelOnEscape) {
        close();
        return;
    }
    TfrmBase::keyPressEvent(e);
}

} // namespace qx
