#pragma once
// Per-file records: what the player remembers about every media file it has
// met, keyed by the file's full path. A record holds the user's settings for
// that file (aspect, displacement, zoom, skews, audio stream, attached audio
// and subtitle files, start position), the information gathered from the file
// (frame count, picture size, duration, size) and a 64 x 48 thumbnail.
//
// Storage: settings go to the registry value XMLFileSettings; information to
// "MorventPlayer_FileInfo.xml" and thumbnails to fixed 9216-byte slots of
// "MorventPlayer_FileIcons.dat", both in $XDG_DATA_HOME/morvent (a cache of
// what can be gathered again; the per-user data folder survives reboots,
// unlike the temp folder, and tests isolate it by pointing HOME at a temp
// folder).
//
// Threads: the user-interface thread and the information gatherer thread
// both use one FileRecordStore. Every method of the store takes the store's
// lock (m_lock), which guards every record field except the path, so any
// thread may call any method. The gatherer's own work (opening and decoding
// the file) runs outside the lock. A FileRecord pointer stays valid while
// the caller holds a use of it (acquire .. release); records are freed only by
// save() and the destructor, and save() frees only records nobody uses.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/text_string.h"

namespace morvent {

// Thumbnail geometry: 64 x 48 pixels of 24-bit RGB, 192-byte rows, bottom-up
// (bitmap row order), one slot of the thumbnail file each.
constexpr int kThumbnailWidth = 64;
constexpr int kThumbnailHeight = 48;
constexpr int kThumbnailStride = 192;
constexpr std::size_t kThumbnailBytes = kThumbnailStride * kThumbnailHeight;  // 9216
using Thumbnail = std::array<std::uint8_t, kThumbnailBytes>;

// Thumbnail states as stored in "cIcon".
enum ThumbnailState : std::uint8_t {
    kThumbnailNone = 0,
    kThumbnailMade = 2,    // in memory, not yet written to a slot
    kThumbnailStored = 3,  // in its slot of the thumbnail file
};

// What the gatherer learns from a file.
struct FileInformation {
    std::int32_t frameCount = 0;  // "nFrames"
    std::int32_t width = 0;       // "lWidth"
    std::int32_t height = 0;      // "lHeight"
    std::int64_t duration = 0;    // "lDuration", 100 ns units
    std::int64_t size = 0;        // "lSize", bytes
    friend bool operator==(const FileInformation&, const FileInformation&) = default;
};

// The user's settings for one file; every field 0 or empty means "none".
struct FileSettings {
    std::int32_t skewCorrection = 0;  // "SkewCorrection", audio against video
    std::int32_t subSkew = 0;         // "SubSkew"
    std::int32_t zoom = 0;            // "Zoom"
    std::int32_t deltaX = 0;          // "DeltaX"
    std::int32_t deltaY = 0;          // "DeltaY"
    std::int32_t aspectX = 0;         // "AspectRateX"; 0 = the file's own aspect
    std::int32_t aspectY = 0;         // "AspectRateY"
    std::int64_t startFrom = 0;       // "StartFrom", 100 ns units
    std::int32_t audioStream = 0;     // "AudioStream"
    TextString attachedAudioFile;     // "AttachedAudioFile"
    TextString subtitlesFile;         // "SubtitlesFile"

    // True when any field is non-zero or non-empty.
    bool any() const;
    friend bool operator==(const FileSettings&, const FileSettings&) = default;
};

// Opens one file and learns its information and a thumbnail. The media
// pipeline provides the real one; tests use fakes.
//
// Threads: called on the information gatherer thread only, without any lock
// of the store held; it may take as long as opening the file takes.
class InformationGatherer {
public:
    virtual ~InformationGatherer() = default;
    // Fills *info (size, frame count, picture size, duration) and *thumbnail
    // (64 x 48, 24-bit, bottom-up; a file without pictures gets whatever
    // stand-in picture the gatherer draws). False when the file cannot be
    // opened or read; the outputs are then ignored.
    virtual bool gather(const TextString& path, FileInformation* info, Thumbnail* thumbnail) = 0;
};

// Names that stored text cannot carry as they stand (a playlist line ends at a
// quote or a control character; XML collapses runs of blanks) are stored as
// local file URIs, with every byte but letters, digits, "-._~/" escaped as
// %XX. ToFileUri takes an absolute path; FromFileUri gives the path of a
// "file:///..." name and any other name unchanged (a '%' that starts no valid
// escape stays as it is).
TextString ToFileUri(const TextString& path);
TextString FromFileUri(const TextString& name);

class FileRecordStore;

// One record per full path. Only the store changes it; callers hold a pointer
// between acquire and release and read it through the store.
class FileRecord {
public:
    // The key; fixed for the record's life, so it may be read without the lock.
    const TextString& fullPath() const { return m_path; }

private:
    friend class FileRecordStore;
    explicit FileRecord(TextString path) : m_path(std::move(path)) {}

    const TextString m_path;
    // Every field below is guarded by the owning store's m_lock.
    FileInformation m_info;
    bool m_hasInformation = false;
    FileSettings m_settings;
    std::unique_ptr<Thumbnail> m_thumbnail;  // held only while in use or unsaved
    std::uint8_t m_thumbnailState = kThumbnailNone;
    std::int32_t m_slot = 0;  // valid in kThumbnailStored
    bool m_modified = false;
    // The gatherer could not read the file this session; preloading skips it
    // until the information is cleared. Not stored.
    bool m_gatherFailed = false;
    std::int32_t m_useCount = 1;         // 1 while only the store holds the record
    std::unique_ptr<FileRecord> m_next;  // the bucket chain
};

class FileRecordStore {
public:
    static constexpr std::size_t kBucketCount = 1024;
    // The most records kept across a save; the excess is evicted.
    static constexpr std::size_t kRecordLimit = 5120;
    // Bounds on what a stored file may make us hold: records read per
    // document, the length of a path or file name, and the thumbnail slots.
    static constexpr std::size_t kMaxLoadedRecords = 65536;
    static constexpr std::size_t kMaxPathLength = 4096;
    static constexpr std::int32_t kMaxSlots = 65536;

    static constexpr const char* kSettingsValue =
        "HKEY_CURRENT_USER\\Software\\Morvent Player\\Morvent Player\\XMLFileSettings";
    static constexpr const char* kInformationFileName = "MorventPlayer_FileInfo.xml";
    static constexpr const char* kThumbnailFileName = "MorventPlayer_FileIcons.dat";

    // Where the store keeps its three parts. An empty text keeps that part in
    // memory only (fuzzing, tests); with an empty thumbnail path thumbnails
    // are neither loaded nor stored.
    struct Location {
        TextString settingsPath;     // a storage path (normally the registry value)
        TextString informationPath;  // a file
        TextString thumbnailPath;    // a file
    };
    // The registry value and the two files in $XDG_DATA_HOME/morvent, which
    // is created when missing.
    static Location DefaultLocation();
    static Location MemoryOnly() { return {}; }

    using Status = Result<std::monostate>;

    // Opens (creating) the thumbnail file and loads the settings and the
    // information. seed fixes the hash table's random bytes (tests); 0 draws
    // them from the system.
    explicit FileRecordStore(Location location, std::uint32_t seed = 0);
    ~FileRecordStore();
    FileRecordStore(const FileRecordStore&) = delete;
    FileRecordStore& operator=(const FileRecordStore&) = delete;

    // Finds or creates the record of the path and counts one more use; loads
    // its stored thumbnail when it was not in use. Never null.
    FileRecord* acquire(const TextString& path);
    // Counts one use less. When only the store holds the record again and its
    // thumbnail is safely in its slot, the in-memory copy is dropped.
    void release(FileRecord* record);

    // The has-information flag, and the block when it is set.
    bool getInformation(const FileRecord* record, FileInformation* info) const;
    void setInformation(FileRecord* record, const FileInformation& info);
    FileSettings getSettings(const FileRecord* record) const;
    void setSettings(FileRecord* record, const FileSettings& settings);
    bool hasSettings(const FileRecord* record) const;
    // Copies the in-memory thumbnail; false when there is none.
    bool getThumbnail(const FileRecord* record, Thumbnail* out) const;
    // Takes a new thumbnail (state "made"); it gets a slot at the next save.
    void setThumbnail(FileRecord* record, const Thumbnail& picture);
    bool hasNoThumbnail(const FileRecord* record) const;
    ThumbnailState thumbnailState(const FileRecord* record) const;
    std::int32_t thumbnailSlot(const FileRecord* record) const;
    std::int32_t useCount(const FileRecord* record) const;
    // True when preloading should gather this record: it lacks information or
    // a thumbnail, and gathering has not already failed this session.
    bool needsGathering(const FileRecord* record) const;
    // Forgets every record's information and thumbnail ("Playlist_ClearPreload").
    void clearInformation();

    // The gatherer used by gather(); may be replaced at any time.
    void setGatherer(std::shared_ptr<InformationGatherer> gatherer);
    // Runs the gatherer on the record's file and stores what it learnt. False
    // when there is no gatherer or it failed (the record is then skipped by
    // needsGathering until clearInformation). Gatherer thread.
    bool gather(FileRecord* record);

    // Reads the stored settings and information into the records (done by
    // the constructor; again only for tests).
    void load();
    // Prunes, applies the record limit and, when anything changed, writes the
    // settings, the new thumbnails and the information. Says which part
    // failed; what failed stays marked modified for the next save.
    Status save();

    // The texts that load() reads and save() writes, without storage: for
    // the fuzz target and for tests. loadXxxText merges into the records.
    void loadSettingsText(const TextString& text);
    void loadInformationText(const TextString& text);
    TextString settingsText() const;
    TextString informationText() const;

    // Inspection for tests and tools.
    std::size_t recordCount() const;
    // The record of the path, or null; does not create one nor count a use.
    FileRecord* find(const TextString& path) const;
    std::size_t bucketOf(const TextString& path) const;
    bool thumbnailFileOpen() const;
    const Location& location() const { return m_location; }

private:
    FileRecord* findLocked(const TextString& path) const;
    FileRecord* findOrCreateLocked(const TextString& path);
    void loadSettingsLocked(const TextString& text);
    void loadInformationLocked(const TextString& text);
    TextString settingsTextLocked() const;
    TextString informationTextLocked() const;
    void pruneLocked();
    bool readSlotLocked(std::int32_t slot, Thumbnail* out) const;
    bool writeSlotLocked(std::int32_t slot, const Thumbnail& picture);
    Status saveThumbnailsLocked();
    template <typename F>
    void forEachLocked(F&& f) const;

    const Location m_location;
    mutable std::mutex m_lock;
    std::array<std::uint8_t, 256> m_random{};                         // fixed after construction
    std::array<std::unique_ptr<FileRecord>, kBucketCount> m_buckets;  // guarded by m_lock
    std::size_t m_count = 0;                                          // guarded by m_lock
    bool m_dirty = false;    // guarded by m_lock; a change not tied to one record
    int m_thumbnailFd = -1;  // guarded by m_lock
    std::shared_ptr<InformationGatherer> m_gatherer;  // guarded by m_lock
};

}  // namespace morvent
