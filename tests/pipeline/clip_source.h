#pragma once
// Test fixtures shared by the pipeline tests: a stream demultiplexed with
// libavformat into packets with the media type a source filter would offer,
// and a source filter that plays such a clip on its own thread.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/filter.h"

namespace morvent::test {

using namespace media;

struct Packet {
    std::vector<std::uint8_t> data;
    ReferenceTime time = 0;
    bool key = false;
};

struct Clip {
    MediaType type;
    std::vector<Packet> packets;
};

// Little-endian field of n bytes into a format block.
inline void PutLe(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The VIDEOINFOHEADER a source filter would offer for a video stream.
inline MediaType VideoClipType(const AVCodecParameters* par) {
    std::vector<std::uint8_t> f(88 + static_cast<std::size_t>(par->extradata_size), 0);
    PutLe(f, 48, 40 + static_cast<std::uint32_t>(par->extradata_size), 4);
    PutLe(f, 52, static_cast<std::uint32_t>(par->width), 4);
    PutLe(f, 56, static_cast<std::uint32_t>(par->height), 4);
    f[60] = 1;
    f[62] = 24;
    PutLe(f, 64, par->codec_tag, 4);
    if (par->extradata_size > 0)
        std::memcpy(f.data() + 88, par->extradata, static_cast<std::size_t>(par->extradata_size));
    MediaType t;
    t.majorType = kMediaTypeVideo;
    t.subtype = FourccGuid(par->codec_tag);
    t.formatType = kFormatVideoInfo;
    t.format = std::move(f);
    return t;
}

// The WAVEFORMATEX a source filter would offer for an audio stream.
inline MediaType AudioClipType(const AVCodecParameters* par) {
    std::vector<std::uint8_t> f(18 + static_cast<std::size_t>(par->extradata_size), 0);
    PutLe(f, 0, par->codec_tag, 2);
    PutLe(f, 2, static_cast<std::uint32_t>(par->ch_layout.nb_channels), 2);
    PutLe(f, 4, static_cast<std::uint32_t>(par->sample_rate), 4);
    PutLe(f, 8, static_cast<std::uint32_t>(par->bit_rate / 8), 4);
    PutLe(f, 12, static_cast<std::uint32_t>(par->block_align), 2);
    PutLe(f, 14, static_cast<std::uint32_t>(par->bits_per_coded_sample), 2);
    PutLe(f, 16, static_cast<std::uint32_t>(par->extradata_size), 2);
    if (par->extradata_size > 0)
        std::memcpy(f.data() + 18, par->extradata, static_cast<std::size_t>(par->extradata_size));
    MediaType t;
    t.majorType = kMediaTypeAudio;
    t.subtype = FourccGuid(par->codec_tag);
    t.formatType = kFormatWaveFormatEx;
    t.format = std::move(f);
    return t;
}

// Demultiplexes the first stream of a kind with libavformat into packets with
// the media type a source filter would offer for it. Audio packets all count
// as sync points, video packets as the container marks them.
inline bool LoadStream(const std::string& path, AVMediaType kind, Clip& clip) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(fmt, nullptr);
    int si = av_find_best_stream(fmt, kind, -1, -1, nullptr, 0);
    if (si < 0) {
        avformat_close_input(&fmt);
        return false;
    }
    AVStream* st = fmt->streams[si];
    clip.type =
        kind == AVMEDIA_TYPE_VIDEO ? VideoClipType(st->codecpar) : AudioClipType(st->codecpar);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == si) {
            Packet p;
            p.data.assign(pkt->data, pkt->data + pkt->size);
            p.time = av_rescale_q(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, st->time_base,
                                  AVRational{1, 10'000'000});
            p.key = kind != AVMEDIA_TYPE_VIDEO || (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            clip.packets.push_back(std::move(p));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return !clip.packets.empty();
}

inline bool LoadClip(const std::string& path, Clip& clip) {
    return LoadStream(path, AVMEDIA_TYPE_VIDEO, clip);
}
inline bool LoadAudioClip(const std::string& path, Clip& clip) {
    return LoadStream(path, AVMEDIA_TYPE_AUDIO, clip);
}

// Delivers a clip's samples on its own thread when run, then end of stream.
class ClipSource : public Filter {
public:
    class Out : public OutputPin {
    public:
        explicit Out(ClipSource& f) : OutputPin(f, "Video Stream", "ISourceVideo"), m_f(f) {}
        Status CheckMediaType(const MediaType& t) override {
            return t == m_f.clip.type ? Status::Ok : Status::TypeNotAccepted;
        }
        bool GetMediaType(std::size_t i, MediaType& t) override {
            if (i > 0)
                return false;
            t = m_f.clip.type;
            return true;
        }

    protected:
        Status DecideBufferSize(MemAllocator& a, const AllocatorProperties&) override {
            AllocatorProperties actual;
            return a.SetProperties({4, 1 << 20, 1}, actual);
        }

    private:
        ClipSource& m_f;
    };
    explicit ClipSource(Clip c)
        : Filter("Clip Source", FourccGuid(MakeFourcc('C', 'L', 'I', 'P'))),
          clip(std::move(c)),
          m_out(*this) {}
    ~ClipSource() override { Stop(); }
    std::vector<Pin*> Pins() override { return {&m_out}; }
    OutputPin& Output() { return m_out; }
    Clip clip;

protected:
    Status OnRun(ReferenceTime) override {
        m_thread = std::thread([this] {
            m_out.DeliverNewSegment(0, 0, 1.0);
            for (const Packet& p : clip.packets) {
                SamplePtr s;
                if (m_out.GetDeliveryBuffer(s) != Status::Ok)
                    return;
                std::size_t n = std::min(p.data.size(), static_cast<std::size_t>(s->Size()));
                std::memcpy(s->Pointer(), p.data.data(), n);
                s->SetActualLength(static_cast<std::int32_t>(n));
                s->SetTime(&p.time, nullptr);
                s->SetSyncPoint(p.key);
                m_out.Deliver(s);
            }
            m_out.DeliverEndOfStream();
        });
        return Status::Ok;
    }
    void OnStop() override {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    Out m_out;
    std::thread m_thread;
};

}  // namespace morvent::test
