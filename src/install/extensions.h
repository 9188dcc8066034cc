#pragma once
// The extensions the player opens and registers, the MIME types the desktop
// knows them by, and the names under which the player's associations are
// recorded in the registry. Shared by the installer, the association dialog
// and the uninstaller.
#include <cstddef>
#include <string_view>

namespace morvent::install {

struct ExtensionInfo {
    const char* name;  // upper case, as the registry keys spell it
    const char* mime;
};

// Fixed order: the installer registers one class per entry in this order.
// The association dialog lists the first kListedExtensionCount; the rest are
// types FFmpeg opens that scripts may associate from the command line.
inline constexpr ExtensionInfo kExtensions[] = {
    {"ASF", "video/x-ms-asf"},
    {"AVI", "video/x-msvideo"},
    {"DIVX", "video/x-msvideo"},
    {"M1V", "video/mpeg"},
    {"M2V", "video/mpeg"},
    {"MVL", "application/x-morvent-playlist"},
    {"MPEG", "video/mpeg"},
    {"MPG", "video/mpeg"},
    {"OGM", "video/x-ogm+ogg"},
    {"VOB", "video/mpeg"},
    {"WMV", "video/x-ms-wmv"},
    {"XQT", "video/quicktime"},
    {"RM", "application/vnd.rn-realmedia"},
    {"VIV", "video/vnd.vivo"},
    {"AVS", "video/x-avs"},
    {"MVR", "video/x-morvent-recording"},
    {"MKV", "video/x-matroska"},
    {"MP4", "video/mp4"},
    {"WEBM", "video/webm"},
    {"MOV", "video/quicktime"},
};
inline constexpr std::size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);
inline constexpr std::size_t kListedExtensionCount = 16;

// The player's desktop entries, by the ids the desktop knows them by.
inline constexpr const char* kPlayerDesktopId = "morvent-player.desktop";
inline constexpr const char* kUninstallDesktopId = "morvent-player-uninstall.desktop";
inline constexpr const char* kIconName = "morvent-player";
// Program files in the destination folder.
inline constexpr const char* kPlayerFileName = "morvent";
inline constexpr const char* kUninstallerFileName = "morvent-uninstall";

// Registry names of an association. The class key HKEY_CLASSES_ROOT\.EXT
// names the file class in its default value; the player's is
// kClassPrefix + EXT, and the bare kBareClass counts as the player's too.
// The Explorer key names the application that opens the type; the player's
// is its desktop entry.
inline constexpr const char* kClassPrefix = "MorventPlayer.";
inline constexpr const char* kBareClass = "MorventPlayer";
inline constexpr const char* kClassBackup = "MorventBackup";
inline constexpr const char* kFileExtsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
inline constexpr const char* kApplicationValue = "Application";
inline constexpr const char* kApplicationBackup = "MorventBackupApplication";

// The entry for an extension, upper or lower case, with or without its dot;
// nullptr when the player does not handle it.
inline const ExtensionInfo* FindExtension(std::string_view ext) {
    if (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    for (const ExtensionInfo& e : kExtensions) {
        std::string_view n = e.name;
        if (n.size() != ext.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i) {
            char c = ext[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            same = c == n[i];
        }
        if (same)
            return &e;
    }
    return nullptr;
}

// Whether a desktop's default-application value ("a.desktop;b.desktop;")
// names the player first.
inline bool NamesPlayerValue(std::string_view value) {
    const std::string_view id = kPlayerDesktopId;
    return value.substr(0, id.size()) == id &&
           (value.size() == id.size() || value[id.size()] == ';');
}

}  // namespace morvent::install
