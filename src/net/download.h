#pragma once
// Downloads the user waits for: the fresh codec base and decoder packages.
//
// A Downloader runs one transfer on a worker thread of its own and collects
// the body in a BlockTable: blocks of 10240 bytes, at most 1024 of them, so
// one download holds at most 10 MiB and a longer answer is refused rather
// than held. The download dialog (resource 342) shows "Downloaded: %iK" each
// time a block fills and has a Cancel button that ends the transfer at once.
//
// Every transfer is HTTPS only (no plain address, no redirect away from
// HTTPS), names the player and its version as its agent, takes the proxy
// from the environment as libcurl reads it, and gives up on a server that
// sends nothing for the stall limit.
//
// Threads: RunDownloadDialog, the hooks and NetConfig belong to the
// user-interface thread (NetConfig may also be read by a worker that copied
// it at its start). A Downloader's Start, Cancel, Join and the accessors are
// called by its owner's thread; its callbacks run on its worker.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dialogs/dialog.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/ui/window_system.h"

namespace morvent::net {

inline constexpr std::size_t kDownloadBlockSize = 10240;
inline constexpr std::size_t kDownloadMaxBlocks = 1024;
inline constexpr std::uint64_t kMaxDownloadBytes =
    static_cast<std::uint64_t>(kDownloadBlockSize) * kDownloadMaxBlocks;  // 10 MiB

// The dialog resource and its controls.
inline constexpr int kDownloadDialogResource = 342;
inline constexpr std::uint32_t kDownloadStatusId = 1076;
// End codes of the dialog: the transfer ended by itself (with or without
// data), or the user cancelled before any data was assembled.
inline constexpr std::int64_t kDownloadEnded = 1;
inline constexpr std::int64_t kDownloadCancelled = 2;

// Where downloads come from and how they are made; the program sets it once
// at start-up, tests set their own server's CA and short limits.
struct NetConfig {
    // The base address of the codec base ("codecbase.xml") and of packages
    // whose link is relative; empty uses the "DownloadSite" setting, then
    // kDefaultDownloadSite.
    std::string downloadSite;
    // PEM certificates to trust instead of the system's (a test's own CA).
    std::string caFile;
    long connectTimeoutMs = 15000;
    long stallTimeoutMs = 30000;
    // Where packages are unpacked; empty: "<data home>/morvent/Decoder Packages".
    std::string packageFolder;
};
inline constexpr const char* kDefaultDownloadSite = "https://www.morvent-player.org/codecs/";
inline constexpr const char* kCodecBaseName = "codecbase.xml";

void SetNetConfig(NetConfig config);
const NetConfig& CurrentNetConfig();
// The site with a trailing '/'.
std::string DownloadSite();
// A link as the codec base gives it, made absolute against the download site
// when it names no scheme.
std::string ResolveLink(const std::string& link);
// "Morvent Player/1.6 (Linux; libcurl)".
std::string UserAgent();
// The transfer options NetConfig gives, with the 10 MiB limit.
http::DownloadOptions TransferOptions();

// The body in fixed blocks. Not thread-safe: the worker fills it, the owner
// reads it after joining.
class BlockTable {
public:
    // Appends bytes; false (and nothing appended) when they would not fit.
    // full receives how many blocks this call filled.
    bool Append(std::string_view bytes, std::size_t* filled = nullptr);
    std::uint64_t Size() const { return m_size; }
    // The blocks in order as one buffer (a zero byte follows its end, as
    // std::string keeps one).
    std::string Assemble() const;
    void Clear();

private:
    std::vector<std::unique_ptr<std::array<char, kDownloadBlockSize>>> m_blocks;
    std::uint64_t m_size = 0;
};

class Downloader {
public:
    // Called on the worker each time a block fills, with the bytes so far.
    using BlockFilled = std::function<void(std::uint64_t total)>;
    // Called on the worker once, when the transfer has ended however it ended.
    using Finished = std::function<void()>;

    Downloader() = default;
    ~Downloader();  // cancels and joins
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    void Start(std::string address, http::DownloadOptions options, BlockFilled onBlock = {},
               Finished onDone = {});
    // Ends the transfer at once (it is woken from any wait for the network).
    void Cancel();
    void Join();

    // Whether the worker has stored its result (any thread).
    bool HasResult() const { return m_hasResult.load(); }
    // After Join: the body when the transfer completed with at least one
    // byte; what went wrong otherwise.
    std::optional<std::string> TakeResult();
    const http::DownloadOutcome& Outcome() const { return m_outcome; }

private:
    void Run(std::string address, http::DownloadOptions options, BlockFilled onBlock,
             Finished onDone);

    std::thread m_worker;
    http::DownloadCancel m_cancel;
    std::atomic<bool> m_hasResult{false};
    // Written by the worker, read by the owner only after Join.
    BlockTable m_blocks;
    std::optional<std::string> m_result;
    http::DownloadOutcome m_outcome;
};

// What a download dialog gives back.
struct DownloadResult {
    std::int64_t code = kDownloadEnded;  // kDownloadEnded or kDownloadCancelled
    std::optional<std::string> data;     // the body; none when nothing came
    Error error;                         // why nothing came, when it did not
};

// How the dialog shows itself: its owner and the language texts.
struct DownloadUi {
    ui::WindowId owner = 0;
    dialogs::TextSource text;
    bool rightToLeft = false;
};

// Shows dialog 342 while the address downloads. Without a running window
// system the transfer runs without a dialog.
DownloadResult RunDownloadDialog(const std::string& address, const DownloadUi& ui);

// "Downloaded: %iK".
std::string ProgressText(std::uint64_t bytes);

}  // namespace morvent::net
