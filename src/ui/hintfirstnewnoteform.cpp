/*
 * A frameless, always-on-top welcome panel built from wrapped labels and one button. Execute
 * starts a 100 ms timer; once more than three ticks have passed and no modal dialog is active,
 * tick sizes the panel and places it at the set position, or else centres it over the owner's
 * window or the primary screen. It then shows the panel and stops the timer, so it stays until
 * closed. Each event first passes through MakeWayForBlockingDialog, with the stored flag, and
 * ReturnKeyboardOnActivation, with the widget recorded at show time. A click, or the button,
 * closes the panel and deletes it.
 */
#include "hintfirstnewnoteform.h"

#include "baseform.h"
#include "datamodule.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qx {

TfrmHintFirstNewNote::TfrmHintFirstNewNote(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("frmHintFirstNewNote"));
    setWindowTitle(ProgramCaption());
    setAttribute(Qt::WA_DeleteOnClose);
    // It appears while the first note is still being typed: taking the
    // keyboard would send the rest of the sentence to "我知道了".
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* body = new QVBoxLayout(this);
    // The fixed-size constraint makes the window take its layout's size hint and keep it, so
    // adjustSize at show time fits every label.
    body->setSizeConstraint(QLayout::SetFixedSize);
    body->setContentsMargins(22, 18, 22, 16);
    body->setSpacing(6);
    // Each label wraps at a fixed 360 px width. An optional dynamic "role" property gives style
    // selectors something to match, and an optional indent shifts the text.
    auto add = [&](const QString& text, const char* role = nullptr, int indent = 0) {
        auto* l = new QLabel(text, this);
        l->setWordWrap(true);
        l->setFixedWidth(360);
        if (role)
            l->setProperty("role", QString::fromLatin1(role));
        if (indent)
            l->setIndent(indent);
        // Wrapped lines take the height their width needs.
        l->setMinimumHeight(l->heightForWidth(360) + 2);
        body->addWidget(l);
        return l;
    };
    add(QStringLiteral("恭喜第一篇笔记创建成功！"), "title");
    add(QStringLiteral("Quexa记事，永不丢失的个人资料库！任何手机、电脑、Pad间完美同步；笔记、图片、文档……随时访问！"
                       "同时确保你的数据安全和隐私，免费个人空间，越用越大，为您永久保存任何笔记！"));
    body->addSpacing(4);
    add(QStringLiteral("你可以："));
    // Each pair is a bullet heading followed by its explanation, which is added below it as an
    // indented "hint" label.
    const std::pair<const char*, const char*> items[] = {
        {"●做一些文字记录", " 随手记笔记，写备忘，捕捉灵感，拍照保存，记录朋友的生日..."},
        {"●保存任何文件", "随手拖移、复制、黏贴任何图片，网页，文档，学习资料，小说，MP3等保存到Quexa..."},
        {"●分享笔记", "共享笔记、随时随地分享给家人、朋友"},
        {"●组织管理笔记", "分类存储资料，通过关键字搜索，用标签方便的管理..."},
    };
    for (const auto& [head, text] : items) {
        add(QString::fromUtf8(head));
        add(QString::fromUtf8(text), "hint", 14);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    fGotIt = new QPushButton(QStringLiteral("我知道了"), this);
    fGotIt->setObjectName(QStringLiteral("btnGotIt"));
    // As the default button it takes Enter whenever the panel has the keyboard.
    fGotIt->setDefault(true);
    connect(fGotIt, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(fGotIt);
    body->addLayout(row);
    fTimer.setInterval(100);
    connect(&fTimer, &QTimer::timeout, this, &TfrmHintFirstNewNote::tick);
}

void TfrmHintFirstNewNote::Execute()
{
    fActionTick = 0;
    fTimer.start();
}

void TfrmHintFirstNewNote::tick()
{
    ++fActionTick;
    if (fActionTick <= 3)
        return;
    if (!isVisible()) {
        // A dialog over the program has the keyboard and mouse: the hint,
        // on top of it, could neither be read past nor closed. It waits.
        if (QApplication::activeModalWidget())
            return;
        adjustSize();
        QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
        // Example: an owner window at (100,50) sized 1000x600 has its centre at (599,349). A
        // 404x300 hint is then moved to (397,199).
        QRect area = over && over->isVisible() ? over->geometry()
                                                : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect());
        move(fPosition ? *fPosition : area.center() - QPoint(width() / 2, height() / 2));
        // This is recorded before show, so it names the widget that had the focus while the user
        // was typing.
        fTypingIn = QApplication::focusWidget();
        show();
        raise();
        fTimer.stop();
        return;
    }
    // Reached only if the timer is started again while the panel is showing, since the show branch
    // stops it.
    if (fActionTick > 100) {
        fTimer.stop();
        hide();
        close();
    }
}

bool TfrmHintFirstNewNote::event(QEvent* e)
{
    MakeWayForBlockingDialog(this, e, fHiddenWhileBlocked);
    // The hint has nothing to type into: the keys go back to the note.
    ReturnKeyboardOnActivation(this, e, fTypingIn);
    return QWidget::event(e);
}

void TfrmHintFirstNewNote::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    close();
}

void TfrmHintFirstNewNote::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px pen on pixel centres, so the rounded border is not
    // clipped at the edges.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(DataModuleNote().Color(QStringLiteral("brWindowBorder")));
    p.setBrush(DataModuleNote().Brush(QStringLiteral("brWindowBackground")).ToBrush(r));
    p.drawRoundedRect(r, 4, 4);
}

} // namespace qx
