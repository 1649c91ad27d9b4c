/*
 * Turns hot-key texts into modifier bits and key codes and back, and keeps the list of registered
 * keys. TNoteHotKeyMgr gives each registration a fresh id from newAtom and hands it to the
 * backend; the backend's OnPressed reports that id back to HandleHotKey, which finds the entry and
 * runs its event. UpdateHotKeys drives the manager for the client's four keys in three passes:
 * parse and find duplicates, release keys whose combination changes, then register.
 */
#include "session/hotkeys.h"

#include "core/logging.h"

#include <array>

namespace qx {

namespace {

struct KeyName {
    const char* Name;
    unsigned VK;
};

// Compared in this order after the digits and letters.
constexpr std::array<KeyName, 48> kKeyNames{{
    {"F1", 112}, {"F2", 113}, {"F3", 114}, {"F4", 115}, {"F5", 116}, {"F6", 117},
    {"F7", 118}, {"F8", 119}, {"F9", 120}, {"F10", 121}, {"F11", 122}, {"F12", 123},
    {"Num0", 96}, {"Num1", 97}, {"Num2", 98}, {"Num3", 99}, {"Num4", 100}, {"Num5", 101},
    {"Num6", 102}, {"Num7", 103}, {"Num8", 104}, {"Num9", 105}, {"Num*", 106}, {"Num+", 107},
    {"Num-", 109}, {"Num/", 111}, {"PageUp", 33}, {"PageDown", 34}, {"End", 35}, {"Home", 36},
    {"Left", 37}, {"Up", 38}, {"Right", 39}, {"Down", 40}, {"Insert", 45}, {"PrintScreen", 44},
    {"ScrollLock", 145}, {"Pause", 19}, {"[", 219}, {"]", 221}, {"\\", 220}, {";", 186},
    {"'", 222}, {",", 188}, {".", 190}, {"/", 191}, {"-", 189}, {"=", 187},
}};

struct ModifierName {
    const char* Prefix;
    unsigned Bit;
};
// Parsing order; formatting writes Ctrl, Shift, Alt, Win as the defaults do.
constexpr std::array<ModifierName, 4> kParseModifiers{{{"Shift+", hkShift}, {"Ctrl+", hkCtrl}, {"Win+", hkWin}, {"Alt+", hkAlt}}};
constexpr std::array<ModifierName, 4> kFormatModifiers{{{"Ctrl+", hkCtrl}, {"Shift+", hkShift}, {"Alt+", hkAlt}, {"Win+", hkWin}}};

// Refuses every key and reports the reason it was made with; the manager uses it whenever it is
// given no backend.
class TUnavailableBackend : public IHotKeyBackend {
public:
    explicit TUnavailableBackend(QString reason) : fReason(std::move(reason)) {}
    bool IsAvailable() const override { return false; }
    QString UnavailableReason() const override { return fReason; }
    bool Register(int, const THotKeyCombination&) override { return false; }
    void Unregister(int) override {}

private:
    QString fReason;
};

} // namespace

QString RemoveBlanks(const QString& text)
{
    // Drops every character QChar counts as space, inside the text too, so "Ctrl + C" becomes
    // "Ctrl+C".
    QString r;
    r.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            r.append(c);
    return r;
}

THotKeyCombination ParseHotKeyText(const QString& text)
{
    THotKeyCombination r;
    QString rest = text;
    // Prefixes are stripped until none matches, so order and repetition don't matter:
    // "shift+ctrl+ctrl+F11" leaves "F11" with Modifiers 4|2 = 6.
    for (bool matched = true; matched && !rest.isEmpty();) {
        matched = false;
        for (const auto& m : kParseModifiers) {
            const QLatin1String prefix(m.Prefix);
            if (rest.startsWith(prefix, Qt::CaseInsensitive)) {
                r.Modifiers |= m.Bit;
                rest.remove(0, prefix.size());
                matched = true;
                break;
            }
        }
    }
    // A single digit or letter, upper-cased, is its own key code: "Win+c" gives the code of 'C'
    // with Modifiers 8.
    if (rest.size() == 1) {
        const QChar c = rest.at(0).toUpper();
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            r.VK = c.unicode();
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            r.VK = c.unicode();
    }
    // Otherwise the whole rest must equal a table name apart from case; "f11" matches, while
    // "F11x" or an empty rest leave VK 0, so "Ctrl+" gives Modifiers 2 with no key.
    if (r.VK == 0 && !rest.isEmpty()) {
        for (const auto& k : kKeyNames) {
            if (rest.compare(QLatin1String(k.Name), Qt::CaseInsensitive) == 0) {
                r.VK = k.VK;
                break;
            }
        }
    }
    r.Modifiers &= 0xF;
    return r;
}

QString FormatHotKeyText(const THotKeyCombination& combination)
{
    if (combination.IsEmpty())
        return {};
    QString r;
    for (const auto& m : kFormatModifiers)
        if (combination.Modifiers & m.Bit)
            r += QLatin1String(m.Prefix);
    const unsigned vk = combination.VK;
    // Digits and letters are written as their character, the same rule parsing uses; other codes
    // come from the table, and a code found nowhere writes only the modifiers.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        r += QChar(static_cast<char16_t>(vk));
    else
        for (const auto& k : kKeyNames)
            if (k.VK == vk) {
                r += QLatin1String(k.Name);
                break;
            }
    return r;
}

std::unique_ptr<IHotKeyBackend> CreateUnavailableHotKeyBackend(const QString& reason)
{
    return std::make_unique<TUnavailableBackend>(reason);
}

TNoteHotKeyMgr::TNoteHotKeyMgr(std::unique_ptr<IHotKeyBackend> backend, QObject* parent)
    : QObject(parent)
    , FBackend(backend ? std::move(backend) : CreateUnavailableHotKeyBackend(QString()))
{
    // Every press the backend reports arrives here with the id the key was registered under.
    FBackend->OnPressed = [this](int id) { HandleHotKey(id); };
}

TNoteHotKeyMgr::~TNoteHotKeyMgr()
{
    Clear();
    // Cleared after Clear has unregistered every key, so the backend keeps no callback into this
    // object.
    FBackend->OnPressed = nullptr;
}

bool TNoteHotKeyMgr::AddOrUpdateHotKey(const QString& name, const QString& text, std::function<void()> event)
{
    // The event is used only when adding; for an existing name only the combination changes and
    // the stored event stays.
    if (IndexOfByName(name) < 0)
        return AddHotKey(name, text, std::move(event));
    return ReSetHotKey(name, text);
}

bool TNoteHotKeyMgr::AddHotKey(const QString& name, const QString& text, std::function<void()> event)
{
    const auto c = ParseHotKeyText(text);
    return AddHotKey(name, c.Modifiers, c.VK, std::move(event));
}

bool TNoteHotKeyMgr::AddHotKey(const QString& name, unsigned modifiers, unsigned vk, std::function<void()> event)
{
    // An empty combination registers nothing and adds nothing.
    if (modifiers == 0 && vk == 0)
        return false;
    if (IndexOfByName(name) >= 0)
        throw EHotKeyError("Error TNoteHotKeyMgr.CreateHotKey Duplicate Name!");
    if (IndexOfByModVk(modifiers, vk) >= 0)
        throw EHotKeyError("Error TNoteHotKeyMgr.CreateHotKey Duplicate Key!");
    THotKeyData data;
    data.FName = name;
    data.FModifiers = modifiers;
    data.FVK = vk;
    data.FEvent = std::move(event);
    // Each attempt takes a fresh id, so ids never repeat and are never 0; a refused registration
    // is not kept, so entries added here are always registered.
    data.FGlobalAtom = newAtom();
    data.FRegisted = FBackend->Register(data.FGlobalAtom, {modifiers, vk});
    data.FEnabled = true;
    const bool registered = data.FRegisted;
    if (registered)
        FList.push_back(std::move(data));
    return registered;
}

void TNoteHotKeyMgr::unregister(THotKeyData& data)
{
    // Only a registered key is handed to the backend; the entry itself stays in the list with id
    // 0.
    if (data.FGlobalAtom != 0 && data.FRegisted)
        FBackend->Unregister(data.FGlobalAtom);
    data.FGlobalAtom = 0;
    data.FRegisted = false;
    data.FEnabled = false;
}

bool TNoteHotKeyMgr::ReSetHotKey(const QString& name, const QString& text)
{
    const int index = IndexOfByName(name);
    if (index < 0)
        return false;
    auto& data = FList[static_cast<size_t>(index)];
    const auto c = ParseHotKeyText(text);
    // An empty text keeps the entry and its event with no combination, so a later text can
    // register it again under the same name.
    if (c.IsEmpty()) {
        unregister(data);
        data.FModifiers = 0;
        data.FVK = 0;
        return false;
    }
    // An unchanged, registered combination is left alone; anything else gets a new id. If the
    // backend refuses, FModifiers and FVK keep the previous combination while the entry stays
    // unregistered. Unlike AddHotKey, other entries' combinations are not checked here.
    if (c.Modifiers != data.FModifiers || c.VK != data.FVK || !data.FRegisted) {
        unregister(data);
        data.FGlobalAtom = newAtom();
        data.FRegisted = FBackend->Register(data.FGlobalAtom, c);
        if (data.FRegisted) {
            data.FModifiers = c.Modifiers;
            data.FVK = c.VK;
        }
    }
    data.FEnabled = data.FRegisted;
    return data.FEnabled;
}

bool TNoteHotKeyMgr::RemoveHotKey(int index)
{
    if (index < 0 || index >= Count())
        return false;
    unregister(FList[static_cast<size_t>(index)]);
    FList.erase(FList.begin() + index);
    return true;
}

void TNoteHotKeyMgr::Clear()
{
    // Removing from the end avoids shifting the remaining entries on each erase.
    while (Count() > 0)
        RemoveHotKey(Count() - 1);
}

int TNoteHotKeyMgr::IndexOfByName(const QString& name) const
{
    // Names match without regard to case, so "QxNote.Switch" and "qxnote.switch" are the same key.
    for (int i = 0; i < Count(); ++i)
        if (FList[static_cast<size_t>(i)].FName.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TNoteHotKeyMgr::IndexOfByModVk(unsigned modifiers, unsigned vk) const
{
    for (int i = 0; i < Count(); ++i)
        if (FList[static_cast<size_t>(i)].FModifiers == modifiers && FList[static_cast<size_t>(i)].FVK == vk)
            return i;
    return -1;
}

int TNoteHotKeyMgr::IndexOfByAtom(int atom) const
{
    // Ids are unique because newAtom only counts up; unregistered entries hold 0, which newAtom
    // never hands out.
    for (int i = 0; i < Count(); ++i)
        if (FList[static_cast<size_t>(i)].FGlobalAtom == atom)
            return i;
    return -1;
}

void TNoteHotKeyMgr::HandleHotKey(int atom)
{
    // The manager-wide switch from SetEnabled; each key's own FEnabled is checked below.
    if (!FEnabled)
        return;
    const int index = IndexOfByAtom(atom);
    if (index < 0)
        return;
    // A copy: the event may change the list (a settings change re-registers).
    const THotKeyData data = FList[static_cast<size_t>(index)];
    if (!data.FEnabled || !data.FEvent)
        return;
    try {
        // Only std::exception is caught and logged; the key stays registered either way.
        data.FEvent();
    } catch (const std::exception& e) {
        // A failing command must not leave the key's handler broken.
        if (auto* log = AppLogger())
            log->Error(QStringLiteral("Hot key %1 failed: %2").arg(data.FName, QString::fromUtf8(e.what())));
    }
}

const std::vector<THotKeySetting>& ClientHotKeys()
{
    static const std::vector<THotKeySetting> keys{
        {"QxNote.Switch", "ShowQxNote", "Ctrl+Shift+F11"},
        {"QxNote.CaptureScreen", "CaptureScreen", "Win+C"},
        {"QxNote.NewNote", "NewNote", "Win+N"},
        {"QxNote.Search", "Search", "Win+S"},
    };
    return keys;
}

std::vector<THotKeyStatus> UpdateHotKeys(TNoteHotKeyMgr& manager, const QStringList& texts, const THotKeyActions& actions)
{
    // The events are paired with keys by index, so this order must follow ClientHotKeys.
    const std::array<std::function<void()>, 4> events{actions.ShowQxNote, actions.CaptureScreen, actions.NewNote, actions.Search};
    const auto& keys = ClientHotKeys();
    std::vector<THotKeyStatus> result(keys.size());
    std::vector<THotKeyCombination> combinations(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        auto& status = result[i];
        status.Name = QString::fromLatin1(keys[i].Name);
        // A text missing from a shorter list counts as empty, which leaves that key unregistered
        // with no problem.
        status.Text = RemoveBlanks(i < static_cast<size_t>(texts.size()) ? texts[static_cast<qsizetype>(i)] : QString());
        combinations[i] = ParseHotKeyText(status.Text);
        // Example: Switch "Win+C" and CaptureScreen "win+c" parse equal, so CaptureScreen gets a
        // problem naming QxNote.Switch. A key that already lost this way is not compared against,
        // so it never blocks a later one.
        for (size_t j = 0; j < i; ++j)
            if (!combinations[i].IsEmpty() && combinations[j] == combinations[i] && result[j].Problem.isEmpty()) {
                // The first of two equal keys keeps the combination.
                status.Problem = QStringLiteral("与“%1”的热键重复").arg(QString::fromLatin1(keys[j].Name));
                break;
            }
    }
    // Keys that give up their combination let go of it first, so that two
    // keys trading combinations never ungrab each other's new one.
    for (size_t i = 0; i < keys.size(); ++i) {
        // Keys not yet in the manager are skipped here and added in the last pass.
        const int index = manager.IndexOfByName(result[i].Name);
        if (index < 0)
            continue;
        const auto& item = manager.Item(index);
        // Releasing through an empty text keeps the entry; when Switch moves from Win+N to Win+S
        // while Search moves from Win+S to Win+N, both are released before either registers.
        if (!result[i].Problem.isEmpty() || item.FModifiers != combinations[i].Modifiers || item.FVK != combinations[i].VK)
            manager.ReSetHotKey(result[i].Name, QString());
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        auto& status = result[i];
        try {
            // A key with a problem stays released from the previous pass.
            if (!status.Problem.isEmpty()) {
            } else if (combinations[i].IsEmpty()) {
                // An empty text unregisters an existing key or adds nothing for a new one;
                // Registered stays false and Problem empty.
                manager.AddOrUpdateHotKey(status.Name, QString(), events[i]);
            } else if (!manager.Backend().IsAvailable()) {
                // When no desktop can take keys, its reason becomes the problem without trying to
                // register.
                status.Problem = manager.Backend().UnavailableReason();
            } else {
                status.Registered = manager.AddOrUpdateHotKey(status.Name, status.Text, events[i]);
                // A refused registration is reported as the combination being held by another
                // program.
                if (!status.Registered)
                    status.Problem = QStringLiteral("该热键已被其他程序占用");
            }
        } catch (const EHotKeyError& e) {
            // Raised by AddHotKey when the name or combination is already in the manager's list;
            // it becomes this key's problem and the loop goes on.
            status.Problem = QString::fromUtf8(e.what());
        }
        if (!status.Problem.isEmpty())
            if (auto* log = AppLogger())
                log->Warn(QStringLiteral("Hot key %1 (%2) not registered: %3").arg(status.Name, status.Text, status.Problem));
    }
    return result;
}

} // namespace qx
