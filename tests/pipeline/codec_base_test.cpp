// The codec base: how entries get their subtype from the three key
// attributes, the fallback to the built-in table, and the once-per-run
// question.
#include "pipeline/codec_base.h"

#include <gtest/gtest.h>

#include <string>

namespace morvent {
namespace {

using media::FourccGuid;
using media::Guid;
using media::MakeFourcc;

// The MPEG-2 video and DVD AC-3 subtypes, which have no FOURCC form.
constexpr Guid kMpeg2Video = {
    0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
// Differs from kMpeg2Video only in data1, so the lookups below can tell the two table entries
// apart only by that first field.
constexpr Guid kDolbyAc3 = {
    0xE06D802C, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// The hooks and the asked-this-run flag belong to CodecBase itself rather than to an object, so
// each test clears them before and after it runs. Otherwise an answer given in one test would stop
// later tests from asking, or would hand them entries fetched earlier.
class CodecBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        CodecBase::SetHooks({});
        CodecBase::ResetRun();
    }
    void TearDown() override {
        CodecBase::SetHooks({});
        CodecBase::ResetRun();
    }
};

// Each case wraps its attributes in a one-element document and checks the subtype that Parse
// derives from them. A name attribute is appended so every entry has one.
TEST_F(CodecBaseTest, SubtypeFromKeyAttributes) {
    struct Case {
        const char* attributes;
        Guid expected;
    } cases[] = {
        {R"(fourccint="0x55")", FourccGuid(85)},
        {R"(fourccint="85")", FourccGuid(85)},
        {R"(fourccint="0125")", FourccGuid(85)},  // octal, as "%i" reads it
        {R"(fourccid="DIVX")", FourccGuid(MakeFourcc('D', 'I', 'V', 'X'))},
        // A later rule overrides an earlier one, whatever the attribute order.
        {R"(fourccint="0x55" fourccid="MP3 ")", FourccGuid(0x55)},
        {R"(fourccid="XVID" guid="C208D60E64BDFC114B1D0008F5C6BBAE")",
         FourccGuid(MakeFourcc('X', 'V', 'I', 'D'))},
        // Pairs read low digit first: "C2" is the byte 0x2C.
        {R"(guid="C208D60E64BDFC114B1D0008F5C6BBAE")", kDolbyAc3},
        {R"(guid="c208d60e64bdfc114b1d0008f5c6bbae")", kDolbyAc3},
        // Malformed keys leave the subtype null.
        {R"(fourccid="DIV")", Guid{}},
        {R"(fourccid="DIVXX")", Guid{}},
        {R"(fourccint="-5")", Guid{}},
        {R"(fourccint="zero")", Guid{}},
        {R"(guid="C208D60E64BDFC114B1D0008F5C6BB")", Guid{}},
        {R"(name="no key at all")", Guid{}},
        // A malformed later key does not spoil a good earlier one.
        {R"(fourccid="MP42" fourccint="0")", FourccGuid(MakeFourcc('M', 'P', '4', '2'))},
    };
    for (const Case& c : cases) {
        const std::string text =
            std::string("<CODECBASE><VIDEOFILTER ") + c.attributes + " name=\"x\"/></CODECBASE>";
        // Parse keeps an entry even when its key is malformed, with a null subtype. That is why
        // the count stays at 1 for every case, bad keys included.
        const auto entries = CodecBase::Parse(text);
        ASSERT_EQ(entries.size(), 1u) << c.attributes;
        EXPECT_EQ(entries[0].subtype, c.expected) << c.attributes;
    }
}

// With "Z1" in each of the four pairs, every byte of data1 is 0x10 whatever the byte order, which
// gives 0x10101010. The all-Z rest leaves data2 and data3 at 0.
TEST_F(CodecBaseTest, NonHexCharactersCountAsZero) {
    // Every character outside 0-9, A-F reads as 0: "Z1" is 0x10.
    const Guid g = GuidFromCodecBaseText("Z1Z1Z1Z1ZZZZZZZZZZZZZZZZZZZZZZZZ");
    EXPECT_EQ(g.data1, 0x10101010u);
    EXPECT_EQ(g.data2, 0);
    EXPECT_EQ(g.data3, 0);
}

// Entries come from child elements of any name, and the text between them is skipped. Attributes
// that an element lacks stay empty optionals rather than empty strings.
TEST_F(CodecBaseTest, EntriesKeepOrderTextsAndAnyElementName) {
    const auto entries = CodecBase::Parse(
        "<ANY>\n"
        "  <AUDIOFILTER fourccint=\"0x55\" name=\"First\" info=\"i\" sitelink=\"s\" "
        "filterlink=\"f\"/>\n"
        "  <SOMETHING fourccint=\"0x55\" name=\"Second\"/>\n"
        "  text between\n"
        "</ANY>");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "First");
    EXPECT_EQ(entries[0].info, "i");
    EXPECT_EQ(entries[0].siteLink, "s");
    EXPECT_EQ(entries[0].filterLink, "f");
    EXPECT_EQ(entries[1].name, "Second");
    EXPECT_FALSE(entries[1].info.has_value());
    EXPECT_FALSE(entries[1].filterLink.has_value());
}

// BuiltIn and a CodecBase with empty hooks both give the same 46-entry table, and every built-in
// entry carries a usable subtype.
TEST_F(CodecBaseTest, BuiltInTableAnswersTheKnownKeys) {
    const auto entries = CodecBase::BuiltIn();
    ASSERT_EQ(entries.size(), 46u);
    CodecBase base;  // hooks say no: the built-in copy
    ASSERT_EQ(base.Entries().size(), 46u);
    for (const CodecEntry& e : entries) EXPECT_FALSE(e.subtype.IsNull()) << e.name.value_or("");

    const CodecEntry* divx = base.Find(FourccGuid(MakeFourcc('D', 'I', 'V', 'X')));
    ASSERT_NE(divx, nullptr);
    EXPECT_EQ(divx->name, "DivX 4/5");
    EXPECT_EQ(divx->info, "DivX 4/5 Video Codec");
    const CodecEntry* mp3 = base.Find(FourccGuid(0x55));
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(mp3->name, "Microsoft MPEG Layer 3");
    ASSERT_NE(base.Find(kMpeg2Video), nullptr);
    EXPECT_EQ(base.Find(kMpeg2Video)->name, "MPEG 2");
    ASSERT_NE(base.Find(kDolbyAc3), nullptr);
    EXPECT_EQ(base.Find(kDolbyAc3)->name, "AC3 DVD");
    // A key the table does not hold gives nullptr rather than some nearest entry.
    EXPECT_EQ(base.Find(FourccGuid(MakeFourcc('H', '2', '6', '4'))), nullptr);
    EXPECT_EQ(base.Find(Guid{}), nullptr);  // malformed entries never match
}

// Each text either fails to parse or parses to no entries, and in every case the constructor
// answers with the built-in table. ResetRun is needed inside the loop because a run asks only
// once; without it, the texts after the first would never be fetched.
TEST_F(CodecBaseTest, FetchedTextThatGivesNoEntriesFallsBackToBuiltIn) {
    const char* texts[] = {"", "garbage, not XML at all", "<CODECBASE></CODECBASE>",
                           "<CODECBASE><VIDEOFILTER fourccid=\"DIVX\"",
                           "<CODECBASE>just text</CODECBASE>"};
    for (const char* text : texts) {
        CodecBase::ResetRun();
        // The first hook answers the question (true means yes) and the second supplies the text to
        // parse.
        CodecBase::SetHooks({[] { return true; }, [text] { return std::string(text); }});
        CodecBase base;
        EXPECT_EQ(base.Entries().size(), 46u) << text;
    }
}

// Three objects in one run share one answer and one fetch. Both counters ending at 1 shows that
// later constructions reuse the stored entries instead of calling the hooks again.
TEST_F(CodecBaseTest, AsksOncePerRunAndKeepsWhatWasFetched) {
    int asked = 0, fetched = 0;
    CodecBase::SetHooks({[&] {
                             ++asked;
                             return true;
                         },
                         [&] {
                             ++fetched;
                             return std::string(
                                 "<CODECBASE><V fourccid=\"ABCD\" name=\"Fresh\"/></CODECBASE>");
                         }});
    for (int i = 0; i < 3; ++i) {
        CodecBase base;
        ASSERT_EQ(base.Entries().size(), 1u);
        EXPECT_EQ(base.Entries()[0].name, "Fresh");
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fetched, 1);

    // Answering no: no download, no second question, the built-in copy answers.
    CodecBase::ResetRun();
    asked = fetched = 0;
    // After ResetRun the question is put again. A no answer means the fetch hook is never called,
    // and Asked stays true so no later object in the run asks.
    CodecBase::SetHooks({[&] {
                             ++asked;
                             return false;
                         },
                         [&] {
                             ++fetched;
                             return std::string();
                         }});
    for (int i = 0; i < 2; ++i) {
        CodecBase base;
        EXPECT_NE(base.Find(FourccGuid(0x55)), nullptr);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fetched, 0);
    EXPECT_TRUE(CodecBase::Asked());
}

}  // namespace
}  // namespace morvent
