#pragma once
// Skin files: ".mvs" ZIP archives holding a "skin.xml" and its bitmaps, bare
// "skin.xml" descriptions, the built-in base skin and the installed skins.
//
// An archive is untrusted input. It is unpacked into a private folder of its
// own (mkdtemp), only flat entry names are accepted (no folders, no "..", no
// absolute paths, no links), and the number of entries and the bytes they
// unpack to are capped; whatever breaks a rule fails the whole archive.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "skin/skin.h"

namespace morvent::skin {

// Limits on an archive and on a description.
inline constexpr std::size_t kMaxArchiveEntries = 512;
inline constexpr std::uint64_t kMaxArchiveBytes = 64u << 20;
inline constexpr std::uintmax_t kMaxDescriptionBytes = 4u << 20;

// Reads a skin from an archive, or from a description file when the
// extension is "xml" in any case or there is none. Problems are appended to
// errors (language texts, then the file); null when the skin is unusable.
std::unique_ptr<Skin> OpenSkin(const std::string& path, std::string* errors,
                               int version = kSkinVersion, SkinKind kind = SkinKind::kFile);

// Reads a skin held in memory as an archive (the built-in one).
std::unique_ptr<Skin> OpenSkinArchive(std::span<const std::uint8_t> archive, std::string* errors,
                                      int version = kSkinVersion, SkinKind kind = SkinKind::kFile);

// The built-in skin (resource "RCDATA/151"). Null only when the resource is
// missing or damaged; errors collects why.
std::unique_ptr<Skin> OpenBaseSkin(std::string* errors);

// Unpacks every entry of the archive into folder; false (with the reason in
// why) when an entry breaks a rule or cannot be written.
bool ExtractArchive(const std::string& archivePath, const std::string& folder, std::string* why);

// Loading records its milestones ("Skin Decompressed", ...) through this
// hook, the program's start-up trace; none by default.
void SetTraceHook(void (*hook)(const char* milestone));

// The installed skins: "*.mvs" files of folder, sorted by name.
struct SkinEntry {
    std::string path;
    std::string name;  // the file name without folder and extension
};
std::vector<SkinEntry> ListSkins(const std::string& folder);

}  // namespace morvent::skin
