/*
 * Builds the formatting toolbar for a note editor and connects it to a TFrameEditor. Each tool is
 * a named button whose icon is drawn in code. A wrapping layout places the buttons and combo boxes
 * in as many rows as the bar's width needs. Clicks go to Trigger, which turns the tool name into
 * the matching editor call. The link, picture and table tools first ask the user through the
 * fPrompts callbacks inside prompt(). SetEditor connects the editor's state signals to
 * UpdateState, which reads the editor's ToolState map and enables, checks and selects every
 * control to match.
 */
#include "editor/editortoolbar.h"

#include "controllers/settingsvalues.h"
#include "editor/formattools.h"
#include "editor/frameeditor.h"
#include "ui/datamodule.h"
#include "ui/dialogbaseform.h"
#include "ui/helpers.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace qx {

namespace {

// The default stroke colour of every icon, and the fill for solid parts such as arrowheads,
// bullets and the picture's hill.
const QColor kInk(0x33, 0x40, 0x4D);
// Logical icon size. toolIcon draws on a 32-pixel canvas and sets a device pixel ratio of 2, so
// the pixmap shows at this size.
constexpr int kIconSize = 16;

// The pictures of the tools that insert or undo something, in the pen and
// brush `p` holds; `s` is the picture's size.
void drawObjectTool(QPainter& p, const QString& tool, int s)
{
    // Coordinates assume the 32-pixel canvas from toolIcon. The two pill shapes are drawn about
    // the centre (16,16), turned by -45 degrees, and the link variant adds a bar joining them.
    if (tool == QLatin1String("link") || tool == QLatin1String("unlink")) {
        p.setBrush(Qt::NoBrush);
        p.save();
        p.translate(16, 16);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-14, -4.5, 14, 9), 4.5, 4.5);
        p.drawRoundedRect(QRectF(1, -4.5, 14, 9), 4.5, 4.5);
        if (tool == QLatin1String("link"))
            p.drawLine(QPointF(-5, 0), QPointF(6, 0));
        // The rotation is undone here so the unlink slash below runs corner to corner in unrotated
        // coordinates.
        p.restore();
        if (tool == QLatin1String("unlink")) {
            p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(6, 6, 26, 26);
        }
    } else if (tool == QLatin1String("picture")) {
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 5, 26, 22), 2, 2);
        // The frame stays hollow, and only the hill path and the sun are filled.
        p.setBrush(kInk);
        QPainterPath hill;
        hill.moveTo(5, 25);
        hill.lineTo(13, 15);
        hill.lineTo(18, 21);
        hill.lineTo(22, 17);
        hill.lineTo(27, 25);
        hill.closeSubpath();
        p.drawPath(hill);
        p.drawEllipse(QPointF(22, 10.5), 2.5, 2.5);
    } else if (tool == QLatin1String("table")) {
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3, 5, 26, 22));
        // The inner grid uses a thinner pen than the 2.4-wide outline. Two horizontal and two
        // vertical lines split the 26x22 frame into 3x3 cells.
        p.setPen(QPen(kInk, 1.6));
        p.drawLine(3, 12, 29, 12);
        p.drawLine(3, 19.5, 29, 19.5);
        p.drawLine(12, 5, 12, 27);
        p.drawLine(20.5, 5, 20.5, 27);
    } else if (tool == QLatin1String("hr")) {
        // Two thin grey lines frame the thick ink rule drawn across the middle.
        p.setPen(QPen(QColor(0x8A, 0x94, 0x9E), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(6, 6, 26, 6);
        p.drawLine(6, 26, 26, 26);
        p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(3, 16, 29, 16);
    } else if (tool == QLatin1String("undo") || tool == QLatin1String("redo")) {
        // Redo mirrors the undo picture: translating by s and scaling x by -1 maps x to s - x. For
        // example, the arrowhead tip at x=3 lands at x=29. No restore is needed because toolIcon
        // ends the painter right after this call.
        if (tool == QLatin1String("redo")) {
            p.translate(s, 0);
            p.scale(-1, 1);
        }
        p.setBrush(Qt::NoBrush);
        QPainterPath curve;
        curve.moveTo(8, 13);
        curve.lineTo(20, 13);
        curve.cubicTo(30, 13, 30, 27, 20, 27);
        curve.lineTo(12, 27);
        p.drawPath(curve);
        QPainterPath head;
        head.moveTo(3, 13);
        head.lineTo(10, 7);
        head.lineTo(10, 19);
        head.closeSubpath();
        // The brush is set only after the curve is drawn, so the curve stays an open stroke and
        // only the head is filled.
        p.setBrush(kInk);
        p.drawPath(head);
    } else if (tool == QLatin1String("removeFormat")) {
        // A serif "T" crossed by a red X. A tool name that matches no branch draws nothing and
        // leaves the icon transparent.
        QFont f(QStringLiteral("DejaVu Serif"));
        f.setPixelSize(22);
        p.setFont(f);
        p.drawText(QRect(0, 0, 22, 26), Qt::AlignCenter, QStringLiteral("T"));
        p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(18, 18, 28, 28);
        p.drawLine(28, 18, 18, 28);
    }
}

// The tool pictures, drawn at twice their size for sharp edges on any screen.
QIcon toolIcon(const QString& tool, const QColor& accent = QColor())
{
    // Canvas edge of 32 pixels. Every coordinate in both drawing functions is given in this space.
    const int s = kIconSize * 2;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kInk, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Draws one horizontal stroke per span, starting at y=top and moving down by step. With the
    // defaults, four spans land at y=7, 13, 19 and 25.
    auto lines = [&](const QList<std::pair<int, int>>& spans, int top = 7, int step = 6) {
        int y = top;
        for (const auto& [x0, x1] : spans) {
            p.drawLine(x0, y, x1, y);
            y += step;
        }
    };
    // The letter is centred on the whole canvas, in a rectangle shifted up by one pixel.
    auto letter = [&](const QString& text, bool bold, bool italic, bool underline, bool strike) {
        QFont f(QStringLiteral("DejaVu Serif"));
        f.setPixelSize(24);
        f.setBold(bold);
        f.setItalic(italic);
        f.setUnderline(underline);
        f.setStrikeOut(strike);
        p.setFont(f);
        p.drawText(QRect(0, -1, s, s), Qt::AlignCenter, text);
    };
    if (tool == QLatin1String("bold")) {
        letter(QStringLiteral("B"), true, false, false, false);
    } else if (tool == QLatin1String("italic")) {
        letter(QStringLiteral("I"), false, true, false, false);
    } else if (tool == QLatin1String("underline")) {
        letter(QStringLiteral("U"), false, false, true, false);
    } else if (tool == QLatin1String("strikeThrough")) {
        letter(QStringLiteral("S"), false, false, false, true);
    } else if (tool == QLatin1String("foreColor") || tool == QLatin1String("hiliteColor")) {
        // The highlight variant first paints a grey rounded box behind the letter with no outline,
        // then restores the ink pen for the letter.
        if (tool == QLatin1String("hiliteColor")) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xE6, 0xEA, 0xEE));
            p.drawRoundedRect(QRectF(4, 2, 24, 20), 3, 3);
            p.setPen(pen);
        }
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(19);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(0, 0, s, 24), Qt::AlignCenter, QStringLiteral("A"));
        p.setPen(QPen(QColor(0x8A, 0x94, 0x9E), 1));
        // The stripe under the letter shows the current colour. An invalid accent, such as one
        // parsed from an unreadable colour string, falls back to black.
        p.setBrush(accent.isValid() ? accent : QColor(Qt::black));
        p.drawRect(QRectF(4, 24, 24, 6));
    } else if (tool == QLatin1String("insertUnorderedList") || tool == QLatin1String("insertOrderedList")) {
        const bool numbered = tool == QLatin1String("insertOrderedList");
        // Three rows at y=7, 16 and 25. Each starts with a number or a bullet in the 9-pixel left
        // column, then a line from x=12.
        for (int i = 0; i < 3; ++i) {
            const int y = 7 + i * 9;
            if (numbered) {
                QFont f(QStringLiteral("DejaVu Sans"));
                f.setPixelSize(10);
                f.setBold(true);
                p.setFont(f);
                p.drawText(QRect(0, y - 6, 9, 12), Qt::AlignCenter, QString::number(i + 1));
            } else {
                p.setBrush(kInk);
                p.drawEllipse(QPointF(4.5, y), 2, 2);
            }
            p.drawLine(12, y, 29, y);
        }
    } else if (tool == QLatin1String("indent") || tool == QLatin1String("outdent")) {
        // Rows at y=5, 12, 19 and 26. The middle two start at x=14, leaving room for the arrow at
        // x 3 to 9 and y 12 to 19. Indent points the arrow right and outdent points it left.
        lines({{3, 29}, {14, 29}, {14, 29}, {3, 29}}, 5, 7);
        QPainterPath arrow;
        if (tool == QLatin1String("indent")) {
            arrow.moveTo(3, 12);
            arrow.lineTo(9, 15.5);
            arrow.lineTo(3, 19);
        } else {
            arrow.moveTo(9, 12);
            arrow.lineTo(3, 15.5);
            arrow.lineTo(9, 19);
        }
        p.setBrush(kInk);
        p.drawPath(arrow);
    } else if (tool == QLatin1String("justifyLeft")) {
        lines({{3, 29}, {3, 20}, {3, 29}, {3, 20}});
    } else if (tool == QLatin1String("justifyCenter")) {
        lines({{3, 29}, {8, 24}, {3, 29}, {8, 24}});
    } else if (tool == QLatin1String("justifyRight")) {
        lines({{3, 29}, {12, 29}, {3, 29}, {12, 29}});
    } else {
        // Insert, undo and clear tools are drawn by drawObjectTool with the same painter and pen.
        drawObjectTool(p, tool, s);
    }
    p.end();
    // The ratio of 2 makes the 32-pixel pixmap count as 16 logical pixels.
    pm.setDevicePixelRatio(2.0);
    return QIcon(pm);
}

// "Insert link": the address, refused at once when it is no web or mail address.
class TLinkDialog : public TfrmDialogBase {
public:
    // OK and the Enter key both go through accept's check, while Cancel ends the dialog at once
    // with mrCancel.
    TLinkDialog(QWidget* parent, const QString& current) : TfrmDialogBase(parent)
    {
        setWindowTitle(QStringLiteral("插入链接"));
        setObjectName(QStringLiteral("frmInsertLink"));
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("链接地址："), rtlMain()));
        fAddress = new QLineEdit(rtlMain());
        fAddress->setObjectName(QStringLiteral("edtLinkAddress"));
        fAddress->setMinimumWidth(320);
        // With no current link, a default scheme prefix is pre-filled so the user types only the
        // rest.
        fAddress->setText(current.isEmpty() ? QStringLiteral("http://") : current);
        row->addWidget(fAddress, 1);
        MainLayout()->addLayout(row);
        fMessage = new QLabel(rtlMain());
        fMessage->setObjectName(QStringLiteral("lblMessage"));
        fMessage->setStyleSheet(QStringLiteral("QLabel{color:#D93A2F;}"));
        MainLayout()->addWidget(fMessage);
        QPushButton* ok = AddBottomButton(QStringLiteral("确定"), true);
        QPushButton* cancel = AddBottomButton(QStringLiteral("取消"));
        connect(ok, &QPushButton::clicked, this, [this] { accept(); });
        connect(fAddress, &QLineEdit::returnPressed, this, [this] { accept(); });
        connect(cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
        // Selecting all lets the first keystroke replace the pre-filled text.
        fAddress->setFocus();
        fAddress->selectAll();
    }
    // Returns the raw field text, not LinkAddressForNote's result.
    QString Address() const { return fAddress->text(); }

private:
    // An empty result from LinkAddressForNote counts as refused. The dialog then stays open with a
    // red message and the focus back in the field, so only an accepted address ends it with mrOk.
    void accept()
    {
        if (LinkAddressForNote(fAddress->text()).isEmpty()) {
            fMessage->setText(QStringLiteral("只能插入以 http、https 或 mailto 开头的链接地址。"));
            fAddress->setFocus();
            return;
        }
        SetModalResult(mrOk);
    }
    QLineEdit* fAddress = nullptr;
    QLabel* fMessage = nullptr;
};

// "Insert table": rows and columns.
class TTableDialog : public TfrmDialogBase {
public:
    // The spin boxes clamp their values, so Rows always lies in 1..50 and Columns in 1..20, with a
    // 3x3 default.
    explicit TTableDialog(QWidget* parent) : TfrmDialogBase(parent)
    {
        setWindowTitle(QStringLiteral("插入表格"));
        setObjectName(QStringLiteral("frmInsertTable"));
        auto* grid = new QGridLayout;
        fRows = new QSpinBox(rtlMain());
        fRows->setRange(1, 50);
        fRows->setValue(3);
        fColumns = new QSpinBox(rtlMain());
        fColumns->setRange(1, 20);
        fColumns->setValue(3);
        grid->addWidget(new QLabel(QStringLiteral("行数："), rtlMain()), 0, 0);
        grid->addWidget(fRows, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("列数："), rtlMain()), 1, 0);
        grid->addWidget(fColumns, 1, 1);
        MainLayout()->addLayout(grid);
        QPushButton* ok = AddBottomButton(QStringLiteral("确定"), true);
        QPushButton* cancel = AddBottomButton(QStringLiteral("取消"));
        connect(ok, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
        connect(cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    }
    int Rows() const { return fRows->value(); }
    int Columns() const { return fColumns->value(); }

private:
    QSpinBox* fRows = nullptr;
    QSpinBox* fColumns = nullptr;
};

// The tools in rows as wide as the bar: a narrow editor shows them in two
// or three rows rather than push its window wider.
class TFlowLayout : public QLayout {
public:
    explicit TFlowLayout(QWidget* parent) : QLayout(parent) {}
    // The layout owns its items, so it takes and deletes each one until takeAt returns null.
    ~TFlowLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { fItems.append(item); }
    int count() const override { return static_cast<int>(fItems.size()); }
    // QList::value returns nullptr for an index out of range, which is the answer QLayout expects
    // past the end.
    QLayoutItem* itemAt(int index) const override { return fItems.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        // An index out of range yields null rather than a failed take, which also ends the
        // destructor's loop.
        return index >= 0 && index < fItems.size() ? fItems.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Measures only: arrange runs on a zero-height rectangle with apply false, so no item moves.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // The hint is every item on one row: the widths plus one spacing each, the tallest height, and
    // the margins.
    QSize sizeHint() const override
    {
        int width = 0;
        int height = 0;
        for (QLayoutItem* item : fItems) {
            width += item->sizeHint().width() + spacing();
            height = std::max(height, item->sizeHint().height());
        }
        const QMargins m = contentsMargins();
        return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
    }
    // The largest single item plus the margins, so the layout may shrink down to one item per row.
    QSize minimumSize() const override
    {
        QSize size;
        for (QLayoutItem* item : fItems)
            size = size.expandedTo(item->minimumSize());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Walks the items left to right and starts a new row when the next item would pass the right
    // edge. A row's first item (line still 0) is never wrapped, so an item wider than the area
    // sits on a row of its own. Example: width 100 with margins 6 gives an area from x=6 to 93.
    // Items 24 wide with spacing 2 sit at x=6, 32 and 58. The next one, at 84, would end at 108
    // past 94, so it wraps to y=3+24+2=29. Two rows of 24-pixel items return 29+24+3=56.
    int arrange(const QRect& rect, bool apply) const
    {
        const QMargins m = contentsMargins();
        const QRect area = rect.marginsRemoved(m);
        int x = area.x();
        int y = area.y();
        int line = 0;
        for (QLayoutItem* item : fItems) {
            const QSize size = item->sizeHint();
            if (x + size.width() > area.right() + 1 && line > 0) {
                x = area.x();
                y += line + spacing();
                line = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + spacing();
            line = std::max(line, size.height());
        }
        // The height counts from rect's top, so the top margin comes in through y and the bottom
        // margin is added here.
        return y + line - rect.y() + m.bottom();
    }
    QList<QLayoutItem*> fItems;
};

// The names starting with @ are left as written and passed to AddStyleSheet. popupMode="1" is
// MenuButtonPopup, the mode the colour buttons use, and ToolSeparator matches the frames from
// addSeparator.
const char kToolBarStyle[] = R"(
#EditorToolBar { background: @brToolbar; border-bottom: 1px solid #D3DBE4; }
#EditorToolBar QToolButton { color: #33404D; background: transparent; border: 1px solid transparent; border-radius: 3px; padding: 1px; }
#EditorToolBar QToolButton:hover { background: @brListItemHover; border-color: @brListItemSelected; }
#EditorToolBar QToolButton:checked { background: @brListItemSelected; border-color: @brEditFocusBorder; }
#EditorToolBar QToolButton[popupMode="1"] { padding-right: 12px; }
#EditorToolBar QToolButton::menu-button { background: transparent; border: none; width: 11px; }
#EditorToolBar QToolButton::menu-button:hover { background: @brListItemSelected; border-radius: 3px; }
#EditorToolBar QToolButton::menu-arrow { image: url(@bmpCombo_Arrow); width: 7px; height: 5px; }
#EditorToolBar QComboBox { background: #FFFFFF; color: #33404D; border: 1px solid #C8D2DC; border-radius: 3px; padding: 1px 4px; }
#EditorToolBar QComboBox:disabled { background: #F4F6F8; color: #A0A8B0; }
#EditorToolBar QFrame#ToolSeparator { background: #C8D2DC; border: none; margin: 4px 3px; }
)";

} // namespace

TEditorToolBar::TEditorToolBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EditorToolBar"));
    // Without this attribute a plain QWidget does not paint its style-sheet background.
    setAttribute(Qt::WA_StyledBackground);
    DataModuleNote().AddStyleSheet(QStringLiteral("EditorToolBar"), QString::fromUtf8(kToolBarStyle));
    auto* row = new TFlowLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(2);
    // The height is fixed and then set from heightForWidth, here and on each resize.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Tools appear in the order they are added here.
    addButton(QStringLiteral("undo"), QStringLiteral("撤销 (Ctrl+Z)"));
    addButton(QStringLiteral("redo"), QStringLiteral("重做 (Ctrl+Shift+Z)"));
    addSeparator();

    // NoFocus keeps the caret and selection in the note while a list is used.
    auto combo = [this, row](const QString& name, const QString& tip, int width) {
        auto* c = new QComboBox(this);
        c->setObjectName(name);
        c->setToolTip(tip);
        c->setFocusPolicy(Qt::NoFocus);
        c->setFixedSize(width, 24);
        row->addWidget(c);
        return c;
    };
    fParagraph = combo(QStringLiteral("cmbParagraph"), QStringLiteral("段落样式"), 92);
    // Each entry's data is the block value sent with formatBlock and looked up again by findData
    // in UpdateState.
    for (const TParagraphKind& k : ParagraphKinds())
        fParagraph->addItem(k.Caption, k.Block);
    fFont = combo(QStringLiteral("cmbFontName"), QStringLiteral("字体"), 96);
    fFont->addItems(EditorFontNames());
    fSize = combo(QStringLiteral("cmbFontSize"), QStringLiteral("字号"), 52);
    // Each entry carries its pixel size as int data, which is what fontSize sends and UpdateState
    // matches.
    for (int px = kMinEditorFontSize; px <= kMaxEditorFontSize; ++px)
        fSize->addItem(QString::number(px), px);
    // activated fires only on user choice, not on the setCurrentIndex calls in UpdateState, so
    // syncing state does not re-apply formatting.
    connect(fParagraph, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (fEditor)
            fEditor->FormatSelection(QStringLiteral("formatBlock"), fParagraph->itemData(i));
        afterTool();
    });
    connect(fFont, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (fEditor)
            fEditor->FormatSelection(QStringLiteral("fontName"), fFont->itemText(i));
        afterTool();
    });
    connect(fSize, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (fEditor)
            fEditor->FormatSelection(QStringLiteral("fontSize"), fSize->itemData(i));
        afterTool();
    });
    addSeparator();

    addButton(QStringLiteral("bold"), QStringLiteral("加粗 (Ctrl+B)"), true);
    addButton(QStringLiteral("italic"), QStringLiteral("斜体 (Ctrl+I)"), true);
    addButton(QStringLiteral("underline"), QStringLiteral("下划线 (Ctrl+U)"), true);
    addButton(QStringLiteral("strikeThrough"), QStringLiteral("删除线"), true);
    addColorButton(QStringLiteral("foreColor"), QStringLiteral("文字颜色"), TextColorPalette());
    addColorButton(QStringLiteral("hiliteColor"), QStringLiteral("背景颜色"), HighlightColorPalette());
    addSeparator();
    addButton(QStringLiteral("insertUnorderedList"), QStringLiteral("项目符号列表"), true);
    addButton(QStringLiteral("insertOrderedList"), QStringLiteral("编号列表"), true);
    addButton(QStringLiteral("outdent"), QStringLiteral("减少缩进"));
    addButton(QStringLiteral("indent"), QStringLiteral("增加缩进"));
    addSeparator();
    addButton(QStringLiteral("justifyLeft"), QStringLiteral("左对齐"), true);
    addButton(QStringLiteral("justifyCenter"), QStringLiteral("居中"), true);
    addButton(QStringLiteral("justifyRight"), QStringLiteral("右对齐"), true);
    addSeparator();
    addButton(QStringLiteral("link"), QStringLiteral("插入链接 (Ctrl+K)"));
    addButton(QStringLiteral("unlink"), QStringLiteral("取消链接"));
    addButton(QStringLiteral("picture"), QStringLiteral("插入图片"));
    addButton(QStringLiteral("table"), QStringLiteral("插入表格"));
    addButton(QStringLiteral("hr"), QStringLiteral("插入水平线"));
    addSeparator();
    addButton(QStringLiteral("removeFormat"), QStringLiteral("清除格式"));

    // These are the default prompts. Trigger checks each callback before calling it, so an empty
    // one simply yields no answer.
    fPrompts.LinkAddress = [](QWidget* parent, const QString& current) {
        TLinkDialog dialog(parent, current);
        return dialog.ShowModal() == mrOk ? dialog.Address() : QString();
    };
    // The first chosen file is passed to RememberFileDialogChoice, and a cancel returns an empty
    // list without recording anything.
    fPrompts.PictureFiles = [](QWidget* parent) {
        const QStringList files =
            QFileDialog::getOpenFileNames(parent, QStringLiteral("插入图片"), FileDialogFolder(), PictureFileFilter());
        if (!files.isEmpty())
            RememberFileDialogChoice(files.first());
        return files;
    };
    // Cancelling returns false and leaves rows and columns untouched.
    fPrompts.TableSize = [](QWidget* parent, int& rows, int& columns) {
        TTableDialog dialog(parent);
        if (dialog.ShowModal() != mrOk)
            return false;
        rows = dialog.Rows();
        columns = dialog.Columns();
        return true;
    };
    // The first height is sized for the current width.
    setFixedHeight(layout()->heightForWidth(width()));
    // With no editor attached yet, this disables every control.
    UpdateState();
}

// Registers the button under its tool name in fButtons and in fButtonOrder. Its click runs Trigger
// with that name.
QToolButton* TEditorToolBar::addButton(const QString& tool, const QString& tip, bool checkable)
{
    auto* b = new QToolButton(this);
    b->setObjectName(QStringLiteral("btn_") + tool);
    b->setToolTip(tip);
    b->setIcon(toolIcon(tool));
    b->setIconSize(QSize(kIconSize, kIconSize));
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    b->setFixedHeight(24);
    b->setMinimumWidth(24);
    // The caret and the selection stay in the note while a tool is used.
    b->setFocusPolicy(Qt::NoFocus);
    layout()->addWidget(b);
    fButtons.insert(tool, b);
    fButtonOrder << tool;
    connect(b, &QToolButton::clicked, this, [this, tool] { Trigger(tool); });
    return b;
}

// A 7x24 frame styled as a line by the ToolSeparator rule.
void TEditorToolBar::addSeparator()
{
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("ToolSeparator"));
    line->setFixedSize(7, 24);
    layout()->addWidget(line);
}

// In MenuButtonPopup mode the button's main part applies the current colour through Trigger, and
// its arrow opens a palette grid. Swatches fill five columns, so swatch 7 sits at row 1, column 2.
QToolButton* TEditorToolBar::addColorButton(const QString& tool, const QString& tip, const QStringList& palette)
{
    QToolButton* b = addButton(tool, tip);
    b->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(b);
    menu->setObjectName(tool + QStringLiteral("Palette"));
    auto* grid = new QWidget(menu);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(3);
    for (int i = 0; i < palette.size(); ++i) {
        const QString color = palette.at(i);
        auto* swatch = new QToolButton(grid);
        // The object name drops the colour string's first character.
        swatch->setObjectName(QStringLiteral("swatch_") + color.mid(1));
        swatch->setToolTip(color);
        swatch->setFixedSize(18, 18);
        swatch->setFocusPolicy(Qt::NoFocus);
        swatch->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:1px solid #8A949E;border-radius:0;}"
                                             "QToolButton:hover{border:2px solid #33404D;}")
                                  .arg(color));
        // The menu is hidden first. The chosen colour is then stored, which redraws the button's
        // stripe, and applied at once through Trigger.
        connect(swatch, &QToolButton::clicked, this, [this, tool, color, menu] {
            menu->hide();
            if (tool == QLatin1String("foreColor"))
                SetTextColor(color);
            else
                SetHighlightColor(color);
            Trigger(tool);
        });
        layout->addWidget(swatch, i / 5, i % 5);
    }
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(grid);
    menu->addAction(action);
    b->setMenu(menu);
    // Draws the stripe in the stored colour as soon as the button exists.
    refreshColorIcons();
    return b;
}

// Only stores the colour and redraws the stripe. Applying it is left to Trigger.
void TEditorToolBar::SetTextColor(const QString& color)
{
    fTextColor = color;
    refreshColorIcons();
}

void TEditorToolBar::SetHighlightColor(const QString& color)
{
    fHighlightColor = color;
    refreshColorIcons();
}

// Each colour button's stripe is redrawn from the stored string.
void TEditorToolBar::refreshColorIcons()
{
    if (QToolButton* b = Button(QStringLiteral("foreColor")))
        b->setIcon(toolIcon(QStringLiteral("foreColor"), QColor(fTextColor)));
    if (QToolButton* b = Button(QStringLiteral("hiliteColor")))
        b->setIcon(toolIcon(QStringLiteral("hiliteColor"), QColor(fHighlightColor)));
}

void TEditorToolBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // As many rows as the width needs: the bar's height follows its width.
    const int needed = layout()->heightForWidth(width());
    // A height of 0 or the current height is skipped, which avoids a needless setFixedHeight on
    // every resize.
    if (needed > 0 && needed != height())
        setFixedHeight(needed);
}

// The old editor's connections are cut first, so its signals no longer reach this bar. Passing
// null detaches it, and UpdateState then disables everything.
void TEditorToolBar::SetEditor(TFrameEditor* editor)
{
    for (const QMetaObject::Connection& c : fEditorConnections)
        disconnect(c);
    fEditorConnections.clear();
    fEditor = editor;
    if (editor) {
        const auto update = [this] { UpdateState(); };
        // Four signals refresh the tool state. The editor's link request runs the same path as the
        // link button.
        fEditorConnections << connect(editor, &TFrameEditor::OnToolStateChanged, this, update)
                           << connect(editor, &TFrameEditor::OnNoteLoaded, this, update)
                           << connect(editor, &TFrameEditor::OnPageReady, this, update)
                           << connect(editor, &TFrameEditor::OnWBDocumentComplete, this, update)
                           << connect(editor, &TFrameEditor::OnLinkRequested, this,
                                      [this] { Trigger(QStringLiteral("link")); });
    }
    UpdateState();
}

void TEditorToolBar::UpdateState()
{
    // Every control needs an editor, a note that can be formatted, and no open prompt. When this
    // is false, flag is false and all check marks clear.
    const bool can = fEditor && fEditor->CanFormat() && !fPromptOpen;
    const QVariantMap state = fEditor ? fEditor->ToolState() : QVariantMap();
    auto flag = [&](const char* key) { return can && state.value(QString::fromLatin1(key)).toBool(); };
    for (auto it = fButtons.cbegin(); it != fButtons.cend(); ++it)
        it.value()->setEnabled(can);
    fParagraph->setEnabled(can);
    fFont->setEnabled(can);
    fSize->setEnabled(can);
    Button(QStringLiteral("undo"))->setEnabled(flag("canUndo"));
    Button(QStringLiteral("redo"))->setEnabled(flag("canRedo"));
    const QString link = state.value(QStringLiteral("link")).toString();
    // Unlink is enabled only while the state reports a non-empty link at the caret.
    Button(QStringLiteral("unlink"))->setEnabled(can && !link.isEmpty());
    for (const char* key : {"bold", "italic", "underline", "strikeThrough"})
        Button(QString::fromLatin1(key))->setChecked(flag(key));
    // The list and align values are read only when can is true, so the check marks clear whenever
    // the tools are disabled.
    const QString list = can ? state.value(QStringLiteral("list")).toString() : QString();
    Button(QStringLiteral("insertUnorderedList"))->setChecked(list == QLatin1String("ul"));
    Button(QStringLiteral("insertOrderedList"))->setChecked(list == QLatin1String("ol"));
    const QString align = can ? state.value(QStringLiteral("align")).toString() : QString();
    Button(QStringLiteral("justifyLeft"))->setChecked(align == QLatin1String("left"));
    Button(QStringLiteral("justifyCenter"))->setChecked(align == QLatin1String("center"));
    Button(QStringLiteral("justifyRight"))->setChecked(align == QLatin1String("right"));

    // The blockers keep the index changes below from emitting the combo boxes' change signals.
    const QSignalBlocker b1(fParagraph), b2(fFont), b3(fSize);
    // If the block value is not in the list, findData gives -1 and the box shows blank. With no
    // editor it shows the first entry.
    fParagraph->setCurrentIndex(can ? fParagraph->findData(state.value(QStringLiteral("block")).toString()) : 0);
    int font = -1;
    const QString fontName = state.value(QStringLiteral("fontName")).toString();
    // The match ignores case, and the last match wins. If none matches, font stays -1 and the box
    // is blank.
    for (int i = 0; i < fFont->count(); ++i) {
        if (fFont->itemText(i).compare(fontName, Qt::CaseInsensitive) == 0)
            font = i;
    }
    fFont->setCurrentIndex(can ? font : -1);
    fSize->setCurrentIndex(can ? fSize->findData(state.value(QStringLiteral("fontSize")).toInt()) : -1);
}

// The flag disables every control, and makes Trigger refuse new tools, while the modal dialog runs
// its own event loop. If ask throws, the flag is cleared and the state refreshed before the
// exception passes on.
bool TEditorToolBar::prompt(const std::function<void()>& ask)
{
    fPromptOpen = true;
    UpdateState();
    try {
        ask();
    } catch (...) {
        fPromptOpen = false;
        UpdateState();
        throw;
    }
    // On the normal path the state is not refreshed here. The caller's afterTool does it.
    fPromptOpen = false;
    // Checked again because events handled while the dialog was open can change fEditor or its
    // state.
    return fEditor && fEditor->CanFormat();
}

void TEditorToolBar::Trigger(const QString& tool)
{
    // Refused while a prompt is open, which also stops the link request signal from opening a
    // second dialog.
    if (!fEditor || !fEditor->CanFormat() || fPromptOpen)
        return;
    TFrameEditor* editor = fEditor;
    if (tool == QLatin1String("undo")) {
        editor->Undo();
        // After undo and redo, the editor is asked to report its tool state again.
        editor->RequestToolState();
    } else if (tool == QLatin1String("redo")) {
        editor->Redo();
        editor->RequestToolState();
    } else if (tool == QLatin1String("foreColor")) {
        editor->FormatSelection(tool, fTextColor);
    } else if (tool == QLatin1String("hiliteColor")) {
        editor->FormatSelection(tool, fHighlightColor);
    } else if (tool == QLatin1String("link")) {
        QString address;
        // The link at the caret pre-fills the dialog. The link is inserted only if the editor can
        // still format and the address is not empty, which a cancel always returns.
        const QString current = editor->ToolState().value(QStringLiteral("link")).toString();
        if (prompt([&] { address = fPrompts.LinkAddress ? fPrompts.LinkAddress(this, current) : QString(); })
            && !address.isEmpty())
            editor->InsertLink(address);
    } else if (tool == QLatin1String("unlink")) {
        editor->RemoveLink();
    } else if (tool == QLatin1String("picture")) {
        QStringList files;
        // An empty file list still counts as success, and insertPictures then does nothing.
        if (prompt([&] { files = fPrompts.PictureFiles ? fPrompts.PictureFiles(this) : QStringList(); }))
            insertPictures(files);
    } else if (tool == QLatin1String("table")) {
        int rows = 0;
        int columns = 0;
        bool ok = false;
        // Inserts only when the editor can still format and the dialog returned OK with its size.
        if (prompt([&] { ok = fPrompts.TableSize && fPrompts.TableSize(this, rows, columns); }) && ok)
            editor->InsertTable(rows, columns);
    } else if (tool == QLatin1String("hr")) {
        editor->InsertHorizontalLine();
    } else {
        // Every other tool name, such as bold, the lists, indent or the justify tools, is passed
        // to FormatSelection as the command with no value.
        editor->FormatSelection(tool);
    }
    // Reached on every path past the guard, so the state refreshes and focus returns even after a
    // cancelled prompt.
    afterTool();
}

// Files that pass IsInsertablePicture are inserted in the order given. Those that fail are
// gathered by file name only and reported together in one warning.
void TEditorToolBar::insertPictures(const QStringList& files)
{
    QStringList refused;
    for (const QString& f : files) {
        if (!IsInsertablePicture(f))
            refused << QFileInfo(f).fileName();
        else if (fEditor)
            fEditor->InsertPictureFile(f);
    }
    // Told while the tools wait, as for any question of theirs.
    if (!refused.isEmpty())
        prompt([&] { QMessageBox::warning(this, QStringLiteral("插入图片"), NotPictureMessage(refused)); });
}

void TEditorToolBar::afterTool()
{
    // The refresh also lifts the disabled state left by a closed prompt.
    UpdateState();
    // The keys typed next go into the note again.
    if (fEditor && fEditor->CanFormat())
        fEditor->SetFocus();
}

} // namespace qx
