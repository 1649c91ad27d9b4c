/*
 * Holds the client's look: named brushes and colour animations (looked up without regard to case),
 * pictures read from theme folders, and keyed style sheet fragments. When the whole sheet is
 * built, its @br… and @bmp… tokens become brush text and picture file paths. SetTheme resets the
 * brushes to the built-in ones, reads the pictures of the default theme and then of the chosen
 * theme, lets that theme's Schemas.ini override brushes and animations, then applies the sheet and
 * emits ThemeChanged. The same singleton records the order in which top-level windows were
 * activated. On the session's lock signal it hides every visible window, then shows them again in
 * that order once a user is signed in after the unlock.
 */
#include "datamodule.h"

#include "core/logging.h"
#include "core/paths.h"
#include "model/currentuser.h"
#include "model/settings.h"
#include "session/usersession.h"
#include "orderedini.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace qx {
namespace {

QString Lower(const QString& s) { return s.toLower(); }

// hex is RRGGBB or AARRGGBB text, read the way NormalizeThemeColor reads it.
TThemeBrush Solid(const char* hex)
{
    TThemeBrush b;
    b.Color = *NormalizeThemeColor(QString::fromLatin1(hex));
    return b;
}

// Two stops at 0 and 1. Color mirrors the top colour, which is what MainColor and any code reading
// Color get.
TThemeBrush Gradient(const char* top, const char* bottom)
{
    TThemeBrush b;
    b.Kind = TThemeBrushKind::Gradient;
    b.Stops = {{0.0, *NormalizeThemeColor(QString::fromLatin1(top))}, {1.0, *NormalizeThemeColor(QString::fromLatin1(bottom))}};
    b.Color = b.Stops.first().second;
    return b;
}

// The style sheet's own brushes: what windows look like before any theme, and
// what every theme starts from.
const QList<QPair<const char*, TThemeBrush>>& BuiltInBrushes()
{
    // Only the names in this table can be themed: loadSchemas skips any Schemas.ini section whose
    // brush name is not already here.
    static const QList<QPair<const char*, TThemeBrush>> brushes = {
        {"brWindowBackground", Solid("FFFFFF")},
        {"brWindowBorder", Solid("7F8FA4")},
        {"brCaption", Gradient("5B9BE0", "3A78C2")},
        {"brCaptionText", Solid("FFFFFF")},
        {"brCaptionButtonHover", Solid("33FFFFFF")},
        {"brCaptionButtonDown", Solid("55000000")},
        {"brCloseButtonHover", Solid("E0534A")},
        {"brClientBackground", Solid("F6F8FB")},
        {"brDialogBottom", Solid("EDF1F6")},
        {"brText", Solid("333333")},
        {"brHintText", Solid("9A9A9A")},
        {"brErrorText", Solid("D93025")},
        {"brLinkText", Solid("2F6FB8")},
        {"brButton", Gradient("FFFFFF", "E8EDF3")},
        {"brButtonHover", Gradient("F5F9FE", "D9E7F7")},
        {"brButtonDown", Solid("C7DAF0")},
        {"brButtonBorder", Solid("A7B5C6")},
        {"brDefaultButton", Gradient("5B9BE0", "3A78C2")},
        {"brDefaultButtonHover", Gradient("6AA8EA", "4685CF")},
        {"brDefaultButtonText", Solid("FFFFFF")},
        {"brEditBackground", Solid("FFFFFF")},
        {"brEditBorder", Solid("B7C3D0")},
        {"brEditFocusBorder", Solid("4A8BD6")},
        {"brSelection", Solid("CFE2F8")},
        {"brSelectionText", Solid("1A1A1A")},
        {"brListBackground", Solid("FFFFFF")},
        {"brListItemHover", Solid("EAF2FB")},
        {"brListItemSelected", Solid("CFE2F8")},
        {"brListItemText", Solid("333333")},
        {"brListItemSubText", Solid("8A8A8A")},
        {"brTreeBackground", Solid("EEF3F9")},
        {"brToolbar", Gradient("F7F9FC", "E4EAF1")},
        {"brStatusBar", Solid("E9EEF4")},
        {"brSplitter", Solid("D3DBE5")},
        {"brMenuBackground", Solid("FFFFFF")},
        {"brMenuBorder", Solid("A7B5C6")},
        {"brMenuItemHover", Solid("DCE9F8")},
        {"brHintBackground", Solid("FFFCEB")},
        {"brHintBorder", Solid("D8C78A")},
        {"brScrollBar", Solid("C3CDD9")},
        {"brTagBackground", Solid("4CF9E9B3")},
        {"brTagBorder", Solid("4C9E8654")},
        {"brTagText", Solid("666666")},
    };
    return brushes;
}

const QList<QPair<const char*, TThemeColorAnimation>>& BuiltInAnimations()
{
    // Each entry is a start and stop colour, the start being a transparent form of the same
    // colour; as with the brushes, only these paths can be changed by a theme.
    static const QList<QPair<const char*, TThemeColorAnimation>> animations = {
        {"CaptionButton.HoverAnimation", {QColor(255, 255, 255, 0), QColor(255, 255, 255, 0x33)}},
        {"ListItem.HoverAnimation", {QColor(0xEA, 0xF2, 0xFB, 0), QColor(0xEA, 0xF2, 0xFB)}},
    };
    return animations;
}

// The base rules every window shares.
const char* kBaseStyleSheet = R"QSS(
QWidget { color: @brText; }
QLabel { background: transparent; }
QLabel#vgcaption { color: @brCaptionText; font-size: 13px; font-weight: bold; }
QLabel#pavixbetalogo { background: transparent; }
QLabel[role="error"] { color: @brErrorText; }
QLabel[role="hint"] { color: @brHintText; }
QLabel[role="link"] { color: @brLinkText; }
QLabel[role="title"] { font-size: 14px; font-weight: bold; }
QWidget#rtlMain { background: @brWindowBackground; }
QWidget#rtlBottom { background: @brDialogBottom; border-top: 1px solid @brSplitter; }
QPushButton { background: @brButton; border: 1px solid @brButtonBorder; border-radius: 3px; padding: 4px 14px; min-width: 52px; min-height: 18px; color: @brText; }
QPushButton:hover { background: @brButtonHover; }
QPushButton:pressed { background: @brButtonDown; }
QPushButton:default { background: @brDefaultButton; color: @brDefaultButtonText; border-color: @brEditFocusBorder; }
QPushButton:default:hover { background: @brDefaultButtonHover; }
QPushButton:disabled { color: @brHintText; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox { background: @brEditBackground; border: 1px solid @brEditBorder; border-radius: 2px; padding: 3px 4px; selection-background-color: @brSelection; selection-color: @brSelectionText; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: @brEditFocusBorder; }
QSpinBox { padding-right: 18px; }
QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 16px; background: @brButton; border-left: 1px solid @brEditBorder; }
QSpinBox::up-button { subcontrol-position: top right; border-bottom: 1px solid @brEditBorder; border-top-right-radius: 2px; }
QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 2px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: @brButtonHover; }
QSpinBox::up-button:pressed, QSpinBox::down-button:pressed { background: @brButtonDown; }
QSpinBox::up-arrow { image: url(@bmpSpin_Up); width: 8px; height: 5px; }
QSpinBox::down-arrow { image: url(@bmpSpin_Down); width: 8px; height: 5px; }
QCheckBox, QRadioButton { background: transparent; spacing: 5px; }
QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid @brEditBorder; border-radius: 2px; background: @brEditBackground; }
QCheckBox::indicator:hover { border-color: @brEditFocusBorder; }
QCheckBox::indicator:checked { image: url(@bmpCheck_Mark); }
QRadioButton::indicator { width: 12px; height: 12px; border: 1px solid @brEditBorder; border-radius: 7px; background: @brEditBackground; }
QRadioButton::indicator:hover { border-color: @brEditFocusBorder; }
QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 @brEditFocusBorder, stop:0.45 @brEditFocusBorder, stop:0.55 @brEditBackground, stop:1 @brEditBackground); }
QMenu { background: @brMenuBackground; border: 1px solid @brMenuBorder; padding: 3px 0px; }
QMenu::item { padding: 4px 24px 4px 24px; background: transparent; }
QMenu::item:selected { background: @brMenuItemHover; color: @brText; }
QMenu::item:disabled { color: @brHintText; }
QMenu::separator { height: 1px; background: @brSplitter; margin: 3px 6px; }
QToolTip { background: @brHintBackground; border: 1px solid @brHintBorder; color: @brText; padding: 2px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }
QScrollBar::handle:vertical { background: @brScrollBar; min-height: 24px; border-radius: 4px; margin: 1px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px; }
QScrollBar::handle:horizontal { background: @brScrollBar; min-width: 24px; border-radius: 4px; margin: 1px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QLabel#btnTagStyle { background: @brTagBackground; border: 1px solid @brTagBorder; border-radius: 8px; color: @brTagText; padding: 0px; }
QFrame#tagTextBox { background: @brEditBackground; border: 1px solid @brEditBorder; border-radius: 2px; }
QFrame#tagTextBox QLineEdit#content { border: none; background: transparent; padding: 0px; }
QListView, QTreeView { background: @brListBackground; border: none; selection-background-color: @brListItemSelected; selection-color: @brSelectionText; }
)QSS";

// Alpha is written as an integer from 0 to 255. For example, QColor(255, 255, 255, 0x33) gives
// "rgba(255, 255, 255, 51)".
QString ColorText(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// An SVG is drawn at its own default size onto a transparent image. An invalid SVG, one with no
// size, or a file that cannot be loaded gives a null pixmap, which every caller here treats as a
// failed read.
QPixmap ReadPicture(const QString& file)
{
    if (file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer svg(file);
        if (!svg.isValid())
            return {};
        QSize size = svg.defaultSize();
        if (size.isEmpty())
            return {};
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        svg.render(&p);
        p.end();
        return QPixmap::fromImage(image);
    }
    QImage image;
    if (!image.load(file))
        return {};
    return QPixmap::fromImage(image);
}

} // namespace

// Strips '#', spaces and tabs. Text shorter than 8 characters gets an opaque "FF" alpha in front,
// and anything that is not then exactly 8 characters fails. For example, "#7F8FA4" becomes
// "FF7F8FA4", an opaque colour, while empty text becomes "FF" and fails.
std::optional<QColor> NormalizeThemeColor(const QString& text)
{
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    digits.remove(QLatin1Char(' '));
    digits.remove(QLatin1Char('\t'));
    if (digits.size() < 8)
        digits.prepend(QStringLiteral("FF"));
    if (digits.size() != 8)
        return std::nullopt;
    bool ok = false;
    const uint argb = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // Turns down any text whose 8 characters are not all hexadecimal digits, whatever toUInt
    // accepted.
    for (QChar c : digits) {
        if (!isxdigit(c.toLatin1()) || c.unicode() > 127)
            return std::nullopt;
    }
    return QColor::fromRgba(argb);
}

// The gradient runs from the top to the bottom of the given rect, so one brush stretches over
// whatever area it fills. A bitmap brush without a picture falls back to Color.
QBrush TThemeBrush::ToBrush(const QRectF& rect) const
{
    switch (Kind) {
    case TThemeBrushKind::Gradient: {
        QLinearGradient g(rect.topLeft(), rect.bottomLeft());
        g.setStops(Stops);
        return QBrush(g);
    }
    case TThemeBrushKind::Bitmap:
        if (!Bitmap.isNull())
            return QBrush(Bitmap);
        return QBrush(Color);
    case TThemeBrushKind::Solid:
        break;
    }
    return QBrush(Color);
}

// A bitmap's colour is its average, taken by smooth scaling to a single pixel; a gradient's colour
// is its first stop.
QColor TThemeBrush::MainColor() const
{
    if (Kind == TThemeBrushKind::Gradient && !Stops.isEmpty())
        return Stops.first().second;
    if (Kind == TThemeBrushKind::Bitmap && !Bitmap.isNull())
        return QColor::fromRgba(Bitmap.toImage().scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixel(0, 0));
    return Color;
}

// For example, the built-in brCaption gives "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0
// rgba(91, 155, 224, 255), stop:1 rgba(58, 120, 194, 255))". A bitmap cannot be written into the
// sheet, so it becomes its average colour.
QString TThemeBrush::ToStyleSheet() const
{
    if (Kind == TThemeBrushKind::Gradient && !Stops.isEmpty()) {
        QString s = QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1");
        for (const QGradientStop& stop : Stops)
            s += QStringLiteral(", stop:%1 %2").arg(stop.first).arg(ColorText(stop.second));
        return s + QLatin1Char(')');
    }
    return ColorText(MainColor());
}

TDataModuleNote::TDataModuleNote(QObject* parent) : QObject(parent)
{
    // The built-in brushes must be in place before any sheet is expanded.
    resetToBuiltIn();
    // fTheme is still empty, so AddStyleSheet only stores the base rules; nothing reaches the
    // application until a theme is set.
    AddStyleSheet(QStringLiteral("base"), QString::fromUtf8(kBaseStyleSheet));
    // An installation branded for a partner carries its own caption logo.
    ApplyBrandingLogo();
    // No window system tells the order its windows are stacked in; the order
    // they were last active in is what a lock must give back.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, &TDataModuleNote::noteActivated);
}

// Maps the focus window back to its top-level widget and moves that widget to the end of the list,
// dropping dead pointers on the way. The list therefore holds each window once, least recently
// active first.
void TDataModuleNote::noteActivated(QWindow* window)
{
    if (!window)
        return;
    QWidget* active = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window)
            active = w;
    if (!active)
        return;
    fActivationOrder.removeIf([active](const QPointer<QWidget>& w) { return !w || w == active; });
    fActivationOrder.append(active);
}

TDataModuleNote::~TDataModuleNote()
{
    // Removes the lock handler from the session, if one is connected.
    ConnectSession(nullptr);
}

// The old handler is removed only while its session is still the current one; otherwise the id is
// simply forgotten. The new handler passes the lock state, and whether a user is signed in, to
// DoLockStatusChanged.
void TDataModuleNote::ConnectSession(TUserSession* session)
{
    if (fSession && fSession == CurrentUserSession())
        fSession->OnLockStatusChanged().Remove(fLockHandler);
    fSession = session;
    fLockHandler = 0;
    if (!session)
        return;
    fLockHandler = session->OnLockStatusChanged().Add([this](void*) {
        if (fSession)
            DoLockStatusChanged(fSession->IsLocked(), CurrentUser() != nullptr);
    });
}

// Built on first use and parented to the application object, so it is deleted with it. Because the
// QPointer goes null when it is destroyed, a later call builds a fresh one.
TDataModuleNote& TDataModuleNote::Instance()
{
    static QPointer<TDataModuleNote> instance;
    if (!instance)
        instance = new TDataModuleNote(QCoreApplication::instance());
    return *instance;
}

TDataModuleNote& DataModuleNote()
{
    return TDataModuleNote::Instance();
}

// Keys are lowercased so that lookups ignore case. Pictures are not reset here, so a picture from
// an earlier theme stays until a new file of the same name replaces it.
void TDataModuleNote::resetToBuiltIn()
{
    fBrushes.clear();
    for (const auto& [name, brush] : BuiltInBrushes())
        fBrushes.insert(Lower(QString::fromLatin1(name)), brush);
    fAnimations.clear();
    for (const auto& [name, animation] : BuiltInAnimations())
        fAnimations.insert(Lower(QString::fromLatin1(name)), animation);
}

void TDataModuleNote::SetThemesFolder(const QString& folder)
{
    fThemesFolder = folder;
    // The trailing '/' lets SetTheme append "default/Images/" and similar paths directly.
    if (!fThemesFolder.isEmpty() && !fThemesFolder.endsWith(QLatin1Char('/')))
        fThemesFolder += QLatin1Char('/');
}

QString TDataModuleNote::ThemesFolder() const
{
    return fThemesFolder.isEmpty() ? GetThemesFolder() : fThemesFolder;
}

// A subfolder counts as a theme when it holds a Schemas.ini file or an Images folder; the names
// are sorted.
QStringList TDataModuleNote::ThemeNames() const
{
    QStringList names;
    const QString folder = ThemesFolder();
    if (folder.isEmpty())
        return names;
    for (const QFileInfo& dir : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = dir.absoluteFilePath();
        if (QFileInfo(path + QStringLiteral("/Schemas.ini")).isFile() || QFileInfo(path + QStringLiteral("/Images")).isDir())
            names.append(dir.fileName());
    }
    return names;
}

// Unlike brushes, picture names are case-sensitive.
QPixmap TDataModuleNote::Picture(const QString& name) const
{
    return fPictures.value(name);
}

bool TDataModuleNote::HasPicture(const QString& name) const
{
    return fPictures.contains(name);
}

QString TDataModuleNote::PictureFile(const QString& name) const
{
    return fPictureFiles.value(name);
}

// The picture then has no file, so a @bmp token naming it expands to an empty path in the sheet.
void TDataModuleNote::SetPicture(const QString& name, const QPixmap& picture)
{
    fPictures.insert(name, picture);
    fPictureFiles.remove(name);
}

bool TDataModuleNote::HasBrush(const QString& name) const
{
    return fBrushes.contains(Lower(name));
}

// An unknown name gives a transparent solid brush, whose sheet text is "rgba(0, 0, 0, 0)".
TThemeBrush TDataModuleNote::Brush(const QString& name) const
{
    const auto it = fBrushes.constFind(Lower(name));
    if (it != fBrushes.constEnd())
        return *it;
    TThemeBrush none;
    none.Color = Qt::transparent;
    return none;
}

bool TDataModuleNote::HasColorAnimation(const QString& path) const
{
    return fAnimations.contains(Lower(path));
}

TThemeColorAnimation TDataModuleNote::ColorAnimation(const QString& path) const
{
    return fAnimations.value(Lower(path));
}

// Fragments keep the order in which they were first added, and a known key is replaced in place.
// Identical rules return early without styling every window again. Only the singleton pushes
// sheets to the application.
void TDataModuleNote::AddStyleSheet(const QString& key, const QString& rules)
{
    bool found = false;
    for (auto& kv : fStyleSheets) {
        if (kv.first == key) {
            if (kv.second == rules)
                return;
            kv.second = rules;
            found = true;
            break;
        }
    }
    if (!found)
        fStyleSheets.append({key, rules});
    // Rules added once a theme is on show at once.
    if (!fTheme.isEmpty() && this == &Instance())
        ApplyStyleSheet();
}

// Fragments are joined in order, then each token is replaced: @bmpX becomes that picture's file
// path, and @brX becomes the brush's sheet text. For example, "@brText" becomes "rgba(51, 51, 51,
// 255)". The token stops at the first character that is not a letter, digit or '_', so
// "url(@bmpSpin_Up)" keeps its ')'. An unknown @bmp token expands to nothing, and an unknown @br
// token to transparent.
QString TDataModuleNote::StyleSheet() const
{
    static const QRegularExpression token(QStringLiteral("@((?:br|bmp)[A-Za-z0-9_]+)"));
    QString sheet;
    for (const auto& kv : fStyleSheets) {
        sheet += kv.second;
        sheet += QLatin1Char('\n');
    }
    QString out;
    out.reserve(sheet.size() * 2);
    qsizetype last = 0;
    for (auto it = token.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(sheet).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (name.startsWith(QLatin1String("bmp")))
            out += PictureFile(name);
        else
            out += Brush(name).ToStyleSheet();
        last = m.capturedEnd();
    }
    out += QStringView(sheet).mid(last);
    return out;
}

void TDataModuleNote::ApplyStyleSheet()
{
    // Without a widget application, for example in a core-only process, nothing is applied.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // The font goes on the application, not in the sheet, so a window that
    // sets a font of its own keeps it.
    QFont font = QApplication::font();
    // The font is set only when its pixel size or first family differs, for the same reason the
    // sheet below is compared first.
    if (font.pixelSize() != 12 || !font.families().startsWith(QStringLiteral("WenQuanYi Micro Hei"))) {
        font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
        font.setPixelSize(12);
        QApplication::setFont(font);
    }
    // The same sheet again would style every widget anew for nothing.
    const QString sheet = StyleSheet();
    if (sheet != app->styleSheet())
        app->setStyleSheet(sheet);
}

void TDataModuleNote::loadPictures(const QStringList& folders)
{
    // Each name's files, the folders' order kept: only the one that wins is
    // read (the start-up waits for every picture read here).
    QHash<QString, QStringList> files;
    QStringList names;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.png"), QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
            // The name is "bmp" plus the file name without its last suffix, so "Spin_Up.svg"
            // answers the sheet's @bmpSpin_Up.
            const QString name = QStringLiteral("bmp") + file.completeBaseName();
            QStringList& candidates = files[name];
            if (candidates.isEmpty())
                names.append(name);
            // Prepending puts later folders first. With default/Images/x.png and
            // blue/Images/x.png, blue's file is tried first, and default's only when blue's cannot
            // be read.
            candidates.prepend(file.absoluteFilePath());
        }
    }
    for (const QString& name : names) {
        for (const QString& file : files.value(name)) {
            const QPixmap picture = ReadPicture(file);
            if (!picture.isNull()) {
                fPictures.insert(name, picture);
                fPictureFiles.insert(name, file);
                break;
            }
            // One bad file must not leave the client without its look: the
            // picture it would have replaced stays.
            AppLogFormat(LogLevel::Warn, QStringLiteral("Theme picture [%s] could not be read; the previous %s is kept."), file,
                         name);
        }
    }
}

// A section whose name holds a dot names an animation path; any other section names a brush.
// Unknown names are skipped. For a brush, Color wins over Color1…, which wins over Graphic. A
// colour that does not parse is logged and leaves the value as it was.
void TDataModuleNote::loadSchemas(const QString& fileName, const QString& imagesFolder)
{
    const QList<TOrderedIniSection> sections = ReadOrderedIniFile(fileName);
    auto color = [&](const TOrderedIniSection& section, const QString& key) -> std::optional<QColor> {
        const QString text = section.Value(key);
        std::optional<QColor> c = NormalizeThemeColor(text);
        if (!c)
            AppLogFormat(LogLevel::Warn, QStringLiteral("Theme colour [%s] of %s.%s is not a hexadecimal colour; skipped."),
                         text, section.Name, key);
        return c;
    };
    for (const TOrderedIniSection& section : sections) {
        if (section.Name.contains(QLatin1Char('.'))) {
            auto it = fAnimations.find(Lower(section.Name));
            if (it == fAnimations.end())
                continue;
            if (section.Has(QStringLiteral("StartValue"))) {
                if (auto c = color(section, QStringLiteral("StartValue")))
                    it->StartValue = *c;
            }
            if (section.Has(QStringLiteral("StopValue"))) {
                if (auto c = color(section, QStringLiteral("StopValue")))
                    it->StopValue = *c;
            }
            continue;
        }
        auto it = fBrushes.find(Lower(section.Name));
        if (it == fBrushes.end())
            continue;
        TThemeBrush& brush = *it;
        if (section.Has(QStringLiteral("Color"))) {
            if (auto c = color(section, QStringLiteral("Color"))) {
                brush.Kind = TThemeBrushKind::Solid;
                brush.Color = *c;
            }
        } else if (section.Has(QStringLiteral("Color1"))) {
            static const QRegularExpression point(QStringLiteral("^color([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
            // A gradient builds on its current stops; a solid or bitmap brush starts from none.
            QGradientStops stops = brush.Kind == TThemeBrushKind::Gradient ? brush.Stops : QGradientStops{};
            bool respread = false;
            for (const auto& kv : section.Values) {
                const QRegularExpressionMatch m = point.match(kv.first);
                if (!m.hasMatch())
                    continue;
                const int n = m.captured(1).toInt();
                // Stop numbers run from 1 to 64, which caps a gradient at 64 stops.
                if (n < 1 || n > 64)
                    continue;
                const std::optional<QColor> c = color(section, kv.first);
                if (!c)
                    continue;
                // For example, on the built-in two-stop brCaption, Color1 only recolours stop 1.
                // Color3 appends a third stop copying the last colour and then recolours it, and
                // respreading moves the stops to 0, 0.5 and 1.
                while (stops.size() < n) {
                    stops.append({1.0, stops.isEmpty() ? *c : stops.last().second});
                    respread = true;
                }
                stops[n - 1].second = *c;
            }
            // A single stop is doubled, so a solid brush given only Color1 becomes an even
            // gradient from 0 to 1.
            if (stops.size() == 1)
                stops.append({1.0, stops.first().second});
            if (respread) {
                for (qsizetype i = 0; i < stops.size(); ++i)
                    stops[i].first = stops.size() > 1 ? double(i) / double(stops.size() - 1) : 0.0;
            }
            if (!stops.isEmpty()) {
                brush.Kind = TThemeBrushKind::Gradient;
                brush.Stops = stops;
                brush.Color = stops.first().second;
            }
        } else if (section.Has(QStringLiteral("Graphic"))) {
            // The file name is relative to the theme's Images folder. A missing file is ignored
            // without a log entry; an unreadable one is logged and the brush keeps its look.
            const QString file = imagesFolder + section.Value(QStringLiteral("Graphic"));
            if (QFileInfo::exists(file)) {
                const QPixmap picture = ReadPicture(file);
                if (picture.isNull()) {
                    AppLogFormat(LogLevel::Warn, QStringLiteral("Theme picture [%s] could not be read; %s keeps its brush."),
                                 file, section.Name);
                } else {
                    brush.Kind = TThemeBrushKind::Bitmap;
                    brush.Bitmap = picture;
                }
            }
        }
    }
}

void TDataModuleNote::SetTheme(const QString& value)
{
    // Setting the current theme again does nothing, so files changed on disk are not read again.
    if (value == fTheme)
        return;
    QElapsedTimer timer;
    timer.start();
    resetToBuiltIn();
    const QString folder = ThemesFolder();
    if (!folder.isEmpty()) {
        // Default pictures are read first, and the chosen theme's pictures override them. Only the
        // chosen theme's Schemas.ini is read. Without a themes folder only the built-in brushes
        // remain.
        QStringList pictures{folder + QStringLiteral("default/Images/")};
        if (value != QLatin1String("default"))
            pictures.append(folder + value + QStringLiteral("/Images/"));
        loadPictures(pictures);
        loadSchemas(folder + value + QStringLiteral("/Schemas.ini"), folder + value + QStringLiteral("/Images/"));
    }
    const qint64 loadMs = timer.restart();

    // The setting is stored before the sheet is applied, so a failure below still leaves the
    // choice saved.
    SystemSettings().Theme = value;
    fTheme = value;
    try {
        ApplyStyleSheet();
        Q_EMIT ThemeChanged();
    } catch (...) {
        // Re-styling is cosmetic: a window that fails to take the new look
        // must not stop the client (it keeps the previous one).
    }
    const qint64 applyMs = timer.elapsed();
    AppLogFormat(LogLevel::Debug, QStringLiteral("ChangeTheme %d ms (LoadFromFile: %d ms, UpdateScenes: %d ms)."),
                 loadMs + applyMs, loadMs, applyMs);
}

void TDataModuleNote::ApplyBrandingLogo()
{
    // The logo is stored as "captiontext", without the "bmp" prefix, so no sheet token reaches it
    // and no theme picture name can overwrite it.
    const QString file = GetCustomFolder() + QStringLiteral("logo_2.png");
    if (!QFileInfo::exists(file))
        return;
    const QPixmap logo = ReadPicture(file);
    if (logo.isNull()) {
        AppLogFormat(LogLevel::Warn, QStringLiteral("Branding logo [%s] could not be read."), file);
        return;
    }
    fPictures.insert(QStringLiteral("captiontext"), logo);
    fPictureFiles.insert(QStringLiteral("captiontext"), file);
    Q_EMIT ThemeChanged();
}

void TDataModuleNote::DoLockStatusChanged(bool locked, bool userSignedIn)
{
    // fTrayIconPicture gets 1 on lock and 0 on unlock.
    if (locked) {
        if (fTrayIconPicture)
            fTrayIconPicture(1);
        // Menus and pop-ups close: they are not brought back.
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            // If closing did not remove the pop-up, the loop stops rather than spin on it.
            if (QApplication::activePopupWidget() == popup)
                break;
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowType() == Qt::Popup)
                w->close();
        // Every other window goes off the screen, not just down to the task
        // bar: a minimized note window or sticky note would show its note
        // again with one click, without the password. Hidden, a window keeps
        // what was typed into it, and comes back as it was after the unlock.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Desktop)
                continue;
            // The list is appended to, not replaced, and it is cleared only by a signed-in unlock.
            fHiddenByLock.append(w);
        }
        // Shown again in this order, each over the ones before: a window
        // never active first, the one active last on top.
        const auto rank = [this](const QPointer<QWidget>& w) { return fActivationOrder.indexOf(w); };
        // A window never activated ranks -1 and so sorts first. For example, with activation order
        // [A, B] and hidden windows [B, C, A], the ranks are 1, -1, 0 and the order becomes [C, A,
        // B]. B is shown last and lands on top.
        std::stable_sort(fHiddenByLock.begin(), fHiddenByLock.end(),
                         [&rank](const QPointer<QWidget>& a, const QPointer<QWidget>& b) { return rank(a) < rank(b); });
        for (const QPointer<QWidget>& w : fHiddenByLock)
            w->hide();
        return;
    }
    // Unlocked without a signed-in user, the windows stay hidden and the list is kept for a later
    // unlock.
    if (!userSignedIn)
        return;
    const QList<QPointer<QWidget>> windows = std::exchange(fHiddenByLock, {});
    // A window shown again on the way (the main window the unlock asked
    // for) takes its place in the order too.
    QWidget* top = nullptr;
    for (const QPointer<QWidget>& w : windows) {
        if (!w)
            continue;
        if (w->isHidden())
            w->show();
        // Raising each window in turn rebuilds the stacking, and the last one raised also takes
        // activation.
        w->raise();
        top = w;
    }
    if (top)
        top->activateWindow();
    if (fTrayIconPicture)
        fTrayIconPicture(0);
}

} // namespace qx
