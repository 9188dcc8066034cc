/*
 * Opens skins from a bare description file, from a ZIP archive on disk, from archive bytes held in
 * memory, or from the built-in resource, and lists the archive files of a folder. OpenBaseSkin
 * feeds OpenSkinArchive, which writes the bytes to a file and hands it to OpenSkin. OpenSkin runs
 * ExtractArchive into a fresh mkdtemp folder and then ReadDescription on the unpacked skin.xml. A
 * FolderGuard deletes each temporary folder when its loader returns. Every failure appends a
 * language text plus detail to the optional errors text and yields null.
 */
#include "skin/skin_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/file_io.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "skin/language_table.h"
#include "store/xml_document.h"

namespace morvent::skin {

namespace fs = std::filesystem;

namespace {

// Set by SetTraceHook; while it is null, milestones are dropped.
void (*g_traceHook)(const char*) = nullptr;

void Trace(const char* milestone) {
    if (g_traceHook)
        g_traceHook(milestone);
}

// Each error is one line: the language text for key, then the detail after a space when there is
// one. A null errors pointer turns all reporting off, so callers may pass null to ignore the
// reasons.
void AppendError(std::string* errors, const char* key, const std::string& detail) {
    if (!errors)
        return;
    *errors += Text(key).str();
    if (!detail.empty())
        *errors += " " + detail;
    *errors += "\n";
}

// Lowers through unsigned char so bytes above 127 never reach tolower as negative values; used for
// case-insensitive extension checks.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A private folder below the temporary folder; empty when none can be made.
std::string MakePrivateFolder(const char* prefix) {
    // mkdtemp replaces the six X's in place and creates the folder with owner-only access, so on
    // success pattern holds the real path.
    std::string pattern = shell::TempFolder() + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Removes the folder and everything in it on every return path, success or failure; an empty path
// removes nothing, and removal errors are swallowed through the error_code overload.
struct FolderGuard {
    std::string path;
    ~FolderGuard() {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
};

// Accepts a single path component only, so an entry can land nowhere but directly inside the
// extraction folder; e.g. "bmp/a.png", "..", "C:x" fail and "a.png" passes.
bool FlatName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || c == ':')
            return false;
    return true;
}

// The unpacked skin's description: reads and parses; appends the reason
// when it fails.
std::unique_ptr<Skin> ReadDescription(const std::string& path, const std::string& shownPath,
                                      std::string* errors, int version, SkinKind kind) {
    std::error_code ec;
    // The size is checked before reading, so a missing file and an oversized one each get their
    // own message.
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxDescriptionBytes) {
        AppendError(errors, "CanParseXMLFile",
                    shownPath + (ec ? ": cannot be read"
                                    : ": larger than the 4 MB a description may have"));
        return nullptr;
    }
    auto text = fileio::ReadFilePrefix(path, kMaxDescriptionBytes);
    if (!text) {
        AppendError(errors, "CanParseXMLFile", shownPath);
        return nullptr;
    }
    XmlDocument doc;
    // An empty root name is treated as a parse failure, so a document without an element is
    // reported like malformed text.
    if (!doc.Parse(text->c_str()) || doc.Root().GetName().empty()) {
        AppendError(errors, "CanParseXMLFile", shownPath);
        return nullptr;
    }
    // The folder keeps its trailing separator, e.g. "/tmp/x/skin.xml" gives "/tmp/x/", and a bare
    // "skin.xml" gives an empty folder.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string found;
    // Problems ReadSkin reports are appended even when it returns a skin, so warnings survive a
    // successful load.
    auto skin = ReadSkin(doc.Root(), folder, version, kind, &found);
    if (errors && !found.empty())
        *errors += found;
    // Taken from shownPath rather than path, so the folder never names the temporary copy that is
    // about to be deleted.
    if (skin)
        skin->folder = fs::path(shownPath).parent_path().string();
    return skin;
}

}  // namespace

// why must not be null; it is written on every failure. The first broken rule fails the whole
// archive, and files already written stay in folder for the caller's guard to remove.
bool ExtractArchive(const std::string& archivePath, const std::string& folder, std::string* why) {
    unzFile zip = unzOpen64(archivePath.c_str());
    if (!zip) {
        *why = "not a ZIP archive";
        return false;
    }
    // Closes the archive on every return, the early failures below included.
    struct Closer {
        unzFile z;
        ~Closer() { unzClose(z); }
    } closer{zip};
    unz_global_info64 info{};
    if (unzGetGlobalInfo64(zip, &info) != UNZ_OK) {
        *why = "damaged archive directory";
        return false;
    }
    if (info.number_entry > kMaxArchiveEntries) {
        *why = "more than " + std::to_string(kMaxArchiveEntries) + " entries";
        return false;
    }
    std::uint64_t total = 0;
    std::size_t written = 0;
    std::vector<char> chunk(10240);
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        // Counted again per entry, so at most kMaxArchiveEntries files are written whatever count
        // the directory declares.
        if (written >= kMaxArchiveEntries) {
            *why = "more than " + std::to_string(kMaxArchiveEntries) + " entries";
            return false;
        }
        unz_file_info64 fi{};
        char name[512];
        if (unzGetCurrentFileInfo64(zip, &fi, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            *why = "damaged entry";
            return false;
        }
        name[sizeof name - 1] = 0;
        const std::string entry = name;
        // A name that filled the buffer was cut off, so it is refused rather than written under a
        // shortened name.
        if (fi.size_filename >= sizeof name || !FlatName(entry)) {
            *why = "entry \"" + entry + "\" is not a plain file name";
            return false;
        }
        // Archives made on Unix keep the file type in the upper attribute
        // bits: anything but a regular file (a link above all) is refused.
        const unsigned madeBy = static_cast<unsigned>(fi.version >> 8);
        // A mode of 0 means no type was recorded, and such entries are let through.
        const unsigned mode = static_cast<unsigned>(fi.external_fa >> 16);
        if (madeBy == 3 && mode != 0 && !S_ISREG(mode)) {
            *why = "entry \"" + entry + "\" is not a regular file";
            return false;
        }
        // Written as a subtraction so the sum cannot overflow; total never exceeds the cap here.
        // e.g. with 60 MB already written, an entry declaring 5 MB is refused.
        if (fi.uncompressed_size > kMaxArchiveBytes - total) {
            *why = "unpacks to more than " + std::to_string(kMaxArchiveBytes >> 20) + " MB";
            return false;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            *why = "entry \"" + entry + "\" cannot be unpacked";
            return false;
        }
        const std::string target = folder + "/" + entry;
        // O_EXCL: a repeated name cannot overwrite, nor follow a planted link.
        const int fd =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            unzCloseCurrentFile(zip);
            *why = "entry \"" + entry + "\" cannot be written (" + std::strerror(errno) + ")";
            return false;
        }
        bool ok = true;
        for (;;) {
            const int got =
                unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
            if (got < 0) {
                ok = false;
                *why = "entry \"" + entry + "\" is damaged";
                break;
            }
            if (got == 0)
                break;
            // The directory's sizes are not trusted: the bytes are counted.
            total += static_cast<std::uint64_t>(got);
            if (total > kMaxArchiveBytes) {
                ok = false;
                *why = "unpacks to more than " + std::to_string(kMaxArchiveBytes >> 20) + " MB";
                break;
            }
            if (::write(fd, chunk.data(), static_cast<std::size_t>(got)) != got) {
                ok = false;
                *why = "entry \"" + entry + "\" cannot be written";
                break;
            }
        }
        ::close(fd);
        // Closing the entry is where a CRC mismatch shows, so it is checked only after the whole
        // entry has been read; an earlier error keeps its own message.
        if (unzCloseCurrentFile(zip) != UNZ_OK && ok) {
            ok = false;
            *why = "entry \"" + entry + "\" fails its checksum";
        }
        if (!ok)
            return false;
        ++written;
    }
    // An archive with an empty directory is refused here rather than later, when skin.xml would be
    // missing.
    if (written == 0) {
        *why = "the archive holds no files";
        return false;
    }
    return true;
}

std::unique_ptr<Skin> OpenSkin(const std::string& path, std::string* errors, int version,
                               SkinKind kind) {
    Trace("Skin is going to be loaded from file");
    // The extension comes from the file name only, so dots in folder names do not count; e.g.
    // "Dark.Skin.XML" and "theme" are read as bare descriptions, and any other extension, not only
    // "mvs", as an archive.
    const std::string file = fs::path(path).filename().string();
    const std::size_t dot = file.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : Lower(file.substr(dot + 1));
    if (dot == std::string::npos || ext == "xml")
        return ReadDescription(path, path, errors, version, kind);

    // Checked before any folder is made, so a missing path is reported plainly rather than as a
    // ZIP failure.
    if (!fileio::IsRegularFile(path)) {
        AppendError(errors, "CantDecompress", path + ": no such file");
        return nullptr;
    }
    FolderGuard folder{MakePrivateFolder("MorventSkin")};
    if (folder.path.empty()) {
        AppendError(errors, "NoTempDirectory", shell::TempFolder());
        return nullptr;
    }
    std::string why;
    if (!ExtractArchive(path, folder.path, &why)) {
        AppendError(errors, "CantDecompress", path + ": " + why);
        return nullptr;
    }
    Trace("Skin Decompressed");
    // The description must sit at the archive's top level under exactly this name.
    const std::string description = folder.path + "/skin.xml";
    if (!fileio::IsRegularFile(description)) {
        AppendError(errors, "CanParseXMLFile", path + ": no skin.xml inside");
        return nullptr;
    }
    // The shown path names the file inside the archive, e.g. "skins/a.mvs/skin.xml", so messages
    // point at the archive and not at the temporary copy.
    auto skin = ReadDescription(description, path + "/skin.xml", errors, version, kind);
    Trace("Skin XML Loaded");
    // Replaces what ReadDescription set: an archive skin's folder is the archive file itself.
    if (skin)
        skin->folder = path;
    return skin;
}

std::unique_ptr<Skin> OpenSkinArchive(std::span<const std::uint8_t> archive, std::string* errors,
                                      int version, SkinKind kind) {
    // This folder holds only the archive copy; OpenSkin makes its own second folder for the
    // unpacked entries.
    FolderGuard folder{MakePrivateFolder("MorventBase")};
    if (folder.path.empty()) {
        AppendError(errors, "NoTempDirectory", shell::TempFolder());
        return nullptr;
    }
    // The ".mvs" extension makes OpenSkin treat the copy as an archive.
    const std::string path = folder.path + "/MorventBase.mvs";
    {
        // The inner scope closes the stream before OpenSkin opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(archive.data()),
                  static_cast<std::streamsize>(archive.size()));
        if (!out) {
            AppendError(errors, "NoTempDirectory", folder.path);
            return nullptr;
        }
    }
    return OpenSkin(path, errors, version, kind);
}

std::unique_ptr<Skin> OpenBaseSkin(std::string* errors) {
    Trace("Base Skin is going to be loaded");
    const auto data = resources::Find("RCDATA/151");
    if (data.empty()) {
        AppendError(errors, "CantDecompress", "(built-in skin missing)");
        return nullptr;
    }
    // Loaded with the current version and the base kind rather than the file defaults.
    return OpenSkinArchive(data, errors, kSkinVersion, SkinKind::kBase);
}

void SetTraceHook(void (*hook)(const char* milestone)) {
    g_traceHook = hook;
}

std::vector<SkinEntry> ListSkins(const std::string& folder) {
    std::vector<SkinEntry> out;
    std::error_code ec;
    // An empty name or anything that is not a folder yields an empty list, not an error.
    if (folder.empty() || !fs::is_directory(folder, ec))
        return out;
    // A listing error ends the walk quietly and keeps the entries found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // The extension compare ignores case, so "A.MVS" counts; is_regular_file follows links, so
        // a link to a regular file is listed too.
        if (Lower(p.extension().string()) != ".mvs" || !it->is_regular_file(ec))
            continue;
        out.push_back({p.string(), p.stem().string()});
    }
    // Sorted by full path, which within one folder is byte order of the names, so upper case comes
    // before lower case.
    std::sort(out.begin(), out.end(),
              [](const SkinEntry& a, const SkinEntry& b) { return a.path < b.path; });
    return out;
}

}  // namespace morvent::skin
