/*
 * Runs downloads on a worker thread, optionally behind a progress dialog. TransferOptions turns
 * the process-wide NetConfig into per-transfer options. A Downloader's worker feeds each received
 * chunk into a BlockTable and reports every block that fills. On a complete, non-empty answer it
 * assembles one result and then calls its finished hook. RunDownloadDialog starts the transfer
 * when the dialog initializes, and the worker's hooks only post messages to the dialog window.
 * Every way out of the dialog joins the worker before the result is taken.
 */
#include "net/download.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/dialogs/dialog_template.h"
#include "platform/resources.h"
#include "platform/ui/message.h"
#include "store/settings.h"

namespace morvent::net {

namespace {

NetConfig& Config() {
    // There is one configuration per process, made on first use; SetNetConfig replaces it whole.
    static NetConfig config;
    return config;
}

bool HasScheme(const std::string& link) {
    return link.find("://") != std::string::npos;
}

// Posted by the worker to the dialog: a block filled; wParam the bytes so far.
constexpr std::uint32_t kBlockFilledMessage = ui::kUser + 342;

Result<dialogs::DialogTemplate> DownloadTemplate() {
    const auto bytes = resources::Find("DIALOG/342");
    if (bytes.empty())
        return Error("missing dialog resource", "DIALOG/342");
    return dialogs::ParseDialogTemplate(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "342");
}

}  // namespace

void SetNetConfig(NetConfig config) {
    Config() = std::move(config);
}

const NetConfig& CurrentNetConfig() {
    return Config();
}

std::string DownloadSite() {
    std::string site = Config().downloadSite;
    if (site.empty())
        site = Settings().DownloadSite.str();
    if (site.empty())
        site = kDefaultDownloadSite;
    if (site.back() != '/')
        site += '/';
    return site;
}

std::string ResolveLink(const std::string& link) {
    if (link.empty() || HasScheme(link))
        return link;
    // Leading slashes are dropped, so a link like "/pkg/a.zip" becomes the site followed by
    // "pkg/a.zip" with no doubled '/'.
    std::string_view rest = link;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return DownloadSite() + std::string(rest);
}

std::string UserAgent() {
    // The major number is v / 1000 and the minor is the hundreds digit; the last two digits are
    // dropped, so 1650 would also give 1.6.
    const int v = PlayerSettings::kVersion;  // 1600 is version 1.6
    return "Morvent Player/" + std::to_string(v / 1000) + "." + std::to_string(v % 1000 / 100) +
           " (Linux; libcurl)";
}

http::DownloadOptions TransferOptions() {
    http::DownloadOptions o;
    o.userAgent = UserAgent();
    // NetConfig is read at each call, so a later SetNetConfig affects only transfers started
    // afterwards.
    o.caFile = Config().caFile;
    o.connectTimeoutMs = Config().connectTimeoutMs;
    o.stallTimeoutMs = Config().stallTimeoutMs;
    o.httpsOnly = true;
    o.maxBytes = kMaxDownloadBytes;
    return o;
}

std::string ProgressText(std::uint64_t bytes) {
    char text[64];
    // Counts whole kilobytes, rounded down: 20479 bytes shows 19K.
    std::snprintf(text, sizeof text, "Downloaded: %" PRIu64 "K", bytes / 1024);
    return text;
}

bool BlockTable::Append(std::string_view bytes, std::size_t* filled) {
    if (filled)
        *filled = 0;
    // The limit is checked before any copy, so a refused chunk leaves the table unchanged. Exactly
    // 10 MiB fits; one byte more does not.
    if (m_size + bytes.size() > kMaxDownloadBytes)
        return false;
    while (!bytes.empty()) {
        const std::size_t used = static_cast<std::size_t>(m_size % kDownloadBlockSize);
        // A block is allocated only when every existing one is full, including the empty table
        // after Clear.
        if (used == 0 && m_blocks.size() * kDownloadBlockSize == m_size)
            m_blocks.push_back(std::make_unique<std::array<char, kDownloadBlockSize>>());
        const std::size_t n = std::min(bytes.size(), kDownloadBlockSize - used);
        std::memcpy(m_blocks.back()->data() + used, bytes.data(), n);
        m_size += n;
        bytes.remove_prefix(n);
        // With size 10000, appending 500 copies 240 bytes to fill the first block (filled becomes
        // 1), then allocates a second block and copies 260 more. Size ends at 10500.
        if (used + n == kDownloadBlockSize && filled)
            ++*filled;
    }
    return true;
}

std::string BlockTable::Assemble() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(m_size));
    std::uint64_t left = m_size;
    for (const auto& block : m_blocks) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, kDownloadBlockSize));
        out.append(block->data(), n);
        left -= n;
    }
    return out;
}

void BlockTable::Clear() {
    m_blocks.clear();
    m_size = 0;
}

Downloader::~Downloader() {
    Cancel();
    Join();
}

void Downloader::Start(std::string address, http::DownloadOptions options, BlockFilled onBlock,
                       Finished onDone) {
    // Joining first ensures no earlier worker still writes the state reset below.
    Join();
    m_hasResult = false;
    m_result.reset();
    m_outcome = {};
    m_blocks.Clear();
    m_worker = std::thread([this, address = std::move(address), options = std::move(options),
                            onBlock = std::move(onBlock), onDone = std::move(onDone)]() mutable {
        Run(std::move(address), std::move(options), std::move(onBlock), std::move(onDone));
    });
}

void Downloader::Cancel() {
    m_cancel.Cancel();
}

void Downloader::Join() {
    if (m_worker.joinable())
        m_worker.join();
}

std::optional<std::string> Downloader::TakeResult() {
    return std::exchange(m_result, std::nullopt);
}

void Downloader::Run(std::string address, http::DownloadOptions options, BlockFilled onBlock,
                     Finished onDone) {
    m_outcome = http::Download(
        address, options,
        [&](std::string_view chunk) {
            std::size_t filled = 0;
            // A chunk that would pass the 10 MiB limit is not stored, and false is handed back to
            // http::Download.
            if (!m_blocks.Append(chunk, &filled))
                return false;
            if (onBlock) {
                // One report per block that became full, with the bytes at
                // that block's end.
                const std::uint64_t first = m_blocks.Size() / kDownloadBlockSize - filled + 1;
                for (std::uint64_t b = first; b < first + filled; ++b)
                    onBlock(b * kDownloadBlockSize);
            }
            return true;
        },
        &m_cancel);
    // An answer that ends early, fails or is cancelled delivers nothing: a
    // partial package or codec base is of no use to anyone.
    if (m_outcome.end == http::DownloadEnd::kComplete && m_blocks.Size() > 0) {
        m_result = m_blocks.Assemble();
        // The flag is set after the result is stored, so HasResult being true means TakeResult
        // will find the body once the worker is joined.
        m_hasResult = true;
    } else if (m_outcome.end == http::DownloadEnd::kComplete) {
        m_outcome.error = Error("the server sent an empty answer", address);
    }
    m_blocks.Clear();
    if (onDone)
        onDone();
}

DownloadResult RunDownloadDialog(const std::string& address, const DownloadUi& ui) {
    DownloadResult result;
    Downloader downloader;
    // Every exit goes through finish. It joins the worker before reading its result, and it
    // records an error only when no body came.
    auto finish = [&](std::int64_t code) {
        downloader.Join();
        result.code = code;
        result.data = downloader.TakeResult();
        if (!result.data)
            result.error = downloader.Outcome().error;
    };

    auto tmpl = DownloadTemplate();
    // Without a running window system or the dialog resource, the download runs to its end
    // synchronously, because finish joins right after Start.
    if (!ui::IsInitialized() || !tmpl) {
        downloader.Start(address, TransferOptions());
        finish(kDownloadEnded);
        return result;
    }

    dialogs::DialogOptions options;
    options.name = "342";
    options.text = ui.text;
    options.rightToLeft = ui.rightToLeft;
    options.cancelCode = kDownloadCancelled;
    bool finished = false;
    const std::int64_t code = dialogs::RunModal(
        *tmpl, ui.owner,
        [&](dialogs::Dialog& d, const ui::Message& m) {
            if (m.kind == dialogs::kInitDialog) {
                const std::string connecting = ui.text ? ui.text("ConnectingMorvent") : "";
                if (!connecting.empty())
                    d.SetItemText(kDownloadStatusId, connecting);
                const ui::WindowId window = d.window();
                downloader.Start(
                    address, TransferOptions(),
                    [window](std::uint64_t total) {
                        ui::PostMessage(window, kBlockFilledMessage, total, 0);
                    },
                    [window] { ui::PostMessage(window, ui::kCommand, dialogs::kIdOk, 0); });
                return true;
            }
            if (m.kind == kBlockFilledMessage) {
                d.SetItemText(kDownloadStatusId, ProgressText(m.wParam));
                return true;
            }
            if (m.kind != ui::kCommand)
                return false;
            const std::uint32_t id = ui::CommandId(m);
            // A Cancel that arrives after the result was stored still delivers the body and
            // reports kDownloadEnded.
            if (id == dialogs::kIdOk || (id == dialogs::kIdCancel && downloader.HasResult())) {
                // The worker has ended (or stored its result, which is
                // delivered even when Cancel came after it).
                finish(kDownloadEnded);
                finished = true;
                d.End(kDownloadEnded);
                return true;
            }
            if (id == dialogs::kIdCancel) {
                // Cancel wakes the worker, and finish then waits for it, so the dialog closes only
                // after the worker has stopped.
                downloader.Cancel();
                finish(kDownloadCancelled);
                finished = true;
                d.End(kDownloadCancelled);
                return true;
            }
            return false;
        },
        options);
    if (!finished) {
        // The dialog ended some other way (the window went, the loop quit,
        // or it never opened): stop the transfer the same way Cancel does.
        downloader.Cancel();
        // A negative code or kDownloadEnded counts as ended; any other code counts as cancelled.
        finish(code == kDownloadEnded || code < 0 ? kDownloadEnded : kDownloadCancelled);
    }
    return result;
}

}  // namespace morvent::net
