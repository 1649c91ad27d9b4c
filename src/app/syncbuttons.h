#pragma once

// The sync buttons of the client's windows and their turning icons: each
// button registered gets an animation that lives with it, shows the sync
// state in its tooltip, and turns while a sync runs.

#include "controllers/mainlogic.h"

#include <QPointer>

#include <vector>

class QAbstractButton;
class QLabel;

namespace qx {

class TSyncAnimation;

class TSyncButtonAnimations {
public:
    void Add(QAbstractButton* button, QLabel* image);
    // The first entry of the button goes (its window is going).
    void Remove(QAbstractButton* button);
    // Every button follows the sync state.
    void Show(const TSyncStatusView& view);
    // The theme's pictures, for the animations and for the resting buttons.
    void ApplyPictures();

private:
    struct Entry {
        QPointer<QAbstractButton> Button;
        QPointer<QLabel> Image;
        TSyncAnimation* Animation;
    };
    std::vector<Entry> fEntries;
    TSyncStatusView fLastView;
};

} // namespace qx
