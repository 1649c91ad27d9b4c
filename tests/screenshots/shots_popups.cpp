// Shots of the small floating pop-ups: the note information pop-up, the user
// information pop-up and the first-run bubble at the new-note button.
#include "fixture.h"
#include "screenshots.h"

#include "ui/hintfirstnewnotebuttonform.h"
#include "ui/noteinfoform.h"
#include "ui/userinfoform.h"

#include <QDateTime>
#include <QLabel>
#include <QVBoxLayout>

using namespace qx;

namespace {

qxshots::Shot noteInfo("popup-note-info", [](qxshots::Context& c) {
    qxshots::Fixture& f = qxshots::fixture();
    const QString source = f.meeting->GetSourceUrl();
    f.meeting->SetSourceUrl(QStringLiteral("https://www.example.org/articles/meeting-notes"));
    f.meeting->SetCreatedTime(QDateTime(QDate(2026, 11, 2), QTime(9, 30)));
    f.meeting->SetUpdatedTime(QDateTime(QDate(2026, 12, 14), QTime(15, 42)));
    auto* form = new TfrmNoteInfo;
    form->Initialize(f.meeting, QString(), f.store.get());
    form->show();
    c.save(QStringLiteral("popup-note-info"), form);
    // A shared note with its public address.
    form->Initialize(f.packing, QStringLiteral("https://notes.example/p/fixture-user/4f2a9c"), f.store.get());
    c.save(QStringLiteral("popup-note-info-shared"), form);
    delete form;
    f.meeting->SetSourceUrl(source);
});

qxshots::Shot userInfo("popup-user-info", [](qxshots::Context& c) {
    TfrmUserInfo* form = GetUserInfoForm();
    form->SetUserInfo(QStringLiteral("小明"), QStringLiteral("xiaoming@example.org"), QStringLiteral("10086"),
                      QStringLiteral("12.5 MB / 1 GB"), QStringLiteral("https://notes.example/u/10086"));
    form->show();
    c.save(QStringLiteral("popup-user-info"), form);
    delete form;
});

qxshots::Shot hintButton("popup-hint-new-note-button", [](qxshots::Context& c) {
    // The bubble over a plain backdrop, as it stands over the main window.
    QWidget backdrop;
    backdrop.resize(360, 130);
    backdrop.setStyleSheet(QStringLiteral("background: #EEF2F7;"));
    auto* bubble = new TfrmHintFirstNewNoteButton(&backdrop);
    bubble->setWindowFlags(Qt::Widget);
    bubble->move(20, 20);
    backdrop.show();
    bubble->show();
    c.save(QStringLiteral("popup-hint-new-note-button"), &backdrop);
});

} // namespace
