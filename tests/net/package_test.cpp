// Decoder packages: registry scripts, unsafe archives and digests, and the
// whole road from a file without a decoder to its first decoded picture.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/sample_queue.h"
#include "input/avi_builder.h"
#include "net/net_fixture.h"
#include "net/package.h"
#include "net/registry_script.h"
#include "pipeline/codec_base.h"
#include "pipeline/decoder_registry.h"
#include "pipeline/media_back_end.h"
#include "platform/registry.h"
#include "store/settings.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;
using registry::Root;
using test::HttpServer;
using test::NetTest;

// The player's own key path; registry scripts may write only below it, and the tests read their
// results from here.
constexpr const char* kOwn = "Software\\Morvent Player\\Morvent Player";

// One member of a test archive; mode carries Unix type bits, so a symbolic link (S_IFLNK) can be
// stored as well as a file.
struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = S_IFREG | 0644;  // Unix type and permissions
};

// A ZIP archive made on "Unix", so that entry types travel in it.
std::string MakeZip(const fs::path& dir, const std::vector<ZipEntry>& entries) {
    // The archive is written to a file in dir, read back into memory and deleted, so only its
    // bytes leave this function.
    const fs::path path = dir / "made.zip";
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(z, nullptr);
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        // The Unix mode goes in the high 16 bits of the external attributes.
        info.external_fa = static_cast<uLong>(e.mode) << 16;
        // Raw deflate (negative window bits) as ZIP entries need; the version-made-by value 3 << 8
        // marks the host as Unix, which tells readers to read the high attribute bits as a mode.
        EXPECT_EQ(zipOpenNewFileInZip4_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          Z_DEFLATED, 6, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                          Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0),
                  ZIP_OK);
        zipWriteInFileInZip(z, e.data.data(), static_cast<unsigned>(e.data.size()));
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
    std::string bytes = test::ReadFile(path);
    fs::remove(path);
    return bytes;
}

// nullopt when the value is absent, so a test can compare the result straight against a string.
std::optional<std::string> StringValue(Root root, const std::string& path,
                                       const std::string& name) {
    auto v = registry::GetString(registry::Key(root, path), name);
    if (!v)
        return std::nullopt;
    return *v;
}

TEST(RegistryScript, WritesOnlyBelowThePlayersOwnKeys) {
    auto script = net::ParseRegistryScript(R"(<SCRIPT>
        <REG root="HKEY_CURRENT_USER" path="Software\Morvent Player\Morvent Player\Codecs" value="Name" type="REG_SZ" data="Wavelets"/>
        <REG root="HKEY_LOCAL_MACHINE" path="software\morvent player\x" value="" type="REG_DWORD" data="0x10"/>
        <REG root="HKEY_CURRENT_USER" path="Software\Morvent Player" value="Bytes" type="REG_BINARY" data="0a1B"/>
        <REG root="HKEY_CURRENT_USER" path="Software\Morvent Player\..\Other" value="v" type="REG_SZ" data="x"/>
        <REG root="HKEY_CURRENT_USER" path="Software\Other Vendor\Run" value="Evil" type="REG_SZ" data="x"/>
        <REG root="HKEY_CLASSES_ROOT" path="Software\Morvent Player" value="v" type="REG_SZ" data="x"/>
        <REG root="HKEY_USERS" path="Software\Morvent Player" value="v" type="REG_SZ" data="x"/>
        <REG root="HKEY_CURRENT_USER" path="Software\Morvent Player" value="v" type="REG_QWORD" data="1"/>
        <COM name="decoder.so"/>
        <COM name="sub/decoder.so"/>
        <COM name="../decoder.so"/>
        <COM name="/usr/lib/decoder.so"/>
        <OTHER name="x"/>
    </SCRIPT>)");
    ASSERT_TRUE(script) << script.error().what();
    // Only three of the eight REG lines pass: the first, the lower-case HKEY_LOCAL_MACHINE path
    // (so the own-key match ignores case), and the binary value under the vendor key.
    ASSERT_EQ(script->writes.size(), 3u);
    // A REG_SZ value is stored with its terminating zero byte.
    EXPECT_EQ(script->writes[0].data,
              std::vector<std::uint8_t>({'W', 'a', 'v', 'e', 'l', 'e', 't', 's', 0}));
    EXPECT_EQ(script->writes[1].root, Root::kLocalMachine);
    EXPECT_EQ(script->writes[1].data, std::vector<std::uint8_t>({16, 0, 0, 0}));  // "0x10" is 16
    // Each hex pair gives its first digit the low nibble: "0a" gives 0xA0 and "1B" gives 0xB1.
    EXPECT_EQ(script->writes[2].data, std::vector<std::uint8_t>({0xA0, 0xB1}));   // low digit first
    // A plain name and a name with a subfolder are kept; the ".." name and the absolute one are
    // refused.
    EXPECT_EQ(script->servers, std::vector<std::string>({"decoder.so", "sub/decoder.so"}));
    ASSERT_EQ(script->skipped.size(), 7u);
    // The second refused entry names the other vendor's path and says why it was refused.
    EXPECT_NE(script->skipped[1].find("Other Vendor"), std::string::npos);
    EXPECT_NE(script->skipped[1].find("outside the player's own keys"), std::string::npos);
    // A truncated script fails as a whole, not as a partial list of writes.
    EXPECT_FALSE(net::ParseRegistryScript("<SCRIPT><REG").ok());
}

TEST(RegistryScript, AFailedInstallationTakesBackWhatItWrote) {
    // A private home, so the registry this test writes is its own.
    test::TempHome home;
    const std::string codecs = std::string(kOwn) + "\\Codecs";
    auto key = registry::CreateKey(Root::kCurrentUser, kOwn);
    ASSERT_TRUE(key);
    ASSERT_TRUE(registry::SetString(*key, "Kept", "before"));
    const fs::path dir = test::MakeTempDir("script");
    test::WriteFile(dir / "d.xml",
                    "<S>"
                    "<REG root=\"HKEY_CURRENT_USER\" path=\"" +
                        std::string(kOwn) +
                        "\" value=\"Kept\" type=\"REG_SZ\" data=\"after\"/>"
                        "<REG root=\"HKEY_CURRENT_USER\" path=\"" +
                        codecs +
                        "\\MVX1\" value=\"Merit\" type=\"REG_DWORD\" data=\"7\"/>"
                        "<COM name=\"missing.so\"/></S>");
    net::InstallJournal journal;
    std::vector<std::string> report;
    bool serversOk = true;
    // The script still succeeds when a server library is missing; the missing library shows only
    // in serversOk and in the report.
    EXPECT_TRUE(net::RunRegistryScript((dir / "d.xml").string(), &journal, &report, &serversOk));
    EXPECT_FALSE(serversOk);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("missing.so"), std::string::npos);
    EXPECT_EQ(StringValue(Root::kCurrentUser, kOwn, "Kept"), "after");
    EXPECT_TRUE(registry::KeyExists(Root::kCurrentUser, codecs + "\\MVX1"));

    // Undo puts the overwritten value back and removes the Codecs key, which did not exist before
    // the script.
    journal.Undo();
    EXPECT_EQ(StringValue(Root::kCurrentUser, kOwn, "Kept"), "before");
    EXPECT_FALSE(registry::KeyExists(Root::kCurrentUser, codecs));
    // A script file that does not exist makes the run fail.
    EXPECT_FALSE(net::RunRegistryScript((dir / "absent.xml").string()));
    fs::remove_all(dir);
}

TEST_F(NetTest, UnsafeArchivesAndWrongDigestsInstallNothing) {
    const std::string package = test::ReadFile(MORVENT_TEST_PACKAGE);
    ASSERT_FALSE(package.empty());
    const std::string script = "<S><COM name=\"lib.so\"/></S>";
    const std::string library =
        test::ReadFile(fs::path(MORVENT_TEST_PACKAGE).parent_path() / "stage" / "mvx1_decoder.so");
    ASSERT_FALSE(library.empty());
    std::vector<ZipEntry> many;
    // 300 members, over the 256-entry limit the error below names.
    for (int i = 0; i < 300; ++i) many.push_back({"f" + std::to_string(i), "x"});
    struct Case {
        const char* what;
        std::string bytes;
        std::string digest;  // empty: the bytes' own
        const char* error;
        const char* name = "pkg.zip";
    } cases[] = {
        {"wrong digest", package, std::string(64, 'a'), "does not match its SHA-256"},
        {"no digest", package, "-", "no SHA-256 digest"},
        {"zip slip", MakeZip(Dir(), {{"pkg.xml", script}, {"../escaped.so", "x"}}), "",
         "outside the package folder"},
        {"absolute name", MakeZip(Dir(), {{"pkg.xml", script}, {"/tmp/escaped.so", "x"}}), "",
         "outside the package folder"},
        {"backslash name", MakeZip(Dir(), {{"pkg.xml", script}, {"..\\escaped.so", "x"}}), "",
         "outside the package folder"},
        {"link", MakeZip(Dir(), {{"pkg.xml", script}, {"lib.so", "/etc/passwd", S_IFLNK | 0777}}),
         "", "is a link"},
        {"too many entries", MakeZip(Dir(), many), "", "more than 256 entries"},
        {"not an archive", std::string(1000, 'n'), "", "not a ZIP archive"},
        {"no script", MakeZip(Dir(), {{"lib.so", "x"}}), "", "could not be installed"},
        {"library that does not load", MakeZip(Dir(), {{"pkg.xml", script}, {"lib.so", "not ELF"}}),
         "", "LoadLibary(\""},
        {"name with a path", package, "", "not a plain file name", "..zip"},
        // The first library registers its decoder; the second fails, and the
        // decoder goes again with everything else.
        {"second library fails",
         MakeZip(Dir(), {{"pkg.xml", "<S><COM name=\"good.so\"/><COM name=\"gone.so\"/></S>"},
                         {"good.so", library}}),
         "", "gone.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty digest means the bytes' own, so each case fails only for its named reason; "-"
        // becomes an empty digest, meaning none was given.
        std::string digest = c.digest.empty() ? net::Sha256Hex(c.bytes) : c.digest;
        if (digest == "-")
            digest.clear();
        const net::InstallReport r =
            net::InstallDownloadedPackage(server->Url("/site/") + c.name, digest, c.bytes);
        EXPECT_FALSE(r.installed);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        // Nothing stays: no package folder content, no record, nothing outside.
        std::vector<std::string> left;
        // After every case the package folder must be empty or absent and no installed-package
        // record may exist.
        if (fs::exists(PackageFolder()))
            for (const auto& e : fs::recursive_directory_iterator(PackageFolder()))
                left.push_back(e.path().string());
        EXPECT_EQ(left, std::vector<std::string>());
        // Neither escaping name may have left a file next to the test folder or in /tmp.
        EXPECT_FALSE(fs::exists(Dir() / "escaped.so"));
        EXPECT_FALSE(fs::exists("/tmp/escaped.so"));
        EXPECT_FALSE(registry::KeyExists(Root::kCurrentUser, net::kInstalledPackagesKey));
    }
    media::MediaType mvx1;
    mvx1.majorType = media::kMediaTypeVideo;
    mvx1.subtype = media::FourccGuid(media::MakeFourcc('M', 'V', 'X', '1'));
    // Even the last case, whose first library did register a decoder, leaves no MVX1 decoder
    // behind.
    EXPECT_TRUE(SystemDecoders()->Candidates({mvx1}).empty());
    // The load failure was shown to the user under "Register".
    bool shown = false;
    // At least one message box captioned "Register" must have been recorded.
    for (const auto& rec : recorder.records()) shown |= rec.messageBox && rec.caption == "Register";
    EXPECT_TRUE(shown);
}

// Five 32 x 24 frames in the package's format: I420 planes whose values
// differ per plane and per frame.
std::string Mvx1Avi(std::string* firstFrame) {
    test::StreamSpec video;
    video.codec = "MVX1";
    video.length = 5;
    std::vector<test::MoviChunk> chunks;
    for (int f = 0; f < 5; ++f) {
        std::string frame;
        // Each luma value is 16 + column * 6 + frame number, so frame 0's first row runs 16, 22,
        // ... 202.
        for (int i = 0; i < 32 * 24; ++i) frame += static_cast<char>(16 + (i % 32) * 6 + f);
        // Each chroma plane is 16 x 12 = 192 bytes, one value per plane and frame: frame 0 has U
        // 0x40 and V 0xC0, later read back at uOffset and vOffset.
        frame += std::string(16 * 12, static_cast<char>(0x40 + f));  // U
        frame += std::string(16 * 12, static_cast<char>(0xC0 - f));  // V
        if (f == 0)
            *firstFrame = frame;
        chunks.push_back({"00dc", frame});
    }
    return test::BuildAvi({video}, chunks, 1, 5);
}

class PackageRoad : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // NetTest stops early when it fails or skips, for example without openssl; nothing here
        // may run then.
        if (HasFatalFailure() || IsSkipped())
            return;
        // Settings are saved so TearDown can put them back.
        m_saved = Settings();
        CodecBase::ResetRun();
        package = test::ReadFile(MORVENT_TEST_PACKAGE);
        ASSERT_FALSE(package.empty());
        // The codec base lists MVX1 with a link relative to the download site and the package's
        // real SHA-256, so the installation's digest check passes.
        server->Add("/site/codecbase.xml",
                    "<CODECBASE name=\"Fresh\"><VIDEOFILTER fourccid=\"MVX1\" name=\"MVX1 Planar\" "
                    "filterlink=\"mvx1.zip\" sha256=\"" +
                        net::Sha256Hex(package) + "\"/></CODECBASE>");
        server->Add("/site/mvx1.zip", package);
        clip = (Dir() / "clip.avi").string();
        test::WriteFile(clip, Mvx1Avi(&firstFrame));
        net::NetUi ui;
        ui.download = Ui();
        // Every question is counted; the answer is whatever the test has set in answer, yes by
        // default.
        ui.ask = [this] {
            ++asked;
            recorder.LeaveOpen();  // the codec base's download dialog
            recorder.LeaveOpen();  // the package's
            return answer;
        };
        // Errors are collected for the tests to check instead of being shown.
        ui.showError = [this](const std::string& text) { errors.push_back(text); };
        net::InstallNetworkHooks(std::move(ui));
    }
    void TearDown() override {
        // The next test starts without the package's decoder.
        RemovePackageDecoder(media::FourccGuid(media::MakeFourcc('M', 'X', '1', 'D')));
        CodecBase::SetHooks({});
        CodecBase::ResetRun();
        // Empty when SetUp stopped before saving, and then nothing is restored.
        if (m_saved)
            Settings() = *m_saved;
        NetTest::TearDown();
    }

    std::string package, clip, firstFrame;
    int asked = 0;
    bool answer = true;
    std::vector<std::string> errors;

private:
    std::optional<PlayerSettings> m_saved;
};

TEST_F(PackageRoad, MissingDecoderAsksOnceFetchesTheCodecBaseAndPlaysWithThePackage) {
    media::MediaType mvx1;
    mvx1.majorType = media::kMediaTypeVideo;
    mvx1.subtype = media::FourccGuid(media::MakeFourcc('M', 'V', 'X', '1'));
    // Before the build, no installed decoder takes MVX1.
    ASSERT_TRUE(SystemDecoders()->Candidates({mvx1}).empty());

    MediaBackEnd backEnd;
    MediaFailures failures;
    // Building the graph for a file without a decoder asks the question, fetches the codec base,
    // then the package, and installs it before the build completes.
    ASSERT_TRUE(backEnd.Build(clip, "", failures))
        << (failures.empty() ? "" : failures[0].key + failures[0].detail);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(errors, std::vector<std::string>());
    // Exactly two requests, in this order: the codec base, then the package it links to.
    EXPECT_EQ(server->Requests(),
              std::vector<std::string>({"GET /site/codecbase.xml", "GET /site/mvx1.zip"}));
    EXPECT_EQ(backEnd.ChainNames(true).front(), "MVX1 Decoder");

    // The first picture comes out as the file holds it, chroma planes in place.
    FrameLayout layout;
    {
        // The layout is copied under the link's own lock.
        std::lock_guard lock(backEnd.Link()->lock);
        layout = backEnd.Link()->layout;
    }
    SampleQueue video;
    ASSERT_TRUE(video.Init(layout.frameBytes, 4, 2, 1'000'000));
    std::int64_t position = 0;
    ASSERT_TRUE(backEnd.Start(&video, nullptr, position));
    const std::uint8_t* frame = nullptr;
    BlockDescriptor d;
    // Polls about every millisecond, for at most 5000 tries, until the first frame is queued.
    for (int wait = 0; wait < 5000 && !(frame = video.Front(&d)); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(d.kind, kBlockData);
    EXPECT_EQ(layout.width, 32u);
    // The first luma row comes out exactly as the file holds it.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(frame[x], static_cast<std::uint8_t>(firstFrame[x]));
    // Although the decoder emits V before U, uOffset still finds frame 0's U value 0x40 and
    // vOffset its V value 0xC0.
    EXPECT_EQ(frame[layout.uOffset], 0x40);
    EXPECT_EQ(frame[layout.vOffset], 0xC0);
    backEnd.Close();

    // The script wrote below the player's keys, left the rest alone and was
    // removed; the library stays recorded for the next start.
    EXPECT_EQ(StringValue(Root::kCurrentUser, std::string(kOwn) + "\\Codecs\\MVX1", "Name"),
              "MVX1 planar decoder");
    EXPECT_EQ(registry::GetDword(
                  registry::Key(Root::kCurrentUser, std::string(kOwn) + "\\Codecs\\MVX1"), "Merit")
                  .value(),
              16u);
    // The package's script tried a key outside the player's own; it must not exist.
    EXPECT_FALSE(registry::KeyExists(Root::kCurrentUser, "Software\\Other Vendor"));
    const fs::path lib = PackageFolder() / "mvx1" / "mvx1_decoder.so";
    EXPECT_TRUE(fs::exists(lib));
    // The library stays in the package folder; the script file is gone after running.
    EXPECT_FALSE(fs::exists(PackageFolder() / "mvx1" / "mvx1.xml"));
    // The record's value is named by the library's full path and holds that same path.
    EXPECT_EQ(StringValue(Root::kCurrentUser, net::kInstalledPackagesKey, lib.string()),
              lib.string());
    EXPECT_EQ(net::RegisterInstalledPackages(), 1);  // registered once, not twice

    // A second file asks nothing and fetches nothing.
    MediaBackEnd again;
    // The second build uses the installed decoder: no second question and no new request.
    ASSERT_TRUE(again.Build(clip, "", failures));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server->Requests().size(), 2u);
}

TEST_F(PackageRoad, AnsweringNoAsksNoMoreAndTheBuiltInTableStillAnswers) {
    answer = false;
    // Two opens in a row; only the first may ask.
    for (int open = 0; open < 2; ++open) {
        MediaBackEnd backEnd;
        MediaFailures failures;
        EXPECT_FALSE(backEnd.Build(clip, "", failures));
        ASSERT_EQ(failures.size(), 1u);
        // The failure names only the fourcc, as no codec base was fetched to give a name.
        EXPECT_EQ(failures[0].key, "CantLocateVideo");
        EXPECT_EQ(failures[0].detail, " <MVX1>");
    }
    // After a "no", the question is not asked again, and nothing is downloaded.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(server->Requests().empty());
    // The built-in table still knows its codecs.
    CodecBase base;
    // With no fetched codec base, the built-in entry for DIVX is still found.
    const CodecEntry* divx = base.Find(media::FourccGuid(media::MakeFourcc('D', 'I', 'V', 'X')));
    ASSERT_NE(divx, nullptr);
    EXPECT_EQ(divx->name, "DivX 4/5");
}

TEST_F(PackageRoad, AGraphBuiltOffTheUserInterfaceThreadNeitherAsksNorInstalls) {
    // The playlist's information thread builds graphs for thumbnails.
    std::thread gatherer([&] {
        MediaBackEnd backEnd;
        MediaFailures failures;
        // A build on another thread fails rather than asking or installing.
        EXPECT_FALSE(backEnd.Build(clip, "", failures));
    });
    gatherer.join();
    EXPECT_EQ(asked, 0);
    // The question was not used up by the background thread, so the user can still be asked later.
    EXPECT_FALSE(CodecBase::Asked()) << "the question is still the user's to answer";
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(PackageRoad, CancelledPackageDownloadInstallsNothingAndReportsTheCodec) {
    HttpServer::Resource stalling;
    stalling.body = package;
    // The server sends no body at all for the package, so the transfer can only end by Cancel.
    stalling.stallAt = 0;
    server->Add("/site/mvx1.zip", stalling);
    recorder.Clear();
    // The question's two dialogs: the codec base downloads, the package's
    // dialog is cancelled as soon as it opens.
    net::NetUi ui;
    ui.download = Ui();
    // Replaces SetUp's hooks: the codec base dialog stays open, and the next dialog ends at once
    // as if Cancel had been pressed.
    ui.ask = [this] {
        ++asked;
        recorder.LeaveOpen();
        recorder.AnswerWith([](dialogs::Dialog& d) { d.End(net::kDownloadCancelled); });
        return true;
    };
    ui.showError = [this](const std::string& text) { errors.push_back(text); };
    net::InstallNetworkHooks(std::move(ui));

    MediaBackEnd backEnd;
    MediaFailures failures;
    EXPECT_FALSE(backEnd.Build(clip, "", failures));
    ASSERT_FALSE(failures.empty());
    // The failure names the codec by the name the fetched codec base gives it.
    EXPECT_EQ(failures[0].detail, " <MVX1 Planar>\nName: MVX1 Planar");
    EXPECT_TRUE(errors.empty()) << "a cancel is the user's choice, not an error";
    // No folder for the package was left behind.
    EXPECT_FALSE(fs::exists(PackageFolder() / "mvx1"));
}

}  // namespace
}  // namespace morvent
