/*
 * Loads the codec table. The constructor checks per-run state shared by every load and guarded by
 * one static mutex, asks and fetches a fresh table at most once per run, parses the run's text,
 * and falls back to the built-in resource when that yields no entries. Parse turns each child
 * element of the root into a CodecEntry through ReadEntry. Hooks are copied under the lock and
 * called without it, so a hook may itself load a table or set hooks without blocking on that
 * mutex.
 */
#include "pipeline/codec_base.h"

#include <mutex>
#include <utility>

#include "platform/resources.h"
#include "platform/text_string.h"
#include "store/xml_document.h"

namespace morvent {
namespace {

struct RunState {
    std::mutex lock;
    CodecBaseHooks hooks;  // guarded by lock
    bool asked = false;    // guarded by lock
    std::string fetched;   // guarded by lock
};

// A function-local static, so the state is built on the first call from any thread.
RunState& Run() {
    static RunState state;
    return state;
}

std::optional<std::string> TextAttribute(const XmlNode& node, const char* name) {
    TextString value = node.GetAttribute(name);
    if (value.empty())
        return std::nullopt;
    return value.str();
}

CodecEntry ReadEntry(const XmlNode& node) {
    CodecEntry e;
    // The keys override each other in this order, so a fourccint beats a
    // fourccid and both beat a guid.
    const TextString guid = node.GetAttribute("guid");
    // Dividing by two accepts 32 or 33 characters; GuidFromCodecBaseText then uses only the first
    // 32.
    if (guid.size() / 2 == 16)
        e.subtype = GuidFromCodecBaseText(guid);
    const TextString fourcc = node.GetAttribute("fourccid");
    if (fourcc.size() == 4)
        e.subtype =
            media::FourccGuid(media::MakeFourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
    // Only a positive number replaces the subtype; zero or a negative value leaves whatever the
    // guid or fourccid gave.
    const std::int32_t tag = node.GetAttribute("fourccint").ToInt();
    if (tag > 0)
        e.subtype = media::FourccGuid(static_cast<std::uint32_t>(tag));
    e.name = TextAttribute(node, "name");
    e.info = TextAttribute(node, "info");
    e.siteLink = TextAttribute(node, "sitelink");
    e.filterLink = TextAttribute(node, "filterlink");
    e.sha256 = TextAttribute(node, "sha256");
    return e;
}

}  // namespace

media::Guid GuidFromCodecBaseText(std::string_view text) {
    if (text.size() / 2 != 16)
        return {};
    const std::vector<std::uint8_t> b = TextString(text.substr(0, 32)).ToBytes();
    if (b.size() != 16)
        return {};
    media::Guid g;
    // Bytes are taken little-endian: b[0..3] = 01 02 03 04 give data1 = 0x04030201.
    g.data1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
              static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
    return g;
}

std::vector<CodecEntry> CodecBase::Parse(std::string_view text) {
    std::vector<CodecEntry> entries;
    if (text.empty() || text.size() > kMaxCodecBaseText)
        return entries;
    // The reader stops at the first zero byte, as with any C string.
    XmlDocument doc;
    if (!doc.Parse(TextString(text)))
        return entries;
    for (XmlNode n = doc.Root().FirstChild(); !n.IsNull(); n = n.NextSibling()) {
        if (!n.IsElement())
            continue;
        // Checked before the push, so at most kMaxCodecBaseEntries entries are kept; text nodes
        // never count toward the limit.
        if (entries.size() >= kMaxCodecBaseEntries)
            break;
        entries.push_back(ReadEntry(n));
    }
    return entries;
}

std::vector<CodecEntry> CodecBase::BuiltIn() {
    const auto bytes = resources::Find(kCodecBaseResource);
    return Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

CodecBase::CodecBase() {
    RunState& run = Run();
    std::string text;
    {
        std::unique_lock lock(run.lock);
        // A load whose mayAsk answers false neither asks nor sets asked; it uses run.fetched as it
        // stands, which may be empty and so lead to the built-in copy.
        if (!run.asked && (!run.hooks.mayAsk || run.hooks.mayAsk())) {
            // Set before asking, so that a second load while the question is
            // open does not ask again.
            run.asked = true;
            // Copying the hooks means a SetHooks call on another thread while the question is open
            // does not swap the functions being run.
            CodecBaseHooks hooks = run.hooks;
            lock.unlock();
            std::string fetched;
            if (hooks.ask && hooks.ask() && hooks.fetch)
                fetched = hooks.fetch();
            lock.lock();
            // A declined question or an empty fetch stores an empty text, so every later load this
            // run uses the built-in copy.
            run.fetched = std::move(fetched);
        }
        text = run.fetched;
    }
    if (!text.empty())
        m_entries = Parse(text);
    if (m_entries.empty())
        m_entries = BuiltIn();
}

// A linear search: with duplicate subtypes, the earlier entry shadows the later ones.
const CodecEntry* CodecBase::Find(const media::Guid& subtype) const {
    if (subtype.IsNull())
        return nullptr;
    for (const CodecEntry& e : m_entries)
        if (e.subtype == subtype)
            return &e;
    return nullptr;
}

void CodecBase::SetHooks(CodecBaseHooks hooks) {
    std::lock_guard lock(Run().lock);
    Run().hooks = std::move(hooks);
}

bool CodecBase::InstallPackage(const CodecEntry& entry) {
    std::function<bool(const CodecEntry&)> install;
    {
        std::lock_guard lock(Run().lock);
        install = Run().hooks.install;
    }
    return install && install(entry);
}

void CodecBase::ResetRun() {
    std::lock_guard lock(Run().lock);
    // The hooks are kept; only the question and the fetched text are forgotten.
    Run().asked = false;
    Run().fetched.clear();
}

bool CodecBase::Asked() {
    std::lock_guard lock(Run().lock);
    return Run().asked;
}

}  // namespace morvent
