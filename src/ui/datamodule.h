#pragma once

// The one place every window takes its look from: the style sheet, the named
// pictures, the named brushes and colours, and the colour theme that can be
// switched while windows are open.

#include <QBrush>
#include <QColor>
#include <QGradientStops>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QWindow;

namespace qx {

class TUserSession;

// "#" and blanks removed; fewer than 8 digits get "FF" (opaque) in front; 8
// digits are alpha, red, green, blue. Anything that is not 6 or 8 hexadecimal
// digits then is no colour (nullopt).
std::optional<QColor> NormalizeThemeColor(const QString& text);

enum class TThemeBrushKind { Solid, Gradient, Bitmap };

// A named brush of the style sheet.
struct TThemeBrush {
    TThemeBrushKind Kind = TThemeBrushKind::Solid;
    QColor Color;          // solid
    QGradientStops Stops;  // gradient, top to bottom
    QPixmap Bitmap;        // bitmap (tiled)

    // The brush for painting a rectangle (a gradient spans it from top to bottom).
    QBrush ToBrush(const QRectF& rect) const;
    // The colour that best stands for the brush (the solid colour, the first
    // gradient point, the picture's mean colour).
    QColor MainColor() const;
    // The brush as a style sheet value ("rgba(...)" or "qlineargradient(...)").
    QString ToStyleSheet() const;
};

// The two colours of a colour animation (hover and press effects).
struct TThemeColorAnimation {
    QColor StartValue;
    QColor StopValue;
};

class TDataModuleNote : public QObject {
    Q_OBJECT
public:
    explicit TDataModuleNote(QObject* parent = nullptr);
    ~TDataModuleNote() override;

    // The process-wide module; made on first use.
    static TDataModuleNote& Instance();

    // The theme applied; empty before the first. Setting the theme already
    // applied does nothing. A theme picture that cannot be read keeps the
    // previous picture (logged); colours that are not hexadecimal are skipped
    // (logged). Stores the name in the machine-wide settings (MainForm.Theme).
    const QString& Theme() const { return fTheme; }
    void SetTheme(const QString& value);

    // The folder that holds the theme folders; empty means the program's
    // own (GetThemesFolder). Tests point it at a folder of their own.
    void SetThemesFolder(const QString& folder);
    QString ThemesFolder() const;
    // The themes that can be chosen: the folders of the themes folder that
    // hold pictures or a Schemas.ini, by name.
    QStringList ThemeNames() const;

    // Pictures by their style name ("bmp" + the file name without extension).
    // A missing one is a null pixmap.
    QPixmap Picture(const QString& name) const;
    bool HasPicture(const QString& name) const;
    // The file the picture was read from (empty for pictures made in code).
    QString PictureFile(const QString& name) const;
    void SetPicture(const QString& name, const QPixmap& picture);

    // Brushes by name; an unknown name gives a transparent solid brush.
    bool HasBrush(const QString& name) const;
    TThemeBrush Brush(const QString& name) const;
    QColor Color(const QString& name) const { return Brush(name).MainColor(); }
    bool HasColorAnimation(const QString& path) const;
    TThemeColorAnimation ColorAnimation(const QString& path) const;

    // Adds the rules of one window kind to the style sheet (each key once; a
    // second call with the same key replaces the rules). "@brName" in a rule
    // stands for the brush's value, "@bmpName" for the picture's file. Once a
    // theme is applied, the process-wide module puts the new sheet on at once.
    void AddStyleSheet(const QString& key, const QString& rules);
    // The whole sheet with brushes and pictures put in.
    QString StyleSheet() const;
    // Puts the style sheet on the application (every window is re-styled).
    void ApplyStyleSheet();

    // When the custom folder holds "logo_2.png", it becomes the caption logo
    // ("captiontext").
    void ApplyBrandingLogo();

    // The lock reaction of the client: locked closes the pop-ups, hides
    // every visible window and the tray shows picture 1; unlocked (with a
    // user signed in) shows those windows again, one over the other in the
    // order they were last active, the last active one on top and active,
    // and the tray shows picture 0.
    void DoLockStatusChanged(bool locked, bool userSignedIn);
    // Follows the session's lock from now on (null stops following). The
    // shell calls it once it has made the module and the session.
    void ConnectSession(TUserSession* session);
    // The tray icon's owner fills this in (the picture index to show).
    void SetTrayIconPictureHandler(std::function<void(int)> handler) { fTrayIconPicture = std::move(handler); }

Q_SIGNALS:
    // After a theme was applied: windows that paint themselves repaint.
    void ThemeChanged();

private:
    // The pictures of the folders, a later folder's picture of a name over
    // an earlier one's.
    void loadPictures(const QStringList& folders);
    void loadSchemas(const QString& fileName, const QString& imagesFolder);
    void resetToBuiltIn();

    QString fTheme;
    QString fThemesFolder;
    QHash<QString, QPixmap> fPictures;
    QHash<QString, QString> fPictureFiles;
    QHash<QString, TThemeBrush> fBrushes;          // keys lower case
    QHash<QString, TThemeColorAnimation> fAnimations; // keys lower case
    QList<QPair<QString, QString>> fStyleSheets;
    std::function<void(int)> fTrayIconPicture;
    QList<QPointer<QWidget>> fHiddenByLock;
    // The windows in the order they were last active, the latest last.
    QList<QPointer<QWidget>> fActivationOrder;
    void noteActivated(QWindow* window);
    TUserSession* fSession = nullptr;
    std::uint64_t fLockHandler = 0;
};

// TDataModuleNote::Instance()
TDataModuleNote& DataModuleNote();

} // namespace qx
