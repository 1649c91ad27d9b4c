#pragma once

// The note list as the main controller sees it: the note list controller
// and its list box behind the controller's small interface, and the wiring
// through which the list reaches the editor panel, the dialogs and the tray.

#include "controllers/mainlogic.h"

namespace qx {

class TdmNoteListController;
class TdmMainController;
class TvgVirtualListBox;

class TMainNoteList : public IMainNoteList {
public:
    TMainNoteList(TdmNoteListController& controller, TvgVirtualListBox& list);

    // Fills the list controller's questions from the main controller and
    // connects what the list asks of it (the editor panel, balloons, the
    // not-found panel, the share address) and the selection notice.
    void Connect(TdmMainController& main);

    TdmNoteListController& Controller() const { return fController; }
    TvgVirtualListBox& ListBox() const { return fList; }

    void Initialize(TNoteStore* store) override;
    void InitializeNoteListSource(const std::shared_ptr<INoteListSource>& source) override;
    void SetSearchMode(bool value) override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void SelectAll() override;
    void ClearSelection() override;
    void DeleteSelectedNotes() override;
    void DeleteTag(const QString& tag) override;
    void FocusNote(const TNotePtr& note) override;
    std::vector<TNotePtr> SelectedNotes() const override;
    std::vector<TNotePtr> RowNotes() const override;
    int RowCount() const override;
    void SelectNote(const TNotePtr& note) override;
    void MarkShownNote(const TNotePtr& note) override;
    void RefreshUI() override;
    void ShowSearchResults(TEntityList<TNote>* notes) override;

private:
    TdmNoteListController& fController;
    TvgVirtualListBox& fList;
};

} // namespace qx
