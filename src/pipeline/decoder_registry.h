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
#include <memory>

#include "platform/media/graph.h"

namespace morvent {

inline constexpr const char* kVideoDecoderFactoryName = "Morvent Video Decoder";
inline constexpr const char* kAudioDecoderFactoryName = "Morvent Audio Decoder";

// The process-wide registry the media back end builds its graphs with.
std::shared_ptr<const media::FilterRegistry> SystemDecoders();
// A fresh registry with the same factories, for callers that add their own.
std::shared_ptr<media::FilterRegistry> MakeDecoderRegistry();

}  // namespace morvent
