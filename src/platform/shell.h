#pragma once
// Shell folders on Linux: the Windows special folders the player asks for,
// mapped onto the XDG base and user folders. Every per-user path derives from
// HOME and XDG_* as they are at the moment of the call, so a test that points
// them at a temporary folder isolates itself.
//
// Threads: any thread, as long as no other thread changes the environment at
// the same time (getenv is not synchronised with setenv).
#include <string>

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

// Opens a file or an address with the desktop's handler for it
// (`xdg-open`, found on PATH), without waiting for it; false when the
// handler could not be started.
bool OpenWithDesktop(const std::string& target);

}  // namespace morvent::shell
