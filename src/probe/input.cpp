// morvent-probe index / read / seek: our container readers' view of a file
// (the AVI reader's, else the MPEG reader's), for comparison with other tools.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "input/avi_file.h"
#include "input/md5.h"
#include "input/mpeg_file.h"
#include "input/real_file.h"
#include "input/vivo_file.h"
#include "probe/probe.h"

namespace morvent::probe {
namespace {

// Opens a file with the AVI reader and prints the reader's view of it, for comparison with other
// tools. When the AVI reader does not know the format, the MPEG, Real and Vivo readers are tried
// in turn. For an AVI file, index prints each stream's timing and every index entry, and read
// reads each entry through the reader and prints its size, status and digest. Files opened by the
// other readers go through ReadAll sample by sample, using the common MediaFile interface, in
// listing or digest form. seek asks whichever reader opened the file to seek and prints the time
// it returns.
std::string CodecText(bool video, std::uint32_t codec) {
    // Video codecs print as FourCC text, with 0 as "0"; audio codecs print as four hex digits,
    // e.g. 85 as "0x0055".
    if (video) {
        if (codec == 0)
            return "0";
        return media::FourccText(codec);
    }
    char s[16];
    std::snprintf(s, sizeof s, "0x%04X", codec);
    return s;
}

char Kind(bool video) {
    return video ? 'v' : 'a';
}

// A file opened by one of our readers; avi is set when it is an AVI file.
// The readers without an index to look at are listed sample by sample:
// their container tag, and where each sample lies when the reader says.
struct Opened {
    std::unique_ptr<MediaFile> file;
    // Not owning: it points at the object that file owns, so it is valid only while file is.
    AviFile* avi = nullptr;
    std::string tag;
    // Set only for the MPEG reader; when it is empty, callers print offset 0.
    std::function<std::uint64_t(bool video, int i)> offsetOf;
    explicit operator bool() const { return file != nullptr; }
    MediaFile* operator->() const { return file.get(); }
};

// Opens the file or reports why not; empty on failure. A file that is not
// AVI is offered to the MPEG reader, as the player's own source does.
Opened OpenOrReport(const std::string& path) {
    Opened opened;
    std::string error;
    // Only an unknown-format result moves on to the other readers; any other AVI failure is
    // reported as it is.
    auto avi = std::make_unique<AviFile>(path, &error);
    if (avi->OpenError() == ReaderOpenError::kNone) {
        opened.avi = avi.get();
        opened.file = std::move(avi);
        return opened;
    }
    if (avi->OpenError() == ReaderOpenError::kUnknownFormat) {
        // The MPEG reader's own error text is never printed. A failure here falls back to the
        // remaining readers and, if they all fail, to the AVI error.
        std::string mpegError;
        auto mpeg = std::make_unique<MpegFile>(path, &mpegError);
        if (mpeg->OpenError() == ReaderOpenError::kNone) {
            MpegFile* m = mpeg.get();
            opened.tag = m->ContainerTag();
            opened.offsetOf = [m](bool video, int i) { return m->LastSampleOffset(video, i); };
            opened.file = std::move(mpeg);
            return opened;
        }
        // Then the other readers of the player's table, in its order.
        auto tryReader = [&](auto reader) {
            // The first reader that opens wins; readers after it are still constructed, but then
            // dropped.
            if (opened.file || reader->OpenError() != ReaderOpenError::kNone)
                return;
            opened.tag = reader->ContainerTag();
            opened.file = std::move(reader);
        };
        tryReader(std::make_unique<RealFile>(path, nullptr, ReaderOptions{}));
        tryReader(std::make_unique<VivoFile>(path, nullptr, ReaderOptions{}));
        if (opened.file)
            return opened;
    }
    // On any failure the AVI reader's error text is the one printed, whichever readers were tried.
    std::fputs(error.c_str(), stderr);
    return opened;
}

// Every sample of every stream of a reader without an index to look at:
// with list, one line per sample, else the samples' digest per stream.
void ReadAll(MediaFile& file, const Opened& opened, bool list) {
    // Video streams come before audio streams, each in index order.
    int counts[2] = {0, 0};
    file.GetStreamCounts(&counts[0], &counts[1], nullptr);
    for (int k = 0; k < 2; ++k) {
        const bool video = k == 0;
        for (int i = 0; i < counts[k]; ++i) {
            std::uint32_t maxSize = 0;
            std::int64_t entries = 0, duration = 0;
            std::uint64_t bytes = 0;
            media::MediaType type;
            if (video) {
                file.GetVideoStreamInfo(i, &entries, &duration, &type, nullptr, &maxSize, nullptr,
                                        &bytes);
            } else {
                file.GetAudioStreamInfo(i, &entries, &duration, &type, &maxSize, nullptr, &bytes);
            }
            if (list) {
                // The codec value is read from the media type's format block at different places
                // for video and audio.
                const std::uint32_t codec = video ? media::FormatU32(type.format, 64)
                                                  : media::FormatU16(type.format, 0);
                std::printf("stream %c%d codec=%s entries=%lld duration=%lld bytes=%llu "
                            "container=%s\n",
                            Kind(video), i, CodecText(video, codec).c_str(),
                            static_cast<long long>(entries), static_cast<long long>(duration),
                            static_cast<unsigned long long>(bytes), opened.tag.c_str());
            }
            // The buffer holds at least kMpegMaxFrameBytes, whatever maximum the stream declares.
            std::vector<std::uint8_t> buffer(std::max<std::uint32_t>(maxSize, kMpegMaxFrameBytes));
            Md5 all;
            std::uint64_t total = 0;
            // Reads until the reader reports end of stream. Samples with other statuses are still
            // printed, but only kSampleOk ones enter the digest and the byte total.
            for (std::int64_t n = 0;; ++n) {
                std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
                std::int64_t time = 0;
                std::uint32_t flags = 0;
                std::int32_t status =
                    video ? file.ReadVideoSample(i, buffer.data(), &size, &time, &flags)
                          : file.ReadAudioSample(i, buffer.data(), &size, &time, &flags);
                if (status == kSampleEndOfStream)
                    break;
                if (list) {
                    // The listing columns follow the AVI index: stream, sample number, time,
                    // offset (0 if the reader gives none), size, a piece count of 1, and K for a
                    // sync point or - otherwise.
                    std::printf("%c%d %lld %lld %llu %u 1 %c\n", Kind(video), i,
                                static_cast<long long>(n), static_cast<long long>(time),
                                static_cast<unsigned long long>(
                                    opened.offsetOf ? opened.offsetOf(video, i) : 0),
                                size, (flags & kSampleSyncPoint) ? 'K' : '-');
                } else {
                    // Digest lines give each sample's status and an MD5 of its first size bytes,
                    // in the same form as RunRead's lines.
                    std::printf("%c%d %lld %lld %u %d %s\n", Kind(video), i,
                                static_cast<long long>(n), static_cast<long long>(time), size,
                                status, Md5Hex(buffer.data(), size).c_str());
                }
                if (status == kSampleOk) {
                    all.Update(buffer.data(), size);
                    total += size;
                }
            }
            if (!list)
                std::printf("total %c%d %llu %s\n", Kind(video), i,
                            static_cast<unsigned long long>(total), all.HexDigest().c_str());
        }
    }
}

// Takes exactly one argument and returns 2 otherwise, without a message.
int RunIndex(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return 2;
    Opened opened = OpenOrReport(args[0]);
    if (!opened)
        return 1;
    if (!opened.avi) {
        ReadAll(*opened.file, opened, true);
        return 0;
    }
    AviFile* file = opened.avi;
    int counts[2] = {0, 0};
    file->GetStreamCounts(&counts[0], &counts[1], nullptr);
    // Build every entry first so that the totals cover the whole index.
    std::vector<std::vector<AviFile::EntryInfo>> entries[2];
    // GetEntry returns false past the last entry of a stream, which ends each inner loop.
    for (int k = 0; k < 2; ++k) {
        bool video = k == 0;
        entries[k].resize(counts[k]);
        for (int i = 0; i < counts[k]; ++i) {
            AviFile::EntryInfo e;
            for (std::int64_t n = 0; file->GetEntry(video, i, n, &e); ++n)
                entries[k][i].push_back(e);
        }
    }
    // Header lines for every stream are printed before any entry line.
    for (int k = 0; k < 2; ++k) {
        bool video = k == 0;
        for (int i = 0; i < counts[k]; ++i) {
            std::int64_t count = 0, duration = 0;
            std::uint64_t bytes = 0;
            std::string tag = file->ContainerTag();
            if (video) {
                file->GetVideoStreamInfo(i, &count, &duration, nullptr, nullptr, nullptr, nullptr,
                                         &bytes);
            } else {
                file->GetAudioStreamInfo(i, &count, &duration, nullptr, nullptr, nullptr, &bytes);
            }
            AviFile::StreamTiming t;
            // Rate, scale, start and codec come from the reader's timing record for the stream.
            file->GetTiming(video, i, &t);
            std::printf(
                "stream %c%d codec=%s entries=%lld rate=%llu scale=%llu start=%lld duration=%lld "
                "bytes=%llu container=%s\n",
                Kind(video), i, CodecText(video, t.codec).c_str(), static_cast<long long>(count),
                static_cast<unsigned long long>(t.rate), static_cast<unsigned long long>(t.scale),
                static_cast<long long>(t.start), static_cast<long long>(duration),
                static_cast<unsigned long long>(bytes), tag.c_str());
        }
    }
    for (int k = 0; k < 2; ++k) {
        bool video = k == 0;
        for (int i = 0; i < counts[k]; ++i) {
            std::int64_t n = 0;
            for (const auto& e : entries[k][i]) {
                // K marks a key entry, S a seek point that is not a key, and - neither.
                std::printf("%c%d %lld %lld %llu %llu %d %c\n", Kind(video), i,
                            static_cast<long long>(n), static_cast<long long>(e.time),
                            static_cast<unsigned long long>(e.offset),
                            static_cast<unsigned long long>(e.size), e.pieces,
                            e.key ? 'K' : (e.seekPoint ? 'S' : '-'));
                ++n;
            }
        }
    }
    return 0;
}

int RunRead(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return 2;
    Opened opened = OpenOrReport(args[0]);
    if (!opened)
        return 1;
    if (!opened.avi) {
        ReadAll(*opened.file, opened, false);
        return 0;
    }
    AviFile* file = opened.avi;
    int counts[2] = {0, 0};
    file->GetStreamCounts(&counts[0], &counts[1], nullptr);
    for (int k = 0; k < 2; ++k) {
        bool video = k == 0;
        for (int i = 0; i < counts[k]; ++i) {
            std::uint32_t maxSize = 0;
            if (video) {
                file->GetVideoStreamInfo(i, nullptr, nullptr, nullptr, nullptr, &maxSize, nullptr,
                                         nullptr);
            } else {
                file->GetAudioStreamInfo(i, nullptr, nullptr, nullptr, &maxSize, nullptr, nullptr);
            }
            // Samples larger than the declared maximum exist in the wild; the
            // buffer grows up to the largest size an entry can hold.
            std::vector<std::uint8_t> buffer(maxSize);
            Md5 all;
            std::uint64_t total = 0;
            for (std::int64_t n = 0;; ++n) {
                AviFile::EntryInfo e;
                // The entry the reader stands on is looked up before each read to size the buffer;
                // a failed lookup ends the stream.
                if (!file->GetEntry(video, i, file->CurrentEntry(video, i), &e))
                    break;
                // The buffer only grows: with a 4096-byte declared maximum, a 6000-byte entry
                // leaves it at 6000 for the rest of the stream.
                if (e.size > buffer.size())
                    buffer.resize(e.size);
                std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
                std::int64_t time = 0;
                std::uint32_t flags = 0;
                // Taken before the read so that the printed number is the entry being read.
                std::int64_t entry = file->CurrentEntry(video, i);
                std::int32_t status =
                    video ? file->ReadVideoSample(i, buffer.data(), &size, &time, &flags)
                          : file->ReadAudioSample(i, buffer.data(), &size, &time, &flags);
                if (status == kSampleEndOfStream)
                    break;
                std::printf("%c%d %lld %lld %u %d %s\n", Kind(video), i,
                            static_cast<long long>(entry), static_cast<long long>(time), size,
                            status, Md5Hex(buffer.data(), size).c_str());
                if (status == kSampleOk) {
                    all.Update(buffer.data(), size);
                    total += size;
                }
            }
            std::printf("total %c%d %llu %s\n", Kind(video), i,
                        static_cast<unsigned long long>(total), all.HexDigest().c_str());
        }
    }
    return 0;
}

int RunSeek(const std::vector<std::string>& args) {
    // The arguments are file, stream, time and direction. The stream is checked to be v<n> or a<n>
    // before the file is opened.
    if (args.size() != 4)
        return 2;
    const std::string& which = args[1];
    if (which.size() < 2 || (which[0] != 'v' && which[0] != 'a')) {
        std::fprintf(stderr, "morvent-probe seek: stream must be v<n> or a<n>\n");
        return 2;
    }
    Opened file = OpenOrReport(args[0]);
    if (!file)
        return 1;
    // The digits after the letter give the index; text that is not a number reads as 0, e.g. "vx"
    // is stream 0.
    int index = std::atoi(which.c_str() + 1);
    long long time = std::strtoll(args[2].c_str(), nullptr, 10);
    int direction = std::atoi(args[3].c_str());
    int counts[2] = {0, 0};
    file->GetStreamCounts(&counts[0], &counts[1], nullptr);
    bool video = which[0] == 'v';
    // The index must be below the count of streams of that kind, as the reader reports it.
    if (index < 0 || index >= counts[video ? 0 : 1]) {
        std::fprintf(stderr, "morvent-probe seek: no stream %s\n", which.c_str());
        return 1;
    }
    // Seeks through the common MediaFile interface, so this works with whichever reader opened the
    // file.
    std::int64_t t =
        video ? file->SeekVideo(index, time, direction) : file->SeekAudio(index, time, direction);
    std::printf("%lld\n", static_cast<long long>(t));
    return 0;
}

// Each registrar adds its command at static initialisation.
Registrar g_index({"index", "FILE", RunIndex});
Registrar g_read({"read", "FILE", RunRead});
Registrar g_seek({"seek", "FILE <v|a><n> <time 100ns> <direction -1|0|1>", RunSeek});

}  // namespace
}  // namespace morvent::probe
