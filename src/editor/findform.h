#pragma once

// The small always-on-top find window: a keyword box with its history, the
// previous and next buttons, a case switch, and the indicator of the current
// hit and the number of hits. One exists per process (GetFindForm).

#include "editor/notefinder.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;
class QWebEnginePage;

namespace qx {

class TfrmFind : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFind(QWidget* parent = nullptr);
    ~TfrmFind() override;

    // The page searched from now on.
    void InitializeDocument(QWebEnginePage* page);
    // Searches the keyword box's text again (the document may have changed).
    void RefreshFindResults();
    void PerformSearch(const QString& text);
    void StepNext();
    void StepPrevious();

    TNoteFinder& Finder() { return fSearchFinder; }
    QComboBox* KeywordBox() const { return cmbKeywords; }
    QLabel* Indicator() const { return fIndicator; }
    QToolButton* NextButton() const { return btnNext; }
    QToolButton* PreviousButton() const { return btnPrevious; }
    QToolButton* CaseButton() const { return btnMatchCase; }
    QStringList History() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateIndicator();
    void step(TSearchDirection direction, bool fromButton);

    TNoteFinder fSearchFinder;
    QComboBox* cmbKeywords = nullptr;
    QToolButton* btnPrevious = nullptr;
    QToolButton* btnNext = nullptr;
    QToolButton* btnMatchCase = nullptr;
    QLabel* fIndicator = nullptr;
};

// The process's find window, created on first use.
TfrmFind* GetFindForm();

} // namespace qx
