/*
 * Installs decoder packages and registers the shared libraries they carry. InstallPackage checks
 * for a digest, downloads through the dialog and hands the bytes to InstallDownloadedPackage,
 * which verifies the SHA-256, then either writes a bare library and registers it, or unpacks a ZIP
 * into a staging folder, swaps it into place and runs its registry script, whose COM entries come
 * back here through RegisterServer. Every registry write, added decoder and registered library
 * goes into an InstallJournal so a failure can undo them. g_loaded, shared under its lock, keeps
 * each library loaded and stops a second registration of the same canonical path;
 * InstallNetworkHooks wires these steps into the codec base.
 */
#include "net/package.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "pipeline/codec_base.h"
#include "pipeline/decoder_registry.h"
#include "platform/dialogs/message_box.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/shell.h"

namespace morvent::net {

namespace fs = std::filesystem;

namespace {

// Libraries registered in this run, by path: a second registration would
// add their decoders twice.
std::mutex g_loadedLock;
std::map<std::string, void*> g_loaded;  // guarded by g_loadedLock

class CollectingHost final : public DecoderPackageHost {
public:
    // Keeps at most 64 factories; any further ones a library's entry hands over are dropped
    // without notice.
    void AddDecoder(media::FilterFactory factory) override {
        if (factories.size() < 64)
            factories.push_back(std::move(factory));
    }
    std::vector<media::FilterFactory> factories;
};

// Compares the tail byte by byte after folding to lower case, so "Pack.ZIP" ends with ".zip"; a
// suffix longer than s never matches.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

// A name safe for our folder: letters, digits, ".", "_", "-" and "+", not
// starting with a dot.
bool IsPlainName(std::string_view name) {
    // Example: "dec-1.0+x.zip" passes, while ".hidden", "a b.zip" and a 129-character name fail.
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' &&
            c != '+')
            return false;
    return true;
}

// The address's last component, without query or fragment.
std::string LastComponent(const std::string& address) {
    // Cuts at the first '?' or '#' before looking for the last slash, so "a/b/d.zip?v=1#top"
    // yields "d.zip"; a string with no slash is returned whole.
    std::string path = address.substr(0, address.find_first_of("?#"));
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a 64-digit hexadecimal string, the length of a SHA-256 in hex, counts as a digest; case is
// left for the caller to fold.
bool IsHexDigest(std::string_view d) {
    if (d.size() != 64)
        return false;
    for (char c : d)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts relative names whose every '/'-separated part is non-empty and not "." or "..":
// "lib/d.so" and "lib/" pass, while "lib//d.so", "a/../b" and "/etc" fail.
bool SafeEntryName(std::string_view name) {
    if (name.empty() || name.size() > kMaxPackageNameLength || name.front() == '/' ||
        name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    std::string_view rest = name;
    if (rest.back() == '/')
        rest.remove_suffix(1);  // a folder entry
    while (true) {
        const std::size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (cut == std::string_view::npos)
            return true;
        rest.remove_prefix(cut + 1);
    }
}

// Errors are swallowed: this is used for cleanup, where a missing path or a failed removal must
// not change the outcome.
void RemoveQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

// Each digest byte becomes two lower-case hex digits, high nibble first, so 0x3f gives "3f". On a
// digest failure the result is empty, which never equals a 64-digit expected digest.
std::string Sha256Hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
        return {};
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

// Default options plus a journal: the library is remembered for the next start, and a load failure
// shows the message box.
int RegisterServer(const std::string& path, InstallJournal* journal, std::string* message) {
    RegisterOptions o;
    o.journal = journal;
    return RegisterServer(path, o, message);
}

int RegisterServer(const std::string& path, const RegisterOptions& options, std::string* message) {
    auto say = [&](std::string text) {
        if (message)
            *message = std::move(text);
    };
    // Paths here begin with '/', so only '-' marks a flag.
    if (!path.empty() && path.front() == '-') {
        say(path + " is a flag, not a library");
        return kRegisterFlag;
    }
    std::error_code ec;
    // The canonical path is the key in g_loaded, so two spellings of the same file count as one
    // library.
    const std::string key = fs::weakly_canonical(path, ec).string();
    {
        std::lock_guard lock(g_loadedLock);
        // An already registered library reports success without calling its entry again, so its
        // decoders are not added twice.
        if (g_loaded.count(key)) {
            say(std::string(kRegisterServerEntry) + " in " + path + " succeeded.");
            return kRegistered;
        }
    }
    // RTLD_NOW resolves every symbol at once, so a library with missing dependencies fails here
    // rather than later inside a graph.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        const std::string text = "LoadLibary(\"" + path + "\") failed.";
        say(text + (why ? std::string(" ") + why : std::string()));
        if (options.showFailure) {
            dialogs::MessageBoxRequest box;
            box.text = text;
            box.caption = "Register";
            box.icon = dialogs::MessageIcon::kError;
            dialogs::ShowMessageBox(0, box);
        }
        return kRegisterCannotLoad;
    }
    // The entry is looked up by its exported name; without it, the library is closed again at
    // once.
    auto entry = reinterpret_cast<RegisterServerEntry>(dlsym(handle, kRegisterServerEntry));
    if (!entry) {
        dlclose(handle);
        const std::string name = fs::path(path).filename().string();
        if (EndsWithNoCase(path, ".so"))
            say(name + " was loaded, but the " + kRegisterServerEntry +
                " entry point was not found. " + name +
                " may not be exported, or a corrupt version may be in memory.");
        else
            say(name + " was loaded, but the " + kRegisterServerEntry +
                " entry point was not found. " + name +
                " does not appear to be a decoder library (.so).");
        return kRegisterNoEntry;
    }
    CollectingHost host;
    // The entry receives the ABI number and the collecting host; a negative answer means failure,
    // and any other value counts as success.
    const int r = entry(kDecoderPackageAbi, &host);
    if (r < 0) {
        host.factories.clear();  // their code lives in the library
        dlclose(handle);
        say(std::string(kRegisterServerEntry) + " in " + path + " failed.");
        return kRegisterFailed;
    }
    // The journal gets the library and each decoder's class id before the decoders are added, so
    // Undo can take the decoders out and forget the library.
    if (options.journal)
        options.journal->libraries.push_back(key);
    for (media::FilterFactory& f : host.factories) {
        if (options.journal)
            options.journal->decoders.push_back(f.classId);
        AddPackageDecoder(std::move(f));
    }
    {
        // Kept loaded for the rest of the run: the decoders' code lives there.
        std::lock_guard lock(g_loadedLock);
        g_loaded[key] = handle;
    }
    // The record is a value named by the path, whose data is the path itself plus a terminating
    // zero byte; RegisterInstalledPackages reads it back at the next start. Because the write is
    // journalled, Undo takes it back too.
    if (options.remember) {
        RegistryWrite w;
        w.root = registry::Root::kCurrentUser;
        w.path = kInstalledPackagesKey;
        w.value = path;
        w.data.assign(path.begin(), path.end());
        w.data.push_back(0);
        (void)JournalledWrite(w, options.journal);
    }
    say(std::string(kRegisterServerEntry) + " in " + path + " succeeded.");
    return kRegistered;
}

void ForgetRegistration(const std::string& path) {
    std::error_code ec;
    // Uses the same canonical key as RegisterServer; the library handle stays open, and only the
    // record that blocks a repeat registration goes.
    const std::string key = fs::weakly_canonical(path, ec).string();
    std::lock_guard lock(g_loadedLock);
    g_loaded.erase(key);
}

int RegisterInstalledPackages(std::vector<std::string>* report) {
    const registry::Key key(registry::Root::kCurrentUser, kInstalledPackagesKey);
    auto values = registry::EnumValues(key);
    if (!values)
        return 0;
    int count = 0;
    RegisterOptions o;
    // Startup registration rewrites no record and shows no message box; a failing value is
    // reported and deleted instead.
    o.remember = false;
    o.showFailure = false;
    for (const registry::ValueInfo& v : *values) {
        auto path = registry::GetString(key, v.name);
        std::string message;
        if (path && RegisterServer(*path, o, &message) == kRegistered) {
            ++count;
            continue;
        }
        // A value whose data cannot be read as a string never reaches RegisterServer and leaves
        // message empty, hence the fallback text.
        if (report)
            report->push_back(message.empty() ? v.name + ": not a library path" : message);
        (void)registry::DeleteValue(key, v.name);
    }
    return count;
}

// A non-empty configured folder wins; otherwise packages go to a "morvent/Decoder Packages" folder
// under the shell's data home.
std::string PackageFolder() {
    const std::string& configured = CurrentNetConfig().packageFolder;
    if (!configured.empty())
        return configured;
    return shell::DataHome() + "/morvent/Decoder Packages";
}

Result<std::vector<std::string>> UnpackPackage(const std::string& zipPath,
                                               const std::string& folder) {
    unzFile zip = unzOpen64(zipPath.c_str());
    if (!zip)
        return Error("not a ZIP archive", zipPath);
    // Closes the archive on every return below, including the early refusals.
    struct Closer {
        unzFile z;
        ~Closer() { unzClose(z); }
    } closer{zip};
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
        return Error("damaged ZIP archive", zipPath);
    // The header's count is checked first, and entries are counted again while walking, so the
    // limit holds whatever the header says.
    if (global.number_entry > kMaxPackageEntries)
        return Error("package holds more than " + std::to_string(kMaxPackageEntries) + " entries",
                     zipPath);
    std::vector<std::string> written;
    std::uint64_t total = 0;
    std::size_t entries = 0;
    int r = unzGoToFirstFile(zip);
    for (; r == UNZ_OK; r = unzGoToNextFile(zip)) {
        if (++entries > kMaxPackageEntries)
            return Error(
                "package holds more than " + std::to_string(kMaxPackageEntries) + " entries",
                zipPath);
        unz_file_info64 info{};
        // The buffer holds one byte more than the longest accepted name; a longer stored name is
        // refused rather than taken truncated.
        char name[kMaxPackageNameLength + 1];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            info.size_filename > kMaxPackageNameLength)
            return Error("damaged or overlong entry name in package", zipPath);
        const std::string entry(name, info.size_filename);
        if (!SafeEntryName(entry))
            return Error("package entry \"" + entry + "\" would land outside the package folder",
                         zipPath);
        // Archives made on Unix keep the file type in the upper half of the
        // external attributes: only plain files and folders are taken.
        const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
        const bool unixMade = (info.version >> 8) == 3;
        // A mode of zero, meaning no type was recorded, is accepted, as are archives not made on
        // Unix.
        if (unixMade && (mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG &&
            (mode & S_IFMT) != S_IFDIR)
            return Error("package entry \"" + entry + "\" is a link or a special file", zipPath);
        const fs::path target = fs::path(folder) / entry;
        std::error_code ec;
        // A trailing slash marks a folder entry: it is created and has no data to read.
        if (entry.back() == '/') {
            fs::create_directories(target, ec);
            if (ec)
                return Error("cannot create folder " + target.string() + " (" + ec.message() + ")");
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return Error("cannot create folder " + target.parent_path().string() + " (" +
                         ec.message() + ")");
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            return Error("cannot read package entry \"" + entry + "\"", zipPath);
        // O_EXCL refuses to replace anything already at the target, and O_NOFOLLOW refuses a
        // symbolic link there.
        const int fd =
            open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            unzCloseCurrentFile(zip);
            return Error("cannot create " + target.string() + " (package entry \"" + entry + "\")");
        }
        // The path is recorded before any data arrives, so the list also names a file left half
        // written by a refusal.
        written.push_back(target.string());
        char buf[65536];
        bool ok = true;
        std::string why;
        for (;;) {
            const int n = unzReadCurrentFile(zip, buf, sizeof buf);
            if (n < 0) {
                ok = false;
                why = "damaged package entry \"" + entry + "\"";
                break;
            }
            if (n == 0)
                break;
            // total counts bytes across all entries and is checked before each write, so the limit
            // of 64 << 20 = 67,108,864 bytes applies to the whole package.
            total += static_cast<std::uint64_t>(n);
            if (total > kMaxPackageBytes) {
                ok = false;
                why = "package unpacks to more than " + std::to_string(kMaxPackageBytes) + " bytes";
                break;
            }
            if (write(fd, buf, static_cast<std::size_t>(n)) != n) {
                ok = false;
                why = "cannot write " + target.string();
                break;
            }
        }
        close(fd);
        // Closing checks the entry's CRC.
        if (unzCloseCurrentFile(zip) != UNZ_OK && ok) {
            ok = false;
            why = "damaged package entry \"" + entry + "\" (CRC)";
        }
        if (!ok)
            return Error(why, zipPath);
    }
    // The loop also ends when stepping to the next entry returns an error; only the end-of-list
    // code means every entry was read.
    if (r != UNZ_END_OF_LIST_OF_FILE)
        return Error("damaged ZIP archive", zipPath);
    return written;
}

InstallReport InstallDownloadedPackage(const std::string& address, const std::string& sha256,
                                       std::string_view bytes) {
    InstallReport report;
    report.address = address;
    auto fail = [&](std::string why) {
        report.error = std::move(why);
        return report;
    };
    // Refuses before touching the disk when no usable digest is given.
    if (!IsHexDigest(sha256))
        return fail("the codec base gives no SHA-256 digest for " + address +
                    "; the package was not installed");
    const std::string digest = Sha256Hex(bytes);
    // The expected digest is folded to lower case to match Sha256Hex, so an upper-case digest from
    // the codec base still matches.
    if (digest != Lower(sha256))
        return fail("the package " + address + " does not match its SHA-256 digest (expected " +
                    Lower(sha256) + ", got " + digest + "); it was not installed");
    // The file name comes from the address and decides both the install path and, through its
    // ".zip" ending, the kind of package.
    const std::string name = LastComponent(address);
    if (!IsPlainName(name))
        return fail("the package name \"" + name + "\" in " + address +
                    " is not a plain file name");

    const fs::path root = PackageFolder();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        return fail("cannot create the package folder " + root.string() + " (" + ec.message() +
                    ")");

    InstallJournal journal;
    const bool zip = EndsWithNoCase(name, ".zip");
    if (!zip) {
        // A bare library: written beside the others and registered.
        const fs::path target = root / name;
        // The dotted ".partial" name keeps an incomplete file from sitting under the library's own
        // name; only the rename gives it that name.
        const fs::path partial = root / ("." + name + ".partial");
        if (auto s = fileio::WriteFileAtomic(partial.string(), bytes); !s)
            return fail(s.error().what());
        fs::rename(partial, target, ec);
        if (ec) {
            RemoveQuietly(partial);
            return fail("cannot write " + target.string() + " (" + ec.message() + ")");
        }
        std::string message;
        // This overload journals and remembers; on failure, Undo takes back whatever it recorded
        // and the written library is removed.
        if (RegisterServer(target.string(), &journal, &message) != kRegistered) {
            journal.Undo();
            RemoveQuietly(target);
            return fail(message);
        }
        report.installed = true;
        return report;
    }

    // For a package "d.zip" the names are: archive ".d.zip.partial", staging ".d.partial", final
    // folder "d", previous copy ".d.old", and script "d/d.xml".
    const std::string stem = name.substr(0, name.size() - 4);
    const fs::path archive = root / ("." + name + ".partial");
    const fs::path staging = root / ("." + stem + ".partial");
    const fs::path final = root / stem;
    const fs::path old = root / ("." + stem + ".old");
    // Leftovers of an earlier interrupted installation are removed first, so create_directory and
    // the renames start from nothing.
    RemoveQuietly(archive);
    RemoveQuietly(staging);
    RemoveQuietly(old);
    auto cleanStaging = [&] {
        RemoveQuietly(archive);
        RemoveQuietly(staging);
    };
    if (auto s = fileio::WriteFileAtomic(archive.string(), bytes); !s) {
        cleanStaging();
        return fail(s.error().what());
    }
    // create_directory fails if staging still exists, which the removals above prevent.
    fs::create_directory(staging, ec);
    if (ec) {
        cleanStaging();
        return fail("cannot create " + staging.string() + " (" + ec.message() + ")");
    }
    auto unpacked = UnpackPackage(archive.string(), staging.string());
    // The archive is no longer needed once unpacking has ended, whether or not it succeeded.
    RemoveQuietly(archive);
    if (!unpacked) {
        cleanStaging();
        return fail(unpacked.error().what());
    }
    // The package takes its folder's place; an earlier copy waits aside
    // until the new one has registered.
    const bool hadOld = fs::exists(final, ec);
    if (hadOld)
        fs::rename(final, old, ec);
    if (!ec)
        fs::rename(staging, final, ec);
    // If moving the old copy aside or the new one in failed, the old copy is put back when its
    // folder name is free.
    if (ec) {
        cleanStaging();
        if (hadOld && !fs::exists(final))
            fs::rename(old, final, ec);
        return fail("cannot move the package into " + final.string() + " (" + ec.message() + ")");
    }
    const fs::path script = final / (stem + ".xml");
    bool serversOk = true;
    // report.notes gathers the script's skipped elements and failures; serversOk turns false when
    // any listed library fails to register.
    const bool ran = RunRegistryScript(script.string(), &journal, &report.notes, &serversOk);
    // Undo reverses registry writes and decoders before the folder is deleted; then the earlier
    // copy returns under its name.
    if (!ran || !serversOk) {
        journal.Undo();
        RemoveQuietly(final);
        if (hadOld)
            fs::rename(old, final, ec);
        std::string why = "the package " + address + " could not be installed";
        for (const std::string& n : report.notes) why += "\n" + n;
        return fail(why);
    }
    // The earlier copy is dropped only after success; the script file is deleted once applied, and
    // non-fatal notes go to the log as warnings.
    RemoveQuietly(old);
    fs::remove(script, ec);
    for (const std::string& n : report.notes)
        log::Write(log::Level::kWarning, "decoder package: " + n);
    report.installed = true;
    return report;
}

InstallReport InstallPackage(const std::string& link, const std::string& sha256,
                             const DownloadUi& ui) {
    InstallReport report;
    // ResolveLink turns the codec base's link into the full address used both for the download and
    // in messages.
    report.address = ResolveLink(link);
    // Refused before anything travels: no digest to check, or not HTTPS.
    if (!IsHexDigest(sha256)) {
        report.error = "the codec base gives no SHA-256 digest for " + report.address +
                       "; the package was not installed";
        return report;
    }
    DownloadResult download = RunDownloadDialog(report.address, ui);
    // A cancelled download yields the "was cancelled" text that InstallNetworkHooks looks for to
    // stay silent; otherwise the download's own error is used, or a generic one when it has no
    // text.
    if (!download.data) {
        if (download.code == kDownloadCancelled)
            report.error = "the download of " + report.address + " was cancelled";
        else
            report.error = download.error.what().empty()
                               ? "nothing was downloaded from " + report.address
                               : download.error.what();
        return report;
    }
    return InstallDownloadedPackage(report.address, sha256, *download.data);
}

void InstallNetworkHooks(NetUi ui) {
    CodecBaseHooks hooks;
    hooks.ask = ui.ask;
    // The question and the dialogs belong to the user-interface thread; the
    // playlist's information thread builds graphs too, and must not ask.
    hooks.mayAsk = [] { return ui::IsUiThread(); };
    // The fetch returns the codec base's bytes or an empty string; a cancel stays silent, and
    // other failures are shown when showError is set and the error has text.
    hooks.fetch = [ui] {
        DownloadResult r = RunDownloadDialog(DownloadSite() + kCodecBaseName, ui.download);
        if (r.data)
            return std::move(*r.data);
        if (r.code != kDownloadCancelled && ui.showError && !r.error.what().empty())
            ui.showError(r.error.what());
        return std::string();
    };
    hooks.install = [ui](const CodecEntry& entry) {
        // Installs only on the user-interface thread and only for entries with a filter link; a
        // missing digest becomes an empty string, which InstallPackage refuses.
        if (!entry.filterLink || !ui::IsUiThread())
            return false;
        InstallReport r = InstallPackage(*entry.filterLink, entry.sha256.value_or(""), ui.download);
        // Cancellation is recognised by its message text, so changing that wording in
        // InstallPackage would make cancels show an error.
        if (!r.installed && ui.showError && r.error.find("was cancelled") == std::string::npos)
            ui.showError(r.error);
        return r.installed;
    };
    CodecBase::SetHooks(std::move(hooks));
}

}  // namespace morvent::net
