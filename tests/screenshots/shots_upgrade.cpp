// The wait window of the start-up while the previous version's data is
// converted.
#include "screenshots.h"

#include "ui/blockinghintform.h"
#include "ui/datamodule.h"

using namespace qx;

namespace {

qxshots::Shot upgradeHint("app-hint-upgrade", [](qxshots::Context& c) {
    for (const char* theme : {"Blue", "default"}) {
        DataModuleNote().SetTheme(QString::fromLatin1(theme));
        TfrmBlockingHint hint;
        hint.SetvgCaption(QStringLiteral("提示"));
        hint.SetMessage(QStringLiteral("正在升级您的本地数据，该操作可能需要几分钟的时间，请稍等..."));
        hint.show();
        c.save(QStringLiteral("app-hint-upgrade-") + QString::fromLatin1(theme).toLower(), &hint);
        hint.SetCanClose(true);
    }
});

} // namespace
