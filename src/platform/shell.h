#pragma once
// Shell folders on Linux: the Windows special folders the player asks for,
// mapped onto the XDG base and user folders. Every per-user path derives from
// HOME and XDG_* as they are at the moment of the call, so a test that points
// them at a temporary folder isolates itself.
//
// Threads: any thread, as long as no other thread changes the environment at
// the same time (getenv is not synchronised with setenv).
#include <string>
#include <vector>

namespace morvent::shell {

// Folder identifiers: the CSIDL numbers that stored files and callers use.
enum Folder : int {
    kDesktopFolder = 0x0000,
    kProgramsFolder = 0x0002,  // the user's start menu programs
    kPersonalFolder = 0x0005,  // documents
    kStartMenuFolder = 0x000b,
    kMusicFolder = 0x000d,
    kVideoFolder = 0x000e,
    kDesktopDirectoryFolder = 0x0010,
    kCommonStartMenuFolder = 0x0016,
    kCommonProgramsFolder = 0x0017,
    kCommonDesktopDirectoryFolder = 0x0019,
    kAppDataFolder = 0x001a,
    kLocalAppDataFolder = 0x001c,
    kInternetCacheFolder = 0x0020,
    kCommonAppDataFolder = 0x0023,
    kProgramFilesFolder = 0x0026,
    kPicturesFolder = 0x0027,
    kProfileFolder = 0x0028,
    kCommonFilesFolder = 0x002b,
};

// $HOME, or the password database's home when HOME is unset or empty.
std::string HomeFolder();
// $XDG_DATA_HOME, $XDG_CONFIG_HOME, $XDG_CACHE_HOME when set to an absolute
// path, else ~/.local/share, ~/.config, ~/.cache.
std::string DataHome();
std::string ConfigHome();
std::string CacheHome();

// A user folder as `xdg-user-dir NAME` gives it (NAME is DESKTOP, PICTURES,
// DOCUMENTS, MUSIC, VIDEOS, DOWNLOAD, ...): the XDG_<NAME>_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs with $HOME expanded. The file is read
// directly rather than by starting the tool, which gives the same answer
// without a child process. Empty when the file does not name the folder.
std::string UserDir(const std::string& name);

// The path of a special folder without a trailing '/', or empty text when
// the identifier has no counterpart here. Nothing is created.
//   program files, common files, application data -> $XDG_DATA_HOME
//   desktop        -> user dir DESKTOP, else ~/Desktop
//   start menu and its programs (user and all users) -> $XDG_DATA_HOME/applications
//   pictures       -> user dir PICTURES, else ~/Pictures
//   documents, music, videos -> their user dirs, else ~/Documents, ~/Music, ~/Videos
//   internet cache -> $XDG_CACHE_HOME
std::string SpecialFolderPath(int folderId);

// $TMPDIR when set to an absolute path, else /tmp; without a trailing '/'.
std::string TempFolder();
// The current working folder, or empty text when it cannot be determined.
std::string CurrentFolder();

// ---- Default applications (the XDG mimeapps.list) ----
//
// The desktop opens a MIME type with the first desktop entry that the
// [Default Applications] group of the user's mimeapps.list names for it.
// xdg-mime sets that entry the desktop's own way when it is installed; the
// list is edited directly to read an entry, to put an earlier one back
// exactly as it was, and to take ours out, which xdg-mime cannot do.

// $XDG_CONFIG_HOME/mimeapps.list.
std::string MimeAppsListPath();
// The whole value the user's list gives the type in [Default Applications]
// ("vlc.desktop;mpv.desktop;"), empty when it names none.
std::string UserMimeDefault(const std::string& mime);
// Makes desktopId the type's default: `xdg-mime default` when that tool is
// on PATH, else the list is written directly. True when the list names it
// first afterwards.
bool SetMimeDefault(const std::string& mime, const std::string& desktopId);
// Sets the type's entry in the user's list to value exactly; an empty value
// removes the entry. Other lines and groups stay as they are.
bool WriteUserMimeDefault(const std::string& mime, const std::string& value);

// The text of a mimeapps.list with the type's default entry set to value
// (removed when value is empty). Pure; the functions above use it.
std::string EditMimeAppsList(const std::string& text, const std::string& mime,
                             const std::string& value);
// The value of the type's entry in [Default Applications] of that text.
std::string MimeAppsListValue(const std::string& text, const std::string& mime);

// Quotes one argument for the Exec key of a desktop entry.
std::string QuoteExecArgument(const std::string& arg);

// Runs a program found on PATH with these arguments, its output discarded;
// its exit status, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& argv);
// Whether a program of that name is on PATH.
bool HaveProgram(const std::string& name);
// Opens a file or an address with the desktop's handler for it
// (`xdg-open`, found on PATH), without waiting for it; false when the
// handler could not be started.
bool OpenWithDesktop(const std::string& target);

}  // namespace morvent::shell
