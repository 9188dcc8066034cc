#pragma once
// Decoder packages: a ZIP archive holding a shared library that implements
// our decoder filter interface and a registry script of the same name ("d.zip"
// holds "d.xml"), or a bare library. Installing one downloads it, checks its
// SHA-256 against the digest the codec base gives, unpacks it into its own
// folder below the player's per-user data folder, applies its script and
// registers its library, whose decoders then join the registry the graphs
// are built with. Anything that fails takes back what the installation wrote.
//
// Libraries registered stay recorded (HKEY_CURRENT_USER\Software\Morvent
// Player\Morvent Player\Decoder Packages), and RegisterInstalledPackages
// loads them again at the next start.
//
// Threads: the user-interface thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/download.h"
#include "net/registry_script.h"
#include "platform/error.h"

namespace morvent::net {

// What RegisterServer answers.
enum RegisterServerCode : int {
    kRegistered = 0,
    kRegisterFlag = 1,        // the path was a flag ("-..."); nothing loaded
    kRegisterNoOle = 2,       // kept for its number; nothing here can fail so
    kRegisterCannotLoad = 3,  // the library would not load
    kRegisterNoEntry = 4,     // no registration entry in it
    kRegisterFailed = 5,      // the entry reported failure
};

struct RegisterOptions {
    InstallJournal* journal = nullptr;  // records the decoders and the record written
    bool remember = true;               // record the library for the next start
    bool showFailure = true;            // the "Register" message box on a load failure
};

// Loads the library and calls its registration entry (kRegisterServerEntry,
// see pipeline/decoder_registry.h). message receives the outcome's text.
// A library already registered in this run is not registered twice.
int RegisterServer(const std::string& path, const RegisterOptions& options = {},
                   std::string* message = nullptr);
// Convenience for the registry script: journalled, remembered, shown.
int RegisterServer(const std::string& path, InstallJournal* journal, std::string* message);

// Forgets that a library registered in this run (its decoders were taken
// out again), so that registering it later calls its entry again. The
// library itself stays loaded: code of it may still be on some stack.
void ForgetRegistration(const std::string& path);

// Registers every library that earlier runs recorded; how many registered.
// A recorded library that is gone or fails is reported and forgotten.
int RegisterInstalledPackages(std::vector<std::string>* report = nullptr);
inline constexpr const char* kInstalledPackagesKey =
    "Software\\Morvent Player\\Morvent Player\\Decoder Packages";

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

// Limits on an archive: entries, bytes unpacked in all, and name length.
inline constexpr std::size_t kMaxPackageEntries = 256;
inline constexpr std::uint64_t kMaxPackageBytes = 64u << 20;
inline constexpr std::size_t kMaxPackageNameLength = 512;

// Unpacks the archive into folder (which exists and is empty). Refuses, with
// the entry's name, any entry outside the folder (absolute, "..", a
// backslash), any link or device, more entries or bytes than the limits, and
// a damaged entry. What it wrote before a refusal stays for the caller to
// remove with the folder.
Result<std::vector<std::string>> UnpackPackage(const std::string& zipPath,
                                               const std::string& folder);

// The folder packages are unpacked below (NetConfig, else the data home's).
std::string PackageFolder();

struct InstallReport {
    bool installed = false;
    std::string address;             // the package's full address
    std::string error;               // why it was not installed
    std::vector<std::string> notes;  // script elements skipped or failed
};

// Downloads (through the dialog) and installs the package a codec base
// entry links to. sha256 is the digest the entry gives; without one nothing
// is installed.
InstallReport InstallPackage(const std::string& link, const std::string& sha256,
                             const DownloadUi& ui);
// The same for bytes already downloaded from address.
InstallReport InstallDownloadedPackage(const std::string& address, const std::string& sha256,
                                       std::string_view bytes);

// What the application lends the downloads: the dialog's owner and texts,
// the question "CantLocateDecompressor", and a way to show a failure.
struct NetUi {
    DownloadUi download;
    std::function<bool()> ask;
    std::function<void(const std::string& text)> showError;
};
// Sets the codec base hooks: the question, the fetch of the codec base
// through the download dialog, and the package installer.
void InstallNetworkHooks(NetUi ui);

}  // namespace morvent::net
