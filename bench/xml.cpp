// Parsing and writing speed of the XML document on a large settings-like
// file (the shape of the per-file records: many elements with a dozen
// attributes each), and of the settings record itself.
#include <benchmark/benchmark.h>

#include <string>

#include "store/settings.h"
#include "store/xml_document.h"

namespace {

using morvent::TextString;
using morvent::XmlDocument;
using morvent::XmlNode;

// About 3.2 MB of text: 10,000 records, each with 12 attributes and a byte block.
std::string LargeDocument() {
    XmlDocument doc;
    // The root is named FILEINFO and carries a Version attribute.
    doc.Reset("FILEINFO");
    XmlNode root = doc.Root();
    root.SetAttribute("Version", "1600");
    // Only the first 8 of the 32 bytes are given; the other 24 are zero.
    const std::uint8_t thumb[32] = {1, 2, 3, 250, 251, 252, 7, 8};
    for (int i = 0; i < 10000; ++i) {
        XmlNode e = root.AddChild("File");
        // The path holds &, < and >, which serializing must escape, and i makes every path
        // different.
        e.SetAttribute("Path",
                       "/home/user/Videos/Holiday & friends <" + std::to_string(i) + ">.avi");
        e.SetAttribute("Size", TextString::FromInt64(734003200ll + i));
        e.SetAttribute("Duration", TextString::FromInt(5400000 + i));
        e.SetAttribute("Width", "720");
        e.SetAttribute("Height", "576");
        e.SetAttribute("Aspect", "3");
        e.SetAttribute("Skew", "0");
        // 0x12345678 * 9999 is about 3.05e12, well within 64 bits.
        e.SetAttribute("Position", TextString::Hex64(0x12345678ull * i));
        e.SetAttribute("Subtitle", "/home/user/Videos/Holiday.srt");
        // One attribute per record has an empty value.
        e.SetAttribute("Audio", "");
        e.SetAttribute("Remember", i % 2 ? "true" : "false");
        e.SetAttribute("Thumb", TextString::FromBytes(thumb, sizeof thumb));
    }
    return doc.Serialize(60).str();
}

const std::string& Text() {
    // The static builds the text once, on first call and outside any timed loop, and shares it
    // between the parse and serialize benchmarks.
    static const std::string text = LargeDocument();
    return text;
}

void BM_ParseLarge(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        XmlDocument doc;
        // A new document each iteration makes every parse start from empty.
        benchmark::DoNotOptimize(doc.Parse(text.c_str()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLarge)->Unit(benchmark::kMillisecond);

void BM_SerializeLarge(benchmark::State& state) {
    XmlDocument doc;
    // The document is parsed once from the shared text, so the loop times Serialize alone.
    doc.Parse(Text().c_str());
    std::size_t size = 0;
    for (auto _ : state) {
        const TextString out = doc.Serialize(60);
        // The size of the last output feeds the bytes-processed rate.
        size = out.size();
        benchmark::DoNotOptimize(out.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SerializeLarge)->Unit(benchmark::kMillisecond);

// What Save does before the registry write, and what Load does after its read.
void BM_SettingsToText(benchmark::State& state) {
    morvent::PlayerSettings s;
    s.ShotPath = "/home/user/Pictures";
    for (auto _ : state) {
        XmlDocument doc;
        doc.Reset("SETTINGS");
        // Each iteration writes the record into a new document and serializes it.
        s.WriteTo(doc.Root());
        benchmark::DoNotOptimize(doc.Serialize(60).c_str());
    }
}
BENCHMARK(BM_SettingsToText)->Unit(benchmark::kMicrosecond);

void BM_SettingsFromText(benchmark::State& state) {
    morvent::PlayerSettings s;
    s.ShotPath = "/home/user/Pictures";
    XmlDocument doc;
    doc.Reset("SETTINGS");
    s.WriteTo(doc.Root());
    // The text is produced once; the loop times parsing it and reading the record back.
    const TextString text = doc.Serialize(60);
    for (auto _ : state) {
        XmlDocument in;
        in.Parse(text);
        s.ReadFrom(in.Root());
        // Reading Volume after ReadFrom keeps the read from being dropped as unused.
        benchmark::DoNotOptimize(s.Volume);
    }
}
BENCHMARK(BM_SettingsFromText)->Unit(benchmark::kMicrosecond);

}  // namespace
