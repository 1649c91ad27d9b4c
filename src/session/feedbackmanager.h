#pragma once

// User feedback: every text is first written to the queue file
// "quexafeedback.txt" and marked sent once the feedback endpoint took it, so
// that what could not be sent goes out later ("feedback silent").

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace qx {

enum class TFeedbackStatus { UnHandle, Waiting, Handling, Completed, Closed };

struct TFeedbackInfo {
    int fID = 0;
    QString fDesc;
    QString fBrowser;
    QString fEmail;
    QString fOs;
    QString fQQ;
    QString fUserID;
    QString fNickName;
    QString fVerion;
    QString fProduct;
    int fSucc = 0;
    std::uint8_t fFeedbackType = 0;
    TFeedbackStatus fFeedbackStatus = TFeedbackStatus::UnHandle;
};

class TFeedbackManager : public QObject {
    Q_OBJECT
public:
    explicit TFeedbackManager(QObject* parent = nullptr);
    ~TFeedbackManager() override;

    TFeedbackInfo& Info() { return fFeedbackInfo; }
    int Uploadings() const { return fUploadings.load(); }

    // Browser engine, system, program version and name.
    void CollectSystemInfo();
    // Appends the record to the queue file; returns its number.
    int SaveFeedbackInfo();
    // The first entry not yet taken by the endpoint into the record; its
    // number, or 0 when there is none. afterID skips entries up to it, so a
    // caller looping over the queue always moves on.
    int LoadUnSendFeedbackInfo(int afterID = 0);
    void SendFeedBackInfo() { StartUpload(); }
    // Sends the record on a thread of its own (nothing for an empty text).
    void StartUpload();
    // Sends what earlier runs could not, on a thread of its own: the entries
    // queued when it is called, never one written after (its window sends
    // that one itself).
    void StartSendUnsent();
    // How many entries the queue file has ever held.
    static int QueuedCount();
    // Stops an upload that has not started its request yet.
    void NotifyExit();
    // Whether the last upload was told to stop.
    bool UploadCancelled() const { return fTerminate && fTerminate->load(); }
    // Waits for the uploads still running.
    void WaitForUploads();

    // Sends one feedback; true when the endpoint answered 2xx with a text
    // holding "1". Marks the entry sent in that case.
    static bool PostFeedback(const TFeedbackInfo& info);

    // The browser engine's version, told by the window layer at start-up.
    static void SetBrowserVersion(const QString& version);

    // "#13"/"#10" for CR/LF, as the queue file keeps texts on one line.
    static QString EncodeLineBreaks(const QString& text);
    static QString DecodeLineBreaks(const QString& text);

    // The contact file: last e-mail and QQ entered.
    static void ReadContact(QString& email, QString& qq);
    static void WriteContact(const QString& email, const QString& qq);

Q_SIGNALS:
    void UploadFinished(bool accepted);

private:
    TFeedbackInfo fFeedbackInfo;
    std::shared_ptr<std::atomic_bool> fTerminate;
    std::atomic_int fUploadings{0};
    std::vector<std::thread> fThreads;
};

// Sends every unsent entry once (the "feedback silent" run); returns how many
// were accepted.
// upToID: only entries up to that number (negative: all).
int SendUnsentFeedback(int upToID = -1);

} // namespace qx
