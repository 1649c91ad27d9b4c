#pragma once

#include "baseform.h"

#include <functional>

class QLabel;
class QPushButton;

namespace qx {

// The about window: version, legal notice and the maker's web site. It frees
// itself when closed.
class TfrmAbout : public TfrmBase {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    // "Quexa V" + the client's file version + " Beta".
    static QString VersionText();
    // What a click on the web site link does (the main window fills it with its
    // open-homepage command); without one the address opens in the browser.
    static void SetOpenHomepageHandler(std::function<void()> handler);

    QLabel* lblVersion() const { return fVersion; }
    QLabel* lblHomepage() const { return fHomepage; }
    QPushButton* btnOK() const { return fOK; }

private:
    QLabel* fVersion = nullptr;
    QLabel* fHomepage = nullptr;
    QPushButton* fOK = nullptr;
};

} // namespace qx
