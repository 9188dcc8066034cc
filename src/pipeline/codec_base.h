#pragma once
// CodecBase: the table that names the codec behind a FOURCC or wave format
// tag, says what it is and where its maker's site and a decoder package can
// be found. The missing-decoder report looks streams up in it.
//
// The program carries a built-in copy ("RCDATA/154"). Its filter links are
// package names relative to the download site (the "DownloadSite" setting);
// it gives no digests, so its packages install only once a fetched table
// names their SHA-256. Once per run, the
// first load asks whether to fetch a fresh copy; whatever text that gives is
// this run's table for every later load. Text that does not parse or holds
// no entries falls back to the built-in copy; a missing resource gives an
// empty table.
//
// Threads: a CodecBase object belongs to the thread that made it (the
// user-interface thread, which builds the graph). The per-run state (the
// hooks, the asked flag and the fetched text) is shared by every load and
// guarded by a process-wide mutex that is not held while a hook runs.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/media_type.h"

namespace morvent {

// The built-in table's resource.
inline constexpr const char* kCodecBaseResource = "RCDATA/154";
// Bounds on a codec base text and on the entries taken from it; a longer
// text is refused (and the built-in copy used), entries past the limit are
// dropped.
inline constexpr std::size_t kMaxCodecBaseText = 4u << 20;
inline constexpr std::size_t kMaxCodecBaseEntries = 8192;

struct CodecEntry {
    media::Guid subtype;  // all zero when the entry names no valid key
    std::optional<std::string> name;
    std::optional<std::string> info;
    std::optional<std::string> siteLink;    // the codec maker's site
    std::optional<std::string> filterLink;  // a decoder package to download
    // The package's SHA-256 as 64 hexadecimal digits: a package is installed
    // only when its bytes have this digest.
    std::optional<std::string> sha256;
};

// What a load may do beyond reading the built-in copy, and what may be done
// with an entry's package. Unset, each answers "no": ask answers false, fetch
// gives nothing, install installs nothing. The application sets them to the
// message box, the download dialog and the package installer.
struct CodecBaseHooks {
    // Asks the user whether to fetch a fresh codec base (the message box
    // "CantLocateDecompressor" under the caption "Error").
    std::function<bool()> ask;
    // Fetches the current codec base; the text, or empty when nothing came.
    std::function<std::string()> fetch;
    // Downloads and installs the entry's decoder package; true when its
    // decoder is now registered, so that a graph may be built again.
    std::function<bool(const CodecEntry& entry)> install = {};
    // Whether this load may ask now; a load that may not (a worker thread
    // gathering file information) neither asks nor uses up the question and
    // reads the table as it stands. Unset: every load may.
    std::function<bool()> mayAsk = {};
};

class CodecBase {
public:
    // Loads the table: asks and fetches on the first load of the run, then
    // parses the run's text, else the built-in copy.
    CodecBase();

    // The first entry with this subtype (all 16 bytes), or null. A null
    // subtype never matches.
    const CodecEntry* Find(const media::Guid& subtype) const;
    const std::vector<CodecEntry>& Entries() const { return m_entries; }

    // Entries of a codec base text in document order: every child element of
    // the root is one. Empty when the text does not parse.
    static std::vector<CodecEntry> Parse(std::string_view text);
    // The entries of the built-in copy.
    static std::vector<CodecEntry> BuiltIn();

    // The per-run state: the hooks every later load uses, and (for tests and
    // for a restart of the download logic) forgetting that the question was
    // asked and what was fetched.
    static void SetHooks(CodecBaseHooks hooks);
    // Runs the install hook (false without one); on the calling thread,
    // without the per-run lock held.
    static bool InstallPackage(const CodecEntry& entry);
    static void ResetRun();
    static bool Asked();

private:
    std::vector<CodecEntry> m_entries;
};

// The subtype a "guid" attribute names: 16 bytes from pairs of characters,
// the second character of a pair giving the high four bits; a character that
// is not a hexadecimal digit counts as 0. Null unless the text has 32
// characters (a trailing 33rd is ignored with its pair).
media::Guid GuidFromCodecBaseText(std::string_view text);

}  // namespace morvent
