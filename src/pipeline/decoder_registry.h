#pragma once
// The system's decoders as a registry for intelligent connection: the
// libavcodec video decoder for compressed video named by a FOURCC, the audio
// decoder for audio named by a wave format tag, both at normal merit. The
// input types are the FOURCC and tag subtypes of FFmpeg's own RIFF tables
// for which FFmpeg has a decoder, so a stream whose codec FFmpeg lacks finds
// no candidate and its graph reports the missing decoder.
//
// Threads: the registry is built once, on first use, by whichever thread asks
// first (a function-local static); afterwards it is only read, and
// FilterRegistry guards itself.
#include <cstdint>
#include <memory>

#include "platform/media/graph.h"

namespace morvent {

inline constexpr const char* kVideoDecoderFactoryName = "Morvent Video Decoder";
inline constexpr const char* kAudioDecoderFactoryName = "Morvent Audio Decoder";

// The process-wide registry the media back end builds its graphs with.
std::shared_ptr<const media::FilterRegistry> SystemDecoders();
// A fresh registry with the same factories, for callers that add their own.
std::shared_ptr<media::FilterRegistry> MakeDecoderRegistry();

// Decoders from installed decoder packages join the process-wide registry
// here; graphs built afterwards find them. Removing takes a decoder out again
// (a package whose installation failed after it registered). Any thread.
void AddPackageDecoder(media::FilterFactory factory);
bool RemovePackageDecoder(const media::Guid& classId);

// A decoder package is a shared library built against these headers. It
// exports, with C linkage, the registration entry
//
//   int MorventRegisterServer(std::uint32_t hostAbi, morvent::DecoderPackageHost* host);
//
// which checks hostAbi against the kDecoderPackageAbi it was built with,
// hands each of its decoders to host->AddDecoder, and returns 0 (or any
// non-negative number) on success and a negative number on failure. The
// factories' create functions live in the library, so a library that has
// registered a decoder stays loaded for the rest of the run.
inline constexpr const char* kRegisterServerEntry = "MorventRegisterServer";
// Changes whenever the filter classes or this interface change shape.
inline constexpr std::uint32_t kDecoderPackageAbi = 1;

class DecoderPackageHost {
public:
    virtual void AddDecoder(media::FilterFactory factory) = 0;

protected:
    ~DecoderPackageHost() = default;
};
using RegisterServerEntry = int (*)(std::uint32_t hostAbi, DecoderPackageHost* host);

}  // namespace morvent
