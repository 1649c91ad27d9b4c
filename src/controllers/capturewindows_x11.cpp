// The windows on an X screen for the capture's window picking: the window
// manager's stacking list when there is one (frames included), else the root
// window's children, frontmost first, each with its visible children. Kept in
// its own unit because of the X headers.
#include "controllers/capturewindows.h"

#ifdef QX_HAVE_XCB
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#endif

namespace qx {

#ifdef QX_HAVE_XCB
namespace {

// Owns one xcb reply and releases it with free when it leaves scope, as libxcb replies require.
// Copying is deleted so the pointer is freed once; a null reply, from a failed request, tests
// false.
template <typename T>
struct Reply {
    T* p = nullptr;
    explicit Reply(T* r) : p(r) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Reads windows over one open connection below one root. The EWMH state is set up in the
// constructor and wiped in the destructor, so a reader must be destroyed before its connection is
// closed.
class TWindowReader {
public:
    TWindowReader(xcb_connection_t* c, xcb_window_t root, const QPoint& origin)
        : fC(c), fRoot(root), fOrigin(origin)
    {
        // When the atom requests fail, every EWMH query here is skipped: no stacking list, frame
        // extents or window types, only the plain window tree.
        fHaveEwmh = xcb_ewmh_init_atoms_replies(&fEwmh, xcb_ewmh_init_atoms(c, &fEwmh), nullptr) != 0;
    }
    ~TWindowReader()
    {
        if (fHaveEwmh)
            xcb_ewmh_connection_wipe(&fEwmh);
    }

    // Both sources list windows bottom to top, the EWMH stacking list by that standard and
    // query_tree in stacking order, so the reverse loop yields frontmost first. Depth 2 keeps the
    // window, its children and their children.
    std::vector<TCaptureWindow> TopLevel()
    {
        std::vector<xcb_window_t> bottomToTop;
        bool managed = false;
        if (fHaveEwmh) {
            xcb_ewmh_get_windows_reply_t list;
            if (xcb_ewmh_get_client_list_stacking_reply(&fEwmh, xcb_ewmh_get_client_list_stacking(&fEwmh, 0), &list, nullptr)) {
                bottomToTop.assign(list.windows, list.windows + list.windows_len);
                xcb_ewmh_get_windows_reply_wipe(&list);
                // An empty stacking list is treated like no window manager, and the root's
                // children are read instead.
                managed = !bottomToTop.empty();
            }
        }
        if (!managed)
            bottomToTop = Children(fRoot);
        std::vector<TCaptureWindow> result;
        for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it) {
            auto w = Describe(*it, managed, 2);
            if (w)
                result.push_back(std::move(*w));
        }
        return result;
    }

private:
    std::vector<xcb_window_t> Children(xcb_window_t parent)
    {
        // A failed query, for example on a window destroyed during the walk, gives an empty list
        // rather than an error.
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(fC, xcb_query_tree(fC, parent), nullptr));
        if (!tree)
            return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.p);
        return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.p));
    }

    bool Viewable(xcb_window_t w)
    {
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(fC, xcb_get_window_attributes(fC, w), nullptr));
        // Keeps only viewable InputOutput windows, so InputOnly windows and those with an unmapped
        // ancestor are left out.
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    }

    std::optional<QRect> RootRect(xcb_window_t w)
    {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(fC, xcb_get_geometry(fC, w), nullptr));
        if (!g)
            return std::nullopt;
        // Geometry's x and y are relative to the parent, so only its size is used; translating the
        // window's own (0,0) into root coordinates gives its absolute position.
        Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(fC, xcb_translate_coordinates(fC, w, fRoot, 0, 0), nullptr));
        if (!t)
            return std::nullopt;
        // Subtracting the origin gives capture-window coordinates: a window at root (1930, 40)
        // with origin (1920, 0) becomes x 10, y 40.
        return QRect(t->dst_x - fOrigin.x(), t->dst_y - fOrigin.y(), g->width, g->height);
    }

    bool IsDesktop(xcb_window_t w)
    {
        if (!fHaveEwmh)
            return false;
        xcb_ewmh_get_atoms_reply_t types;
        if (!xcb_ewmh_get_wm_window_type_reply(&fEwmh, xcb_ewmh_get_wm_window_type(&fEwmh, w), &types, nullptr))
            return false;
        bool desktop = false;
        // The window counts as a desktop when any of its listed types is the desktop type; the
        // reply is wiped after the loop.
        for (uint32_t i = 0; i < types.atoms_len; ++i)
            desktop = desktop || types.atoms[i] == fEwmh._NET_WM_WINDOW_TYPE_DESKTOP;
        xcb_ewmh_get_atoms_reply_wipe(&types);
        return desktop;
    }

    std::optional<TCaptureWindow> Describe(xcb_window_t w, bool withFrame, int depth)
    {
        if (!Viewable(w))
            return std::nullopt;
        auto rect = RootRect(w);
        if (!rect || rect->isEmpty())
            return std::nullopt;
        TCaptureWindow result;
        result.rect = *rect;
        // Only windows from a window manager's stacking list get frame extents and the desktop
        // flag. Children and windows read from the root's tree keep their bare rectangle and
        // isDesktop false.
        if (withFrame && fHaveEwmh) {
            xcb_ewmh_get_extents_reply_t e;
            if (xcb_ewmh_get_frame_extents_reply(&fEwmh, xcb_ewmh_get_frame_extents(&fEwmh, w), &e, nullptr))
                result.rect.adjust(-static_cast<int>(e.left), -static_cast<int>(e.top), static_cast<int>(e.right), static_cast<int>(e.bottom));
            result.isDesktop = IsDesktop(w);
        }
        if (depth > 0) {
            const auto children = Children(w);
            // Children are reversed to frontmost first as well; those that are not viewable or
            // have no size are dropped.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                if (auto child = Describe(*it, false, depth - 1))
                    result.children.push_back(std::move(*child));
        }
        return result;
    }

    xcb_connection_t* fC;
    xcb_window_t fRoot;
    QPoint fOrigin;
    xcb_ewmh_connection_t fEwmh{};
    bool fHaveEwmh = false;
};

} // namespace
#endif

// Returns an empty list when no display is named and DISPLAY is unset, when the connection fails,
// or when built without xcb.
std::vector<TCaptureWindow> EnumerateScreenWindows(const QByteArray& display, const QPoint& origin)
{
#ifdef QX_HAVE_XCB
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    int screen = 0;
    // A null name makes xcb use DISPLAY; screen receives the screen number the name selects.
    xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return {};
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the roots iterator to that screen; the loop also stops when no screens remain.
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    std::vector<TCaptureWindow> result;
    {
        // The inner scope destroys the reader, wiping its EWMH state, before xcb_disconnect closes
        // the connection it uses.
        TWindowReader reader(c, it.data->root, origin);
        result = reader.TopLevel();
    }
    xcb_disconnect(c);
    return result;
#else
    Q_UNUSED(display);
    Q_UNUSED(origin);
    return {};
#endif
}

} // namespace qx
