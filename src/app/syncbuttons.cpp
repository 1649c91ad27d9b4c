/*
 * Ties each registered sync button to a `TSyncAnimation` and a `TSyncButtonIcon`, both owned by
 * the button. The animation writes frames into the icon's `Bitmap` property, and the icon forwards
 * each frame to the button. `Show` moves every button between turning and a resting picture, and
 * stores the view it was given. `ApplyPictures` later uses that stored view to redraw the buttons
 * with the current theme's pictures.
 */
#include "app/syncbuttons.h"

#include "app/mainpictures.h"
#include "app/syncbuttonicon.h"
#include "ui/syncanimation.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>

namespace qx {

// A null button is ignored, so no entry is created.
void TSyncButtonAnimations::Add(QAbstractButton* button, QLabel* image)
{
    if (!button)
        return;
    // The animation lives with the button; it turns the button's icon.
    auto* icon = new TSyncButtonIcon(button);
    auto* animation = new TSyncAnimation(button);
    animation->SetTarget(icon);
    animation->SetPropertyName(QStringLiteral("Bitmap"));
    animation->SetAnimationBitmap(MainPicture(QStringLiteral("bmpSync_Animation")));
    animation->SetAnimationCount(16);
    // The entry keeps the button and the label through guarded pointers. The animation is reached
    // through a plain pointer.
    fEntries.push_back(Entry{button, image, animation});
    button->setToolTip(QStringLiteral("点击开始同步"));
}

void TSyncButtonAnimations::Remove(QAbstractButton* button)
{
    for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
        if (it->Button == button) {
            fEntries.erase(it);
            return;
        }
    }
}

void TSyncButtonAnimations::Show(const TSyncStatusView& view)
{
    // Kept so that `ApplyPictures` can redraw resting buttons after the pictures change.
    fLastView = view;
    for (Entry& e : fEntries) {
        // The button is gone; its animation was owned by it.
        if (!e.Button)
            continue;
        e.Button->setToolTip(view.Hint);
        if (view.Animate) {
            e.Animation->Start();
        } else {
            e.Animation->Stop();
            e.Button->setIcon(QIcon(MainPicture(view.ButtonBitmap)));
        }
    }
}

void TSyncButtonAnimations::ApplyPictures()
{
    for (Entry& e : fEntries) {
        e.Animation->SetAnimationBitmap(MainPicture(QStringLiteral("bmpSync_Animation")));
        // Only resting buttons get a new icon, and only once a view with a picture name has been
        // shown. Before any `Show`, the icons stay as they are.
        if (e.Button && !fLastView.Animate && !fLastView.ButtonBitmap.isEmpty())
            e.Button->setIcon(QIcon(MainPicture(fLastView.ButtonBitmap)));
    }
}

} // namespace qx
