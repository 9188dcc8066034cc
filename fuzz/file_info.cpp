// Fuzzes what the per-file records and the playlist read from storage: the
// same bytes go in as the file settings value, as the information file and
// as playlist text. Nothing may crash or hang, and what was read must write
// out as text that reads back to the very same records and entries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/file_record.h"
#include "store/playlist.h"

namespace {

// A fixed hash seed keeps the record order of two stores alike.
constexpr std::uint32_t kSeed = 12345;

void CheckRecords(const morvent::TextString& text) {
    morvent::FileRecordStore first(morvent::FileRecordStore::MemoryOnly(), kSeed);
    first.loadSettingsText(text);
    first.loadInformationText(text);
    const morvent::TextString settings = first.settingsText();
    const morvent::TextString information = first.informationText();

    morvent::FileRecordStore second(morvent::FileRecordStore::MemoryOnly(), kSeed);
    second.loadSettingsText(settings);
    second.loadInformationText(information);
    if (second.settingsText() != settings || second.informationText() != information)
        std::abort();
    // Saving a memory-only store prunes and limits; it must end.
    if (!first.save().ok())
        std::abort();
}

void CheckPlaylist(const morvent::TextString& text) {
    morvent::Playlist first(morvent::FileRecordStore::MemoryOnly(), kSeed);
    first.loadText("/base", text);
    morvent::Playlist second(morvent::FileRecordStore::MemoryOnly(), kSeed);
    second.loadText("/base", first.toText());
    if (second.count() != first.count())
        std::abort();
    for (std::size_t i = 0; i < first.count(); ++i) {
        if (first.fullPath(i) != second.fullPath(i))
            std::abort();
    }
    first.sortByTitle();
    first.randomize();
    first.reverse();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const morvent::TextString text(std::string(reinterpret_cast<const char*>(data), size));
    CheckRecords(text);
    CheckPlaylist(text);
    return 0;
}
