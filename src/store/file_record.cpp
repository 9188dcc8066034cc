#include "store/file_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/shell.h"
#include "platform/text_string.h"
#include "store/storage_path.h"
#include "store/xml_document.h"

namespace morvent {

namespace {

// A text taken from storage that names a file: one longer than any path can
// be is damage, and reads as empty.
TextString BoundedText(const TextString& s) {
    TextString path = FromFileUri(s);
    return path.size() > FileRecordStore::kMaxPathLength ? TextString() : path;
}

constexpr std::string_view kFileUri = "file://";

// Whether the XML text gives this value back byte for byte: its reader turns
// every run of blanks, tabs and line ends into one space, and other control
// characters are better not trusted to a text file either.
bool SurvivesXml(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) < 32)
            return false;
        if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ')
            return false;
    }
    return true;
}

// A path or file name as it goes into the XML: unchanged when it survives,
// else (for an absolute path) as a file URI, so that a record keeps its key
// and its settings across a restart.
TextString StoredName(const TextString& path) {
    if (SurvivesXml(path.str()) || path.str().rfind('/', 0) != 0)
        return path;
    return ToFileUri(path);
}

void SetIfNonZero(XmlNode node, const char* name, std::int32_t v) {
    if (v != 0)
        node.SetAttribute(name, TextString::FromInt(v));
}

}  // namespace

TextString ToFileUri(const TextString& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(kFileUri);
    for (unsigned char c : path.str()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

TextString FromFileUri(const TextString& text) {
    const std::string_view name = text;
    if (name.substr(0, kFileUri.size()) != kFileUri || name.size() <= kFileUri.size() ||
        name[kFileUri.size()] != '/')
        return text;
    std::string out;
    for (std::size_t i = kFileUri.size(); i < name.size(); ++i) {
        // "%00" stays as it is: a zero byte cannot be part of a path, and
        // would cut every text the name is later written into.
        if (name[i] == '%' && i + 2 < name.size() && HexDigitValue(name[i + 1]) >= 0 &&
            HexDigitValue(name[i + 2]) >= 0 && (name[i + 1] != '0' || name[i + 2] != '0')) {
            out += static_cast<char>(HexDigitValue(name[i + 1]) * 16 + HexDigitValue(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

bool FileSettings::any() const {
    return skewCorrection != 0 || subSkew != 0 || zoom != 0 || deltaX != 0 || deltaY != 0 ||
           aspectX != 0 || aspectY != 0 || startFrom != 0 || audioStream != 0 ||
           !attachedAudioFile.empty() || !subtitlesFile.empty();
}

FileRecordStore::Location FileRecordStore::DefaultLocation() {
    Location l;
    l.settingsPath = kSettingsValue;
    const std::string data = shell::DataHome();
    if (data.empty())
        return l;  // no per-user folder: the cache lives in memory only
    const std::string dir = data + "/morvent";
    storage::createFolder(dir);
    l.informationPath = dir + "/" + kInformationFileName;
    l.thumbnailPath = dir + "/" + kThumbnailFileName;
    return l;
}

FileRecordStore::FileRecordStore(Location location, std::uint32_t seed)
    : m_location(std::move(location)) {
    if (seed == 0) {
        std::random_device rd;
        seed = rd();
    }
    std::mt19937 gen(seed);
    for (auto& b : m_random) b = static_cast<std::uint8_t>(gen() & 0xff);

    if (!m_location.thumbnailPath.empty()) {
        // Non-blocking open so that a FIFO planted under the name cannot hang
        // us; anything but a regular file is refused.
        const int fd = ::open(m_location.thumbnailPath.c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            m_thumbnailFd = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    load();
}

FileRecordStore::~FileRecordStore() {
    // Link by link: a long chain must not recurse through the destructors.
    for (auto& head : m_buckets) {
        while (head) head = std::move(head->m_next);
    }
    if (m_thumbnailFd >= 0)
        ::close(m_thumbnailFd);
}

std::size_t FileRecordStore::bucketOf(const TextString& path) const {
    // Each byte goes through the random table, so that paths differing in
    // one character land in unrelated buckets.
    std::uint32_t h = 0;
    for (unsigned char c : path.str()) {
        h = ((h << 5) | (h >> 27)) ^ m_random[(c + h) & 0xff];
    }
    h ^= (h >> 10) ^ (h >> 20);
    return h & (kBucketCount - 1);
}

template <typename F>
void FileRecordStore::forEachLocked(F&& f) const {
    for (const auto& head : m_buckets) {
        for (FileRecord* r = head.get(); r; r = r->m_next.get()) f(r);
    }
}

FileRecord* FileRecordStore::findLocked(const TextString& path) const {
    for (FileRecord* r = m_buckets[bucketOf(path)].get(); r; r = r->m_next.get()) {
        if (r->m_path == path)
            return r;
    }
    return nullptr;
}

FileRecord* FileRecordStore::findOrCreateLocked(const TextString& path) {
    // New records go to the end of their chain, so that the first record of a
    // bucket is its oldest: eviction takes those first.
    std::unique_ptr<FileRecord>* link = &m_buckets[bucketOf(path)];
    while (*link) {
        if ((*link)->m_path == path)
            return link->get();
        link = &(*link)->m_next;
    }
    link->reset(new FileRecord(path));
    ++m_count;
    return link->get();
}

FileRecord* FileRecordStore::find(const TextString& path) const {
    std::lock_guard g(m_lock);
    return findLocked(path);
}

std::size_t FileRecordStore::recordCount() const {
    std::lock_guard g(m_lock);
    return m_count;
}

bool FileRecordStore::thumbnailFileOpen() const {
    std::lock_guard g(m_lock);
    return m_thumbnailFd >= 0;
}

bool FileRecordStore::readSlotLocked(std::int32_t slot, Thumbnail* out) const {
    if (m_thumbnailFd < 0 || slot < 0 || slot >= kMaxSlots)
        return false;
    const off_t at = static_cast<off_t>(slot) * static_cast<off_t>(kThumbnailBytes);
    std::size_t done = 0;
    while (done < kThumbnailBytes) {
        const ssize_t n = ::pread(m_thumbnailFd, out->data() + done, kThumbnailBytes - done,
                                  at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // a short file: this slot was never completely written
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool FileRecordStore::writeSlotLocked(std::int32_t slot, const Thumbnail& picture) {
    if (m_thumbnailFd < 0 || slot < 0 || slot >= kMaxSlots)
        return false;
    const off_t at = static_cast<off_t>(slot) * static_cast<off_t>(kThumbnailBytes);
    std::size_t done = 0;
    while (done < kThumbnailBytes) {
        const ssize_t n = ::pwrite(m_thumbnailFd, picture.data() + done, kThumbnailBytes - done,
                                   at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

FileRecord* FileRecordStore::acquire(const TextString& path) {
    std::lock_guard g(m_lock);
    FileRecord* r = findOrCreateLocked(path);
    if (r->m_useCount == 1 && r->m_thumbnailState == kThumbnailStored && !r->m_thumbnail &&
        m_thumbnailFd >= 0) {
        auto picture = std::make_unique<Thumbnail>();
        if (readSlotLocked(r->m_slot, picture.get())) {
            r->m_thumbnail = std::move(picture);
        } else {
            // The slot is gone (the file was cut or damaged): the record has
            // no thumbnail, so that preloading makes a new one.
            r->m_thumbnailState = kThumbnailNone;
            r->m_modified = true;
        }
    }
    ++r->m_useCount;
    return r;
}

void FileRecordStore::release(FileRecord* record) {
    if (!record)
        return;
    std::lock_guard g(m_lock);
    // The store's own use is never given up here: that would let save() free
    // a record that a caller releasing twice still points at.
    if (record->m_useCount <= 1)
        return;
    if (--record->m_useCount == 1 && record->m_thumbnailState == kThumbnailStored &&
        !record->m_modified) {
        record->m_thumbnail.reset();
    }
}

bool FileRecordStore::getInformation(const FileRecord* record, FileInformation* info) const {
    std::lock_guard g(m_lock);
    if (info)
        *info = record->m_info;
    return record->m_hasInformation;
}

void FileRecordStore::setInformation(FileRecord* record, const FileInformation& info) {
    std::lock_guard g(m_lock);
    record->m_info = info;
    record->m_hasInformation = true;
    record->m_modified = true;
}

FileSettings FileRecordStore::getSettings(const FileRecord* record) const {
    std::lock_guard g(m_lock);
    return record->m_settings;
}

void FileRecordStore::setSettings(FileRecord* record, const FileSettings& settings) {
    std::lock_guard g(m_lock);
    record->m_settings = settings;
    record->m_modified = true;
}

bool FileRecordStore::hasSettings(const FileRecord* record) const {
    std::lock_guard g(m_lock);
    return record->m_settings.any();
}

bool FileRecordStore::getThumbnail(const FileRecord* record, Thumbnail* out) const {
    std::lock_guard g(m_lock);
    if (!record->m_thumbnail || record->m_thumbnailState == kThumbnailNone)
        return false;
    if (out)
        *out = *record->m_thumbnail;
    return true;
}

void FileRecordStore::setThumbnail(FileRecord* record, const Thumbnail& picture) {
    std::lock_guard g(m_lock);
    record->m_thumbnail = std::make_unique<Thumbnail>(picture);
    record->m_thumbnailState = kThumbnailMade;
    record->m_modified = true;
}

bool FileRecordStore::hasNoThumbnail(const FileRecord* record) const {
    std::lock_guard g(m_lock);
    return record->m_thumbnailState == kThumbnailNone;
}

ThumbnailState FileRecordStore::thumbnailState(const FileRecord* record) const {
    std::lock_guard g(m_lock);
    return static_cast<ThumbnailState>(record->m_thumbnailState);
}

std::int32_t FileRecordStore::thumbnailSlot(const FileRecord* record) const {
    std::lock_guard g(m_lock);
    return record->m_slot;
}

std::int32_t FileRecordStore::useCount(const FileRecord* record) const {
    std::lock_guard g(m_lock);
    return record->m_useCount;
}

bool FileRecordStore::needsGathering(const FileRecord* record) const {
    std::lock_guard g(m_lock);
    return !record->m_gatherFailed &&
           (!record->m_hasInformation || record->m_thumbnailState == kThumbnailNone);
}

void FileRecordStore::clearInformation() {
    std::lock_guard g(m_lock);
    forEachLocked([](FileRecord* r) {
        // Marked modified so that the next save also forgets it on disk;
        // otherwise the old information would come back at the next start.
        if (r->m_hasInformation || r->m_thumbnailState != kThumbnailNone)
            r->m_modified = true;
        r->m_info = FileInformation();
        r->m_hasInformation = false;
        r->m_thumbnailState = kThumbnailNone;
        r->m_thumbnail.reset();
        r->m_gatherFailed = false;
    });
}

void FileRecordStore::setGatherer(std::shared_ptr<InformationGatherer> gatherer) {
    std::lock_guard g(m_lock);
    m_gatherer = std::move(gatherer);
}

bool FileRecordStore::gather(FileRecord* record) {
    std::shared_ptr<InformationGatherer> gatherer;
    {
        std::lock_guard g(m_lock);
        gatherer = m_gatherer;
    }
    if (!gatherer)
        return false;
    FileInformation info;
    auto picture = std::make_unique<Thumbnail>();
    picture->fill(0);
    // Opening and decoding the file may take long: the lock stays free.
    const bool ok = gatherer->gather(record->fullPath(), &info, picture.get());
    std::lock_guard g(m_lock);
    if (!ok) {
        record->m_gatherFailed = true;
        return false;
    }
    record->m_info = info;
    record->m_hasInformation = true;
    record->m_thumbnail = std::move(picture);
    record->m_thumbnailState = kThumbnailMade;
    record->m_modified = true;
    record->m_gatherFailed = false;
    return true;
}

// ---- Loading ----

void FileRecordStore::load() {
    const TextString settings = m_location.settingsPath.empty()
                                    ? TextString()
                                    : storage::readValue(m_location.settingsPath);
    const TextString information = m_location.informationPath.empty()
                                       ? TextString()
                                       : storage::readValue(m_location.informationPath);
    std::lock_guard g(m_lock);
    loadSettingsLocked(settings);
    loadInformationLocked(information);
}

void FileRecordStore::loadSettingsText(const TextString& text) {
    std::lock_guard g(m_lock);
    loadSettingsLocked(text);
}

void FileRecordStore::loadInformationText(const TextString& text) {
    std::lock_guard g(m_lock);
    loadInformationLocked(text);
}

namespace {

// Calls each(name, element) for the "FILE" elements of a loaded document that
// name a usable path, at most kMaxLoadedRecords of them.
template <typename Each>
void ForEachFileElement(const XmlDocument& doc, Each each) {
    std::size_t seen = 0;
    for (XmlNode n = doc.Root().FirstChild(); !n.IsNull(); n = n.NextSibling()) {
        if (!n.IsElement() || n.GetName() != "FILE")
            continue;
        if (++seen > FileRecordStore::kMaxLoadedRecords)
            break;
        const TextString name = FromFileUri(n.GetAttribute("name"));
        if (name.empty() || name.size() > FileRecordStore::kMaxPathLength)
            continue;
        each(name, n);
    }
}

}  // namespace

void FileRecordStore::loadSettingsLocked(const TextString& text) {
    if (text.empty())
        return;
    // A damaged document keeps the records that still read, and its
    // original is kept beside it, since the next save replaces it.
    XmlDocument doc;
    if (!doc.Parse(text)) {
        storage::keepDamagedCopy(m_location.settingsPath, text);
        doc.ParseKeepingWhatReads(text);
    }
    ForEachFileElement(doc, [&](const TextString& name, XmlNode n) {
        FileSettings& s = findOrCreateLocked(name)->m_settings;
        s.skewCorrection = n.GetAttribute("SkewCorrection").ToInt();
        s.subSkew = n.GetAttribute("SubSkew").ToInt();
        s.zoom = n.GetAttribute("Zoom").ToInt();
        s.deltaX = n.GetAttribute("DeltaX").ToInt();
        s.deltaY = n.GetAttribute("DeltaY").ToInt();
        s.aspectX = n.GetAttribute("AspectRateX").ToInt();
        s.aspectY = n.GetAttribute("AspectRateY").ToInt();
        s.startFrom = n.GetAttribute("StartFrom").ToInt64();
        s.audioStream = n.GetAttribute("AudioStream").ToInt();
        s.attachedAudioFile = BoundedText(n.GetAttribute("AttachedAudioFile"));
        s.subtitlesFile = BoundedText(n.GetAttribute("SubtitlesFile"));
    });
}

void FileRecordStore::loadInformationLocked(const TextString& text) {
    if (!text.empty()) {
        XmlDocument doc;
        if (!doc.Parse(text)) {
            // A file cut short (a full disk, a copy that stopped) still holds
            // whole records up to its last complete element: every element we
            // write is self-closing, so closing the root there recovers them.
            // Damage elsewhere keeps what reads up to it. Either way the
            // original is kept beside it.
            storage::keepDamagedCopy(m_location.informationPath, text);
            const std::size_t end = text.str().rfind("/>");
            if (end == std::string::npos ||
                !doc.Parse(TextString(text.str().substr(0, end + 2) + "</FILEINFO>")))
                doc.ParseKeepingWhatReads(text);
        }
        ForEachFileElement(doc, [&](const TextString& name, XmlNode n) {
            FileRecord* r = findOrCreateLocked(name);
            r->m_info.width = n.GetAttribute("lWidth").ToInt();
            r->m_info.height = n.GetAttribute("lHeight").ToInt();
            r->m_info.frameCount = n.GetAttribute("nFrames").ToInt();
            r->m_info.duration = n.GetAttribute("lDuration").ToInt64();
            r->m_info.size = n.GetAttribute("lSize").ToInt64();
            r->m_hasInformation = true;
            // Only a stored thumbnail can be loaded: "made" pictures lived in
            // the memory of the program that wrote the file, and any other
            // value is damage.
            const std::int32_t state = n.GetAttribute("cIcon").ToInt();
            if (state == kThumbnailStored && !r->m_thumbnail) {
                r->m_thumbnailState = kThumbnailStored;
                r->m_slot = n.GetAttribute("iIcon").ToInt();
            } else if (!r->m_thumbnail) {
                r->m_thumbnailState = kThumbnailNone;
                r->m_slot = 0;
            }
        });
    }

    // Every stored thumbnail must own a slot of its own that lies inside the
    // thumbnail file. A damaged or truncated file can break both: two records
    // on one slot would overwrite each other's picture at the next save, and
    // a slot far past the end would grow the file without bound. Such records
    // lose their thumbnail and get a new one by preloading.
    std::int64_t fileSlots = kMaxSlots;
    struct stat st;
    if (m_thumbnailFd >= 0 && fstat(m_thumbnailFd, &st) == 0) {
        fileSlots = std::min<std::int64_t>(kMaxSlots, st.st_size / std::int64_t(kThumbnailBytes));
    }
    std::vector<bool> taken(static_cast<std::size_t>(kMaxSlots), false);
    forEachLocked([&](FileRecord* r) {
        if (r->m_thumbnailState != kThumbnailStored)
            return;
        const std::int32_t slot = r->m_slot;
        if (slot < 0 || slot >= fileSlots || taken[static_cast<std::size_t>(slot)]) {
            r->m_thumbnailState = kThumbnailNone;
            r->m_slot = 0;
            r->m_thumbnail.reset();
            m_dirty = true;
            return;
        }
        taken[static_cast<std::size_t>(slot)] = true;
    });
}

// ---- Saving ----

TextString FileRecordStore::settingsText() const {
    std::lock_guard g(m_lock);
    return settingsTextLocked();
}

TextString FileRecordStore::informationText() const {
    std::lock_guard g(m_lock);
    return informationTextLocked();
}

TextString FileRecordStore::settingsTextLocked() const {
    XmlDocument doc;
    doc.Reset("FILESETTINGS");
    forEachLocked([&](const FileRecord* r) {
        const FileSettings& s = r->m_settings;
        if (!s.any())
            return;
        XmlNode n = doc.Root().AddChild("FILE");
        n.SetAttribute("name", StoredName(r->m_path));
        SetIfNonZero(n, "SkewCorrection", s.skewCorrection);
        SetIfNonZero(n, "SubSkew", s.subSkew);
        SetIfNonZero(n, "Zoom", s.zoom);
        SetIfNonZero(n, "DeltaX", s.deltaX);
        SetIfNonZero(n, "DeltaY", s.deltaY);
        SetIfNonZero(n, "AspectRateX", s.aspectX);
        SetIfNonZero(n, "AspectRateY", s.aspectY);
        if (s.startFrom != 0)
            n.SetAttribute("StartFrom", TextString::FromInt64(s.startFrom));
        SetIfNonZero(n, "AudioStream", s.audioStream);
        if (!s.attachedAudioFile.empty())
            n.SetAttribute("AttachedAudioFile", StoredName(s.attachedAudioFile));
        if (!s.subtitlesFile.empty())
            n.SetAttribute("SubtitlesFile", StoredName(s.subtitlesFile));
    });
    return doc.Serialize(60);
}

TextString FileRecordStore::informationTextLocked() const {
    XmlDocument doc;
    doc.Reset("FILEINFO");
    forEachLocked([&](const FileRecord* r) {
        if (!r->m_hasInformation && r->m_thumbnailState == kThumbnailNone)
            return;
        XmlNode n = doc.Root().AddChild("FILE");
        n.SetAttribute("name", StoredName(r->m_path));
        n.SetAttribute("lWidth", TextString::FromInt(r->m_info.width));
        n.SetAttribute("lHeight", TextString::FromInt(r->m_info.height));
        n.SetAttribute("nFrames", TextString::FromInt(r->m_info.frameCount));
        n.SetAttribute("lDuration", TextString::FromInt64(r->m_info.duration));
        n.SetAttribute("lSize", TextString::FromInt64(r->m_info.size));
        if (r->m_thumbnailState != kThumbnailNone)
            n.SetAttribute("cIcon", TextString::FromInt(r->m_thumbnailState));
        if (r->m_thumbnailState == kThumbnailStored)
            n.SetAttribute("iIcon", TextString::FromInt(r->m_slot));
    });
    return doc.Serialize(60);
}

void FileRecordStore::pruneLocked() {
    std::array<std::size_t, kBucketCount> counts{};
    std::size_t remaining = 0;
    for (std::size_t b = 0; b < kBucketCount; ++b) {
        std::unique_ptr<FileRecord>* link = &m_buckets[b];
        while (*link) {
            FileRecord* r = link->get();
            const bool gathered = r->m_thumbnailState != kThumbnailNone || r->m_hasInformation;
            if (!gathered && !r->m_settings.any() && r->m_useCount == 1) {
                *link = std::move(r->m_next);  // frees r
                --m_count;
                m_dirty = true;
                continue;
            }
            ++counts[b];
            ++remaining;
            link = &r->m_next;
        }
    }

    // Over the limit: evict from the fullest bucket (the first of equals),
    // taking its first record that nobody uses. A bucket where every record is
    // in use only has its count lowered, so each round lowers some count and
    // the loop ends even when no record at all can go.
    while (remaining > kRecordLimit) {
        std::size_t best = 0;
        for (std::size_t b = 1; b < kBucketCount; ++b) {
            if (counts[b] > counts[best])
                best = b;
        }
        if (counts[best] == 0)
            break;
        --counts[best];
        std::unique_ptr<FileRecord>* link = &m_buckets[best];
        // A record holding the user's own settings for a file (aspect, skew,
        // chosen streams and files, position) is never evicted: only
        // gathered information, which can be gathered again, goes.
        while (*link && ((*link)->m_useCount != 1 || (*link)->m_settings.any()))
            link = &(*link)->m_next;
        if (*link) {
            *link = std::move((*link)->m_next);
            --m_count;
            --remaining;
            m_dirty = true;
        }
    }
}

FileRecordStore::Status FileRecordStore::saveThumbnailsLocked() {
    std::size_t holding = 0;
    std::int32_t highest = -1;
    forEachLocked([&](const FileRecord* r) {
        if (r->m_thumbnailState == kThumbnailMade || r->m_thumbnailState == kThumbnailStored)
            ++holding;
        if (r->m_thumbnailState == kThumbnailStored)
            highest = std::max(highest, r->m_slot);
    });
    const std::size_t slots = std::max<std::size_t>(holding, std::size_t(highest + 1));
    std::vector<bool> taken(slots, false);
    forEachLocked([&](const FileRecord* r) {
        if (r->m_thumbnailState == kThumbnailStored)
            taken[static_cast<std::size_t>(r->m_slot)] = true;
    });

    Status status = std::monostate();
    std::size_t nextFree = 0;
    forEachLocked([&](FileRecord* r) {
        if (!r->m_modified || !r->m_thumbnail ||
            (r->m_thumbnailState != kThumbnailMade && r->m_thumbnailState != kThumbnailStored))
            return;
        std::int32_t slot = r->m_slot;
        if (r->m_thumbnailState == kThumbnailMade) {
            while (nextFree < slots && taken[nextFree]) ++nextFree;
            if (nextFree >= slots || nextFree >= std::size_t(kMaxSlots)) {
                status = Error("no free thumbnail slot", m_location.thumbnailPath.str());
                return;
            }
            slot = static_cast<std::int32_t>(nextFree);
            taken[nextFree] = true;
        }
        // The state says "stored" only once the rows are really in the slot;
        // a failed write leaves the picture waiting for the next save.
        if (!writeSlotLocked(slot, *r->m_thumbnail)) {
            if (status.ok())
                status = Error("cannot write a thumbnail", m_location.thumbnailPath.str());
            return;
        }
        r->m_slot = slot;
        r->m_thumbnailState = kThumbnailStored;
    });
    if (::ftruncate(m_thumbnailFd, static_cast<off_t>(slots * kThumbnailBytes)) != 0 &&
        status.ok()) {
        status = Error("cannot cut the thumbnail file", m_location.thumbnailPath.str());
    }
    // The pictures reach the disk before the information that points at
    // them is replaced.
    ::fdatasync(m_thumbnailFd);
    return status;
}

FileRecordStore::Status FileRecordStore::save() {
    std::lock_guard g(m_lock);
    bool modified = m_dirty;
    forEachLocked([&](const FileRecord* r) { modified = modified || r->m_modified; });
    pruneLocked();
    if (!modified && !m_dirty)
        return std::monostate();

    Status status = std::monostate();
    if (!m_location.settingsPath.empty() &&
        !storage::writeValue(m_location.settingsPath, settingsTextLocked())) {
        status = Error("cannot write the file settings", m_location.settingsPath.str());
    }
    if (m_thumbnailFd >= 0) {
        Status s = saveThumbnailsLocked();
        if (!s.ok() && status.ok())
            status = s;
    }
    // Written whole to a temporary file and renamed over the old one, so a
    // crash mid-save leaves the old or the new information, never half.
    if (!m_location.informationPath.empty() &&
        !storage::writeValue(m_location.informationPath, informationTextLocked()) && status.ok()) {
        status = Error("cannot write the file information", m_location.informationPath.str());
    }
    if (!status.ok())
        return status;

    m_dirty = false;
    forEachLocked([](FileRecord* r) {
        r->m_modified = false;
        // Safely in its slot and used by nobody: no need to keep it in memory.
        if (r->m_useCount == 1 && r->m_thumbnailState == kThumbnailStored)
            r->m_thumbnail.reset();
    });
    return status;
}

}  // namespace morvent
