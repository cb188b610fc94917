/*
 * Tells whether a window could open, by probing displays rather than starting Qt. The names in
 * QT_QPA_PLATFORM decide which of X11 and Wayland count; with no names, both do. One reachable
 * display is enough for an empty answer, and only after both probes fail is a phrase chosen from
 * the variables that are set.
 */
#include "platform/display.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>
#include <xcb/xcb.h>

namespace platform {

namespace {

std::string variable(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The platform names QT_QPA_PLATFORM lists, tried in order; options after ':' left out.
std::vector<std::string> platformNames() {
    std::vector<std::string> names;
    const std::string list = variable("QT_QPA_PLATFORM");
    std::size_t start = 0;
    while (start <= list.size()) {
        // Without a further ';' the end is clamped to the list's size, so start then passes it and
        // the loop stops: "wayland;xcb:a" gives "wayland", then "xcb".
        const std::size_t end = std::min(list.find(';', start), list.size());
        const std::string entry = list.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (!name.empty())
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

bool x11Reachable() {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the error is asked for
    // separately and the object is released either way.
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

// `display` must not be empty, as front() reads its first character; the socket is only looked up,
// not connected to.
bool waylandReachable(const std::string &display) {
    const std::string path = display.front() == '/' ? display : variable("XDG_RUNTIME_DIR") + "/" + display;
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

std::string missingDisplay() {
    std::vector<std::string> names = platformNames();
    bool x11 = names.empty();
    bool wayland = names.empty();
    for (const std::string &name : names) {
        if (name == "xcb")
            x11 = true;
        else if (std::string_view(name).starts_with("wayland"))
            wayland = true;
        else
            // Offscreen, a frame buffer or a platform unknown here: it finds its own way.
            return {};
    }
    const std::string xDisplay = variable("DISPLAY");
    const std::string wDisplay = variable("WAYLAND_DISPLAY");
    if ((x11 && !xDisplay.empty() && x11Reachable()) || (wayland && !wDisplay.empty() && waylandReachable(wDisplay)))
        return {};
    if (xDisplay.empty() && wDisplay.empty())
        return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    if (x11 && !xDisplay.empty())
        return "cannot open display " + xDisplay;
    if (wayland && !wDisplay.empty())
        return "cannot reach the Wayland display " + wDisplay;
    // Exactly one of x11 and wayland is true here, and its variable is the unset one.
    return x11 ? "no display (DISPLAY is not set)" : "no display (WAYLAND_DISPLAY is not set)";
}

} // namespace platform
