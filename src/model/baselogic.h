#pragma once

// The abstract bases through which lower layers reach the search engine, the
// note store and the user session without depending on their units.

#include "core/datafilestorage.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace qx {

class TBaseSearchTask {
public:
    virtual ~TBaseSearchTask() = default;
    int ID() const { return fID; }
    bool IsRunning() const { return fIsRunning; }
    void SetIsRunning(bool v) { fIsRunning = v; }
    const QString& LastKeywords() const { return fLastKeywords; }
    void SetLastKeywords(const QString& v) { fLastKeywords = v; }
    virtual void CancelLastSearch() {}

protected:
    bool fIsRunning = false;
    int fID = 0;
    QString fLastKeywords;
};

// Hears what the note store writes (a store's body notices are connected to
// it by whoever pairs the two): a plain body is indexed again from its file,
// an encrypted one leaves the index, so cipher text never reaches it.
class TBaseSearchEngine : public INoteBodyListener {
public:
    ~TBaseSearchEngine() override = default;
    virtual void NotifyFinderSearchEnd() {}
    virtual void InitSearchDB() {}
    void NotifyUpdateSearchFlush(const QString& noteFile, qint64 noteID) override {}
    void NotifyDeleteNote(qint64 noteID) override {}
};

// The process-wide search engine; null until the search client installs
// itself.
std::shared_ptr<TBaseSearchEngine> GetBaseSearchEngine();
void SetBaseSearchEngine(std::shared_ptr<TBaseSearchEngine> engine);

class TBaseNoteStore {
public:
    virtual ~TBaseNoteStore() = default;
};

class TBaseUserSession {
public:
    virtual ~TBaseUserSession() = default;
    virtual bool ValidatePermissions(bool showUI) { return false; }
    virtual void Lock() {}
    virtual void Unlock() {}
    virtual void LogOut() {}
    virtual bool Relogin() { return false; }
    virtual void ForgetLastLogin() {}
    virtual void CheckAutoSync() {}
    virtual void Sync() {}

protected:
    bool fIsLocked = false;
    bool fIsWindowsShutDown = false;
};

} // namespace qx
