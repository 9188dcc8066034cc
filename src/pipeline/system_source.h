#pragma once
// The system source: a source filter over libavformat for the files our own
// readers do not take (Matroska, MP4, Ogg, ASF, FLV, ...). One output pin per
// video and audio stream, with media types that the system decoders take;
// seeking in media time on every pin.
//
// Media types. Video: major type vids, the subtype of the codec's RIFF FOURCC
// (the stream's own tag when the RIFF tables know it for this codec), a
// VideoInfo block whose bitmap header is followed by the codec's private data
// (biSize covers it) and whose AvgTimePerFrame comes from the frame rate.
// Audio: major type auds, the subtype of the wave format tag, a WAVEFORMATEX
// with the codec data after it (cbSize). A codec without a RIFF name of its
// own travels under FfmpegCodecSubtype (pipeline/ffmpeg_decoder.h).
//
// Streaming. One demultiplexing thread reads the file (libavformat gives one
// packet stream for all streams) and hands each packet to its pin's queue;
// each connected pin has its own delivery thread that moves packets
// downstream. A queue holds at most kSystemSourceQueuePackets packets and
// kSystemSourceQueueBytes bytes; a full queue makes the reader wait (nothing
// is dropped), so a pin blocked downstream holds back the others only once
// its queue is full. Packets of streams whose pin is not connected are
// dropped at once.
//
// Times are in 100 ns from the packet's pts (its dts when the pts is
// missing), counted from the container's start time so that the streams
// stay in step with each other, and relative to the current segment: every
// run and every seek starts a segment (NewSegment with the segment start,
// which downstream adds back). The sync point is the packet's key flag. At
// the end of the file every pin delivers EndOfStream once, then a flush.
//
// Seeking: SetPositions (absolute, media time) moves the one reader to the
// key frame at or before the target on the first video stream (the pin's own
// stream without video) and, with kSeekReturnTime, answers the time of that
// key frame. Where no key frame is found the reader plays on from where the
// seek landed, and the start (time 0) takes the file from its first packet
// without looking for one: a reader that has not moved since opening is
// left where it is, one that has is moved back to the container's start. Seeking one pin moves them
// all; a second pin asking for the same target before the filter runs again is answered from the
// first seek. A seek while running flushes downstream, stops the threads, seeks and starts them
// again.
//
// Threads: construction, state changes and seeking come from the
// user-interface thread (or the playback thread that owns the graph); the
// demultiplexing thread alone touches libavformat while the filter runs, and
// seeks happen only while no such thread runs. The filter's queue lock guards
// the packet queues, their end marks and the stop flag; a separate control
// lock serialises run, stop and seek with each other.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/media/filter.h"

namespace morvent {

// Pins per kind; streams beyond these get none.
inline constexpr int kMaxSystemSourcePins = 16;
// Bounds of one pin's packet queue.
inline constexpr std::size_t kSystemSourceQueuePackets = 1024;
inline constexpr std::size_t kSystemSourceQueueBytes = 32u << 20;
// Packets read ahead after a seek to find the key frame reached.
inline constexpr int kSystemSourceSeekReadAhead = 4096;
// Smallest sample buffers, for streams whose index does not tell the largest
// packet; a packet larger than its pin's buffer is skipped and counted.
inline constexpr std::int32_t kSystemSourceVideoBuffer = 1 << 20;
inline constexpr std::int32_t kSystemSourceAudioBuffer = 256 << 10;

// How long libavformat may spend opening a file and finding its streams
// before the open is given up: a hostile file (gigabytes of zeros behind a
// container header) would otherwise be read to its end first. Addresses get
// longer, for slow servers.
inline constexpr std::chrono::milliseconds kSystemSourceOpenLimit{10'000};
inline constexpr std::chrono::milliseconds kSystemSourceUrlOpenLimit{30'000};

// Opens the file (or URL) and builds the filter; an error names the file and
// what failed. openLimit replaces the limit above (tests). The filter's name is the file's base
// name, as the system's source names itself. Its pins are named "Video Stream" and "Audio Stream",
// with the ids "ISourceVideo<n>" and "ISourceAudio<n>" (n from 0).
Result<std::shared_ptr<media::Filter>> CreateSystemSource(const std::string& path,
                                                          std::chrono::milliseconds openLimit = {});

// Packets the source skipped because they did not fit the pin's buffers, and
// packets delivered since the filter was made; for the statistics listing.
// Both 0 for a filter that is not a system source.
std::int64_t SystemSourceSkippedPackets(media::Filter& filter);
std::int64_t SystemSourceDeliveredPackets(media::Filter& filter);

// The display aspect (x:y) of the first video stream when the file states
// one: the container's display size or the codec's sample aspect. False for
// a file that says nothing, and for a filter that is not a system source.
bool SystemSourceFrameAspect(media::Filter& filter, std::int64_t* x, std::int64_t* y);

}  // namespace morvent
