// The X11 side of the hot keys: a key grab on the root window per combination
// and lock-key variant, presses read from our own xcb connection on the main
// loop. Kept apart from the rest because of the X headers' macros.
#include "session/hotkeys.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <map>
#include <vector>

#ifdef QX_HAVE_XCB
#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#endif

namespace qx {

#ifdef QX_HAVE_XCB
namespace {

xcb_keysym_t KeysymOfVK(unsigned vk)
{
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= 112 && vk <= 123)
        return XK_F1 + (vk - 112);
    if (vk >= 96 && vk <= 105)
        return XK_KP_0 + (vk - 96);
    switch (vk) {
    case 106: return XK_KP_Multiply;
    case 107: return XK_KP_Add;
    case 109: return XK_KP_Subtract;
    case 111: return XK_KP_Divide;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    case 35: return XK_End;
    case 36: return XK_Home;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 45: return XK_Insert;
    case 44: return XK_Print;
    case 145: return XK_Scroll_Lock;
    case 19: return XK_Pause;
    case 219: return XK_bracketleft;
    case 221: return XK_bracketright;
    case 220: return XK_backslash;
    case 186: return XK_semicolon;
    case 222: return XK_apostrophe;
    case 188: return XK_comma;
    case 190: return XK_period;
    case 191: return XK_slash;
    case 189: return XK_minus;
    case 187: return XK_equal;
    default: return 0;
    }
}

// Only the four hk flags are carried over, with Alt as Mod1 and Win as Mod4: hkCtrl|hkAlt gives
// CONTROL|MOD_1.
uint16_t XModifiers(unsigned modifiers)
{
    uint16_t r = 0;
    if (modifiers & hkShift) r |= XCB_MOD_MASK_SHIFT;
    if (modifiers & hkCtrl) r |= XCB_MOD_MASK_CONTROL;
    if (modifiers & hkAlt) r |= XCB_MOD_MASK_1;
    if (modifiers & hkWin) r |= XCB_MOD_MASK_4;
    return r;
}

// Caps Lock and Num Lock must not change what a hot key is.
constexpr uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The same Caps Lock and Num Lock bits are taken off both a press's state and each grab's
// modifiers in readEvents, so a press with Num Lock on still matches.
constexpr uint16_t kIgnoredMasks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

// One grab as sent to the server, kept so it can be released with exactly the same keycode and
// modifiers.
struct Grab {
    xcb_keycode_t Keycode;
    uint16_t Modifiers;
};

class TXcbHotKeyBackend : public IHotKeyBackend {
public:
    // An empty display passes null, so xcb reads DISPLAY itself. xcb_connect returns an object
    // even when it fails, hence the error check. On failure fAvailable stays false, and the
    // destructor still disconnects.
    explicit TXcbHotKeyBackend(const QByteArray& display)
    {
        int screenNumber = 0;
        fConnection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
        if (!fConnection || xcb_connection_has_error(fConnection)) {
            fReason = QStringLiteral("无法连接到 X 显示服务器，全局热键不可用");
            return;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(fConnection));
        // Walks the roots to the screen number the connection reported, stopping early if the list
        // runs out.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        fRoot = it.data->root;
        fSymbols = xcb_key_symbols_alloc(fConnection);
        // readEvents runs on the event loop whenever the connection's socket has data.
        fNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(fConnection), QSocketNotifier::Read);
        QObject::connect(fNotifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
        fAvailable = true;
    }

    ~TXcbHotKeyBackend() override
    {
        // The notifier goes first so that no readEvents runs during teardown. The round trip lets
        // the server handle every ungrab before the disconnect.
        fNotifier.reset();
        if (fConnection) {
            for (auto& [id, grabs] : fGrabs)
                ungrab(grabs);
            sync();
            if (fSymbols)
                xcb_key_symbols_free(fSymbols);
            xcb_disconnect(fConnection);
        }
    }

    bool IsAvailable() const override { return fAvailable; }
    QString UnavailableReason() const override { return fReason; }

    // Any earlier registration of id is dropped first, so a failed Register leaves id
    // unregistered. Every keycode that produces the keysym is grabbed under each of the four lock
    // variants, so one keycode makes four grabs. Checked requests make each grab a round trip, so
    // a refusal shows at once. The first refusal releases the grabs made so far and returns false.
    bool Register(int id, const THotKeyCombination& combination) override
    {
        if (!fAvailable)
            return false;
        Unregister(id);
        const xcb_keysym_t sym = KeysymOfVK(combination.VK);
        if (sym == 0)
            return false;
        // The array ends with XCB_NO_SYMBOL and is freed once the loop is done.
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(fSymbols, sym);
        if (!codes)
            return false;
        std::vector<Grab> grabs;
        bool ok = true;
        const uint16_t mods = XModifiers(combination.Modifiers);
        for (xcb_keycode_t* c = codes; ok && *c != XCB_NO_SYMBOL; ++c) {
            for (uint16_t lock : kLockMasks) {
                auto cookie = xcb_grab_key_checked(fConnection, 1, fRoot, mods | lock, *c, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                if (xcb_generic_error_t* error = xcb_request_check(fConnection, cookie)) {
                    // Another client holds it (BadAccess).
                    std::free(error);
                    ok = false;
                    break;
                }
                grabs.push_back({*c, static_cast<uint16_t>(mods | lock)});
            }
        }
        std::free(codes);
        // grabs is empty when the keycode list was empty.
        if (!ok || grabs.empty()) {
            ungrab(grabs);
            // Flushed without a round trip: the ungrabs only need to be sent.
            xcb_flush(fConnection);
            return false;
        }
        fGrabs[id] = std::move(grabs);
        return true;
    }

    // Does nothing for an unknown id. The round trip means the keys are free by the time it
    // returns.
    void Unregister(int id) override
    {
        auto it = fGrabs.find(id);
        if (it == fGrabs.end())
            return;
        ungrab(it->second);
        sync();
        fGrabs.erase(it);
    }

private:
    // A round trip: once it returns, the server has handled our ungrabs, so
    // another program (or our next connection) can take the keys at once.
    void sync()
    {
        std::free(xcb_get_input_focus_reply(fConnection, xcb_get_input_focus(fConnection), nullptr));
    }

    void ungrab(const std::vector<Grab>& grabs)
    {
        for (const auto& g : grabs)
            xcb_ungrab_key(fConnection, g.Keycode, fRoot, g.Modifiers);
    }

    void readEvents()
    {
        // Drains every queued event. The high bit of response_type is masked off, so key presses
        // that came from SendEvent count too.
        while (xcb_generic_event_t* event = xcb_poll_for_event(fConnection)) {
            if ((event->response_type & ~0x80) == XCB_KEY_PRESS) {
                auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                // The 0xFF mask drops the pointer-button bits and keeps only the modifiers.
                const uint16_t state = press->state & ~kIgnoredMasks & 0xFF;
                int pressed = 0;
                // If several registrations match, the last one in map order (the highest id) wins.
                // An id of 0 can never be reported, because 0 means no match.
                for (const auto& [id, grabs] : fGrabs)
                    for (const auto& g : grabs)
                        if (g.Keycode == press->detail && (g.Modifiers & ~kIgnoredMasks) == state)
                            pressed = id;
                // Freed, and the search over fGrabs finished, before OnPressed runs, so the
                // handler may register or unregister keys.
                std::free(event);
                if (pressed != 0 && OnPressed)
                    OnPressed(pressed);
                continue;
            }
            std::free(event);
        }
        // Checked after the drain. The notifier is disabled so the dead socket stops waking the
        // loop, and IsAvailable turns false.
        if (xcb_connection_has_error(fConnection)) {
            // The X server went away: nothing more will arrive.
            fNotifier->setEnabled(false);
            fAvailable = false;
            fReason = QStringLiteral("与 X 显示服务器的连接已断开，全局热键不可用");
        }
    }

    xcb_connection_t* fConnection = nullptr;
    xcb_window_t fRoot = 0;
    // The keyboard map through which Register turns keysyms into keycodes; freed in the
    // destructor.
    xcb_key_symbols_t* fSymbols = nullptr;
    std::unique_ptr<QSocketNotifier> fNotifier;
    // For each registration id, every grab it made, so Unregister and the destructor can release
    // them.
    std::map<int, std::vector<Grab>> fGrabs;
    bool fAvailable = false;
    QString fReason;
};

} // namespace
#endif

// Without xcb support, the backend returned only reports that hot keys are unavailable, with a
// reason.
std::unique_ptr<IHotKeyBackend> CreateX11HotKeyBackend(const QByteArray& display)
{
#ifdef QX_HAVE_XCB
    return std::make_unique<TXcbHotKeyBackend>(display);
#else
    Q_UNUSED(display);
    return CreateUnavailableHotKeyBackend(QStringLiteral("此版本不支持全局热键"));
#endif
}

// The Wayland check needs both a non-empty WAYLAND_DISPLAY and XDG_SESSION_TYPE exactly "wayland".
// Otherwise, DISPLAY=":0" on an X session leads to CreateX11HotKeyBackend(":0").
std::unique_ptr<IHotKeyBackend> CreateDefaultHotKeyBackend()
{
    // A Wayland session gives X clients no keys while another program has the
    // focus: a grab there would look registered and never fire.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") == "wayland")
        return CreateUnavailableHotKeyBackend(QStringLiteral("Wayland 桌面不支持全局热键"));
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return CreateUnavailableHotKeyBackend(QStringLiteral("没有 X 显示服务器，全局热键不可用"));
    return CreateX11HotKeyBackend(qgetenv("DISPLAY"));
}

} // namespace qx
