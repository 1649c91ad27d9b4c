#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace qx::platform {

// The signals that end a process from outside and give it time to finish:
// the login manager sends SIGTERM to the processes of a session that ends
// (log out, shut down) and SIGKILL a little later; a terminal that goes away
// sends SIGHUP; Ctrl+C in a terminal sends SIGINT.
//
// While an object of this class lives, the signals it names are caught: the
// handler only writes the signal's number into a pipe (all a signal handler
// may safely do), and the main loop reads it and calls `onSignal` there, once
// per signal received. The signals stay caught until the object goes, so a
// second SIGTERM while the program is saving on its way out does not cut the
// save short. One object at a time per process; the signals' previous
// handling comes back when it goes.
class TEndSignalWatcher : public QObject {
public:
    TEndSignalWatcher(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal,
                      QObject* parent = nullptr);
    ~TEndSignalWatcher() override;
    TEndSignalWatcher(const TEndSignalWatcher&) = delete;
    TEndSignalWatcher& operator=(const TEndSignalWatcher&) = delete;

    // False when the pipe could not be made or another watcher exists: the
    // signals then keep their previous handling.
    bool isWatching() const { return fNotifier != nullptr; }

private:
    void readSignals();

    std::function<void(int)> fOnSignal;
    std::vector<int> fSignals;
    QSocketNotifier* fNotifier = nullptr;
};

} // namespace qx::platform
