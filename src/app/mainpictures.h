#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

namespace qx {

// The main window's pictures by their theme name ("bmpSync"); a null
// picture when the theme has none.
QPixmap MainPicture(const QString& name);
void SetMainPictureProvider(std::function<QPixmap(const QString&)> provider);

} // namespace qx
