#pragma once

#include "baseform.h"

class QLabel;

namespace qx {

class TBusyIndicator;

// A wait window for long work on the main thread: it cannot be closed (nor
// sized, maximized or minimized) until the work sets CanClose.
class TfrmBlockingHint : public TfrmBase {
    Q_OBJECT
public:
    explicit TfrmBlockingHint(QWidget* parent = nullptr);

    QString Message() const;
    void SetMessage(const QString& text);
    bool CanClose() const { return fCanClose; }
    void SetCanClose(bool value) { fCanClose = value; }

protected:
    bool CanCloseQuery() override { return fCanClose; }

private:
    QLabel* fMessage = nullptr;
    TBusyIndicator* fIndicator = nullptr;
    bool fCanClose = false;
};

} // namespace qx
