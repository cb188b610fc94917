#pragma once

// The desktop's file association and auto start for the current user, through the freedesktop
// conventions: a shared-mime-info package and desktop entries in the XDG data and config
// folders ($XDG_DATA_HOME or ~/.local/share, $XDG_CONFIG_HOME or ~/.config).

#include <string>

namespace platform {

// The MIME type that address files ("*.spl") get.
inline constexpr const char *splType = "application/x-tarnvik-spl";

// The desktop entry that opens address files; also its name in mimeapps.list.
inline constexpr const char *desktopEntryName = "tarnvik.desktop";

// The icon of address files in the icon theme, and its picture (SVG text): the green lamp.
inline constexpr const char *splIconName = "application-x-tarnvik-spl";
extern const char *const splIconSvg;

// Associates "*.spl" files with the program at `programPath`, in this order: the type's icon
// icons/hicolor/scalable/mimetypes/application-x-tarnvik-spl.svg, the MIME package
// mime/packages/tarnvik-spl.xml naming that icon (then update-mime-database), the desktop entry
// applications/tarnvik.desktop (then update-desktop-database), and the default application in
// mimeapps.list, whose other lines stay as they are. The first three are written anew on every
// call; mimeapps.list only when our entry is missing or differs. Every file is replaced
// atomically (platform/file.h), so a failed write leaves the old file whole.
// Returns false at the first file that cannot be written; the files after it are not written.
// The two update tools run where installed, each with a time limit; their failures are ignored.
// An installed program, one that a packaged applications/tarnvik.desktop in $XDG_DATA_DIRS
// starts, writes only the default application: it removes the user's icon, MIME package and
// desktop entry, which would shadow the packaged ones.
bool registerfiletype(const std::string &programPath);

// True when the auto-start entry autostart/tarnvik.desktop exists in the config folder.
bool autostartExists();

// `on`: writes the auto-start entry starting `programPath` (creating the autostart folder);
// otherwise removes it. Returns false when the entry cannot be written, or cannot be removed,
// which includes an entry that is not there.
bool setAutostart(bool on, const std::string &programPath);

// One argument of a desktop entry's Exec key: quoted, with `"`, `` ` ``, `$` and `\` escaped
// inside the quotes, `%` doubled, and the string escapes of desktop entry values applied.
std::string desktopExecArgument(const std::string &argument);

} // namespace platform
