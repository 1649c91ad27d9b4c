#pragma once

// The client's system-wide hot keys. Combinations are kept in the machine-wide
// settings as texts such as "Ctrl+Shift+F11"; the modifier bits and key codes
// are the ones those texts have always been written for (Alt 1, Ctrl 2,
// Shift 4, Win 8; Windows virtual-key numbers), so stored settings keep their
// meaning. Registration with the desktop goes through IHotKeyBackend: on X11
// a grab on the root window, elsewhere a backend that refuses every key.

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qx {

enum THotKeyModifier : unsigned {
    hkAlt = 1,
    hkCtrl = 2,
    hkShift = 4,
    hkWin = 8,
};

struct THotKeyCombination {
    unsigned Modifiers = 0; // low four bits only
    unsigned VK = 0;        // 0: no key
    bool operator==(const THotKeyCombination&) const = default;
    bool IsEmpty() const { return Modifiers == 0 && VK == 0; }
};

// Parses a hot-key text: modifier prefixes in any order and repeated, then one
// key name compared as a whole, all without regard to case. An unknown key
// name leaves VK 0.
THotKeyCombination ParseHotKeyText(const QString& text);
// The settings form of a combination, e.g. "Ctrl+Shift+F11"; empty for an
// empty combination. Parsing the result gives the combination back.
QString FormatHotKeyText(const THotKeyCombination& combination);
// The text as UpdateHotKeys stores it: every blank removed.
QString RemoveBlanks(const QString& text);

class EHotKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What registers a combination with the desktop and reports its presses.
class IHotKeyBackend {
public:
    virtual ~IHotKeyBackend() = default;
    // Whether keys can be registered at all (no X server: false).
    virtual bool IsAvailable() const = 0;
    // A text for the user when IsAvailable is false.
    virtual QString UnavailableReason() const = 0;
    // True when the desktop accepted the combination (false when another
    // program holds it). The id is handed back by the press callback.
    virtual bool Register(int id, const THotKeyCombination& combination) = 0;
    virtual void Unregister(int id) = 0;
    // Called on the main thread with the id of a pressed key.
    std::function<void(int id)> OnPressed;
};

// The X11 backend when a display is reachable, else one that refuses.
std::unique_ptr<IHotKeyBackend> CreateDefaultHotKeyBackend();
// The X11 backend on the named display ("" = $DISPLAY); it refuses every key
// when the display can't be reached.
std::unique_ptr<IHotKeyBackend> CreateX11HotKeyBackend(const QByteArray& display);
// A backend that refuses every key, with the reason given.
std::unique_ptr<IHotKeyBackend> CreateUnavailableHotKeyBackend(const QString& reason);

struct THotKeyData {
    QString FName;
    QString FDesc;
    int FGlobalAtom = 0; // the identifier given to the backend; 0 when none
    unsigned FModifiers = 0;
    unsigned FVK = 0;
    bool FEnabled = false;
    std::function<void()> FEvent;
    bool FRegisted = false;
};

class TNoteHotKeyMgr : public QObject {
    Q_OBJECT
public:
    explicit TNoteHotKeyMgr(std::unique_ptr<IHotKeyBackend> backend = CreateDefaultHotKeyBackend(), QObject* parent = nullptr);
    ~TNoteHotKeyMgr() override;

    int Count() const { return static_cast<int>(FList.size()); }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    const THotKeyData& Item(int index) const { return FList.at(static_cast<size_t>(index)); }
    IHotKeyBackend& Backend() { return *FBackend; }

    // Adds the hot key, or re-registers the one of that name with the text's
    // combination. Returns whether the key is registered.
    bool AddOrUpdateHotKey(const QString& name, const QString& text, std::function<void()> event);
    bool AddHotKey(const QString& name, const QString& text, std::function<void()> event);
    // Raises EHotKeyError on a name or combination already in the list.
    bool AddHotKey(const QString& name, unsigned modifiers, unsigned vk, std::function<void()> event);
    bool ReSetHotKey(const QString& name, const QString& text);
    bool RemoveHotKey(int index);
    void Clear();

    int IndexOfByName(const QString& name) const;
    int IndexOfByModVk(unsigned modifiers, unsigned vk) const;
    int IndexOfByAtom(int atom) const;

    // Runs the event of the key the backend reports; nothing while disabled.
    void HandleHotKey(int atom);

private:
    void unregister(THotKeyData& data);
    int newAtom() { return ++FLastAtom; }

    std::unique_ptr<IHotKeyBackend> FBackend;
    std::vector<THotKeyData> FList;
    bool FEnabled = true;
    int FLastAtom = 0;
};

// The four hot keys of the client, in registration order.
struct THotKeySetting {
    const char* Name;       // "QxNote.Switch"
    const char* SettingKey; // key in the "HotKeys" section
    const char* Default;
};
const std::vector<THotKeySetting>& ClientHotKeys();

// What the four keys do; the main controller and tool bar fill these in.
struct THotKeyActions {
    std::function<void()> ShowQxNote;
    std::function<void()> CaptureScreen;
    std::function<void()> NewNote;
    std::function<void()> Search;
};

// One result per key of UpdateHotKeys, for the settings page and the log.
struct THotKeyStatus {
    QString Name;
    QString Text;
    bool Registered = false;
    QString Problem; // empty when registered or when the text is empty
};

// Registers the four keys from their setting texts (blanks removed). A key
// whose combination another of the four already uses, or that the desktop
// refuses, is skipped and reported; the others are still registered, and
// nothing is raised, so start-up and sign-in never stop on a hot key.
std::vector<THotKeyStatus> UpdateHotKeys(TNoteHotKeyMgr& manager, const QStringList& texts, const THotKeyActions& actions);

} // namespace qx
