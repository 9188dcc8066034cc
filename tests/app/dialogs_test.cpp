// The player's dialogs and message boxes on the SDL offscreen driver: the
// compiled-in templates, every message box in English and in other
// languages, About with the libraries in use, and Statistics refreshed live.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/about_dialog.h"
#include "app/message_boxes.h"
#include "app/statistics_dialog.h"
#include "common/dialog_shot.h"
#include "common/test_env.h"
#include "platform/dialogs/dialog.h"
#include "platform/resources.h"
#include "platform/ui/sdl_backend.h"
#include "skin/language_table.h"

// Under LeakSanitizer: fontconfig, reading its configuration files when the
// first dialog draws text, keeps one small block for the life of the
// process, and so does libdbus once SDL has talked to a real X server. Only
// one definition may exist in this test binary.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace morvent {
namespace {

constexpr int kEnglish = 0;
constexpr int kGerman = 3;
constexpr int kHebrew = 17;

class AppDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        auto backend = ui::MakeSdlBackend();
        ASSERT_TRUE(backend.ok()) << backend.error().what();
        ASSERT_TRUE(ui::Initialize(std::move(*backend)).ok());
        ui::RegisterClass({"Main", [](const ui::Message& m) { return ui::DefWindowProc(m); }});
        main = ui::CreateWindow("Main", "main", ui::kWsPopup | ui::kWsVisible, 0,
                                {100, 100, 740, 580}, 0);
        dialogs::InstallRecorder(&recorder);
        LoadLanguages(kEnglish);
    }
    void TearDown() override {
        dialogs::InstallRecorder(nullptr);
        SetStatisticsProvider(nullptr);
        ui::Shutdown();
        LoadLanguages(kEnglish);
    }

    // The text of key in the table of that language alone.
    static std::string OwnText(int language, const char* key) {
        LanguageTable t;
        t.LoadLanguage(language);
        const std::string* s = t.Find(key);
        return s ? *s : std::string();
    }

    test::TempHome home;
    ui::WindowId main = 0;
    dialogs::DialogRecorder recorder;
};

// Every key a compiled-in template names has an English text: a misspelt key
// would show as the key itself.
TEST_F(AppDialogs, CompiledTemplatesParseAndNameKnownKeys) {
    LanguageTable english;
    ASSERT_TRUE(english.LoadLanguage(kEnglish));
    int found = 0;
    for (std::size_t i = 0; i < resources::kEntryCount; ++i) {
        std::string name = resources::kEntries[i].name;
        if (name.rfind("DIALOG/", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        ++found;
        auto t = LoadDialogResource(std::stoi(name.substr(7)));
        ASSERT_TRUE(t.ok()) << t.error().what();
        EXPECT_NE(english.Find(t->captionKey), nullptr) << t->captionKey;
        for (const auto& c : t->controls) {
            if (!c.key.empty()) {
                EXPECT_NE(english.Find(c.key), nullptr) << c.key;
            }
        }
    }
    EXPECT_GE(found, 2);
    EXPECT_FALSE(LoadDialogResource(4242).ok());
}

TEST_F(AppDialogs, EveryMessageBoxShowsItsTextsInEachLanguage) {
    for (int language : {kEnglish, kGerman, kHebrew}) {
        SCOPED_TRACE(kLanguages[language].name);
        LoadLanguages(language);
        recorder.Clear();
        for (const AppMessageInfo& info : kAppMessages) {
            SCOPED_TRACE(info.textKey);
            const bool question = info.buttons == dialogs::MessageButtons::kYesNo;
            if (question)
                recorder.Answer(dialogs::kIdYes);
            std::int64_t r = ShowAppMessage(info.message, main);
            EXPECT_EQ(r, question ? dialogs::kIdYes : dialogs::kIdOk);
            ASSERT_FALSE(recorder.records().empty());
            const dialogs::DialogRecord& rec = recorder.records().back();
            // The language's own texts, not the English fallback or the key.
            const std::string text = OwnText(language, info.textKey);
            const std::string caption = OwnText(language, info.captionKey);
            ASSERT_FALSE(text.empty());
            ASSERT_FALSE(caption.empty());
            EXPECT_EQ(rec.message, text);
            EXPECT_EQ(rec.caption, caption);
            EXPECT_EQ(ui::WindowText(main), "main");
            const std::uint32_t icon = info.icon == dialogs::MessageIcon::kError
                                           ? dialogs::kFlagIconError
                                           : dialogs::kFlagIconWarning;
            EXPECT_EQ(rec.icon, icon);
            if (question) {
                EXPECT_EQ(rec.buttons,
                          (std::vector<std::int64_t>{dialogs::kIdYes, dialogs::kIdNo}));
                EXPECT_EQ(rec.texts.at(dialogs::kIdYes), OwnText(language, "Yes"));
                EXPECT_EQ(rec.texts.at(dialogs::kIdNo), OwnText(language, "No"));
            } else {
                EXPECT_EQ(rec.buttons, (std::vector<std::int64_t>{dialogs::kIdOk}));
                EXPECT_EQ(rec.texts.at(dialogs::kIdOk), OwnText(language, "OK"));
            }
        }
        // Failures whose text comes from elsewhere keep that text.
        ShowOpeningTroubles(main, "Can't read the file /a.avi");
        EXPECT_EQ(recorder.records().back().caption, OwnText(language, "OpeningTroubles"));
        EXPECT_EQ(recorder.records().back().message, "Can't read the file /a.avi");
        ShowSkinTroubles(main, Text("NoTempDirectory").str());
        EXPECT_EQ(recorder.records().back().caption, OwnText(language, "Troubles"));
        EXPECT_EQ(recorder.records().back().message, OwnText(language, "NoTempDirectory"));
    }
}

TEST_F(AppDialogs, HebrewDialogsAreLaidOutRightToLeft) {
    LoadLanguages(kHebrew);
    bool mirrored = false;
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        const dialogs::Control* text = d.Item(dialogs::kMessageTextId);
        ASSERT_NE(text, nullptr);
        // The icon stands at the right, the text to its left.
        mirrored = d.options().rightToLeft && text->rect.x < text->tmpl.rect.x;
        d.End(dialogs::kIdOk);
    });
    ShowAppMessage(AppMessage::kCantInitSound, main);
    EXPECT_TRUE(mirrored);
}

TEST_F(AppDialogs, AboutShowsTheVersionAndTheLibrariesInUse) {
    // "A dialog is open" holds while it runs and ends with it: the main
    // window's timer skips failed files and full screen hides the cursor
    // again afterwards.
    int depthWhileOpen = 0;
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        depthWhileOpen = dialogs::ModalDepth();
        // Drawn on the offscreen driver like any window.
        ui::Message m;
        while (ui::PeekMessage(m)) ui::DispatchMessage(m);
        d.End(dialogs::kIdOk);
    });
    EXPECT_EQ(ShowAboutDialog(main), dialogs::kIdOk);
    EXPECT_EQ(depthWhileOpen, 1);
    EXPECT_EQ(dialogs::ModalDepth(), 0);
    ASSERT_EQ(recorder.records().size(), 1u);
    const dialogs::DialogRecord& r = recorder.records()[0];
    EXPECT_EQ(r.name, "131");
    EXPECT_EQ(r.caption, "About Morvent Player");
    EXPECT_EQ(r.texts.at(kAboutTitle), "Morvent Player 1.6");
    EXPECT_EQ(r.texts.at(kAboutText).find("Morvent Player\n"), std::string::npos);
    EXPECT_NE(r.texts.at(kAboutText).find("F1"), std::string::npos);
    // Paragraphs are kept, the fixed line breaks inside them are not.
    EXPECT_NE(r.texts.at(kAboutText).find("files.\n\nPlays"), std::string::npos);
    EXPECT_NE(r.texts.at(kAboutText).find("own MVR recordings"), std::string::npos);
    EXPECT_EQ(r.texts.at(kAboutLibraries), "Libraries in use");

    // Names and versions stand side by side, line for line.
    const std::string names = r.texts.at(kAboutNames1) + "\n" + r.texts.at(kAboutNames2);
    const std::string versions = r.texts.at(kAboutVersions1) + "\n" + r.texts.at(kAboutVersions2);
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    const std::string sdlVersion = std::to_string(sdl.major) + "." + std::to_string(sdl.minor) +
                                   "." + std::to_string(sdl.patch);
    std::map<std::string, std::string> shown;
    std::size_t a = 0, b = 0;
    while (a <= names.size() && b <= versions.size()) {
        std::size_t ea = names.find('\n', a), eb = versions.find('\n', b);
        shown[names.substr(a, ea - a)] = versions.substr(b, eb - b);
        if (ea == std::string::npos || eb == std::string::npos) {
            EXPECT_EQ(ea, eb);
            break;
        }
        a = ea + 1;
        b = eb + 1;
    }
    EXPECT_EQ(shown.size(), 13u);
    EXPECT_EQ(shown["SDL2"], sdlVersion);
    for (const char* lib : {"FreeType", "HarfBuzz", "libcurl", "SQLite", "zlib"}) {
        EXPECT_NE(shown[lib], "not loaded") << lib;
        EXPECT_NE(shown[lib].find('.'), std::string::npos) << lib;
    }
    // FFmpeg is found among the libraries the process has loaded.
    EXPECT_EQ(shown["libavcodec"], FormatPackedVersion(avcodec_version()));
    SetLibraryVersionSource([] {
        return std::vector<LibraryVersion>{{"libavcodec", FormatPackedVersion(0x3B3764)}};
    });
    std::vector<LibraryVersion> reported = LibraryVersions();
    SetLibraryVersionSource(nullptr);
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ(reported[1].name, "libavcodec");
    EXPECT_EQ(reported[1].version, "59.55.100");
}

TEST_F(AppDialogs, StatisticsFormatsTheSnapshot) {
    StatisticsSnapshot s;
    s.open = true;
    s.file = "/media/clip.avi";
    s.container = "AVI ";
    s.videoDecoder = "h264";
    s.audioDecoder = "mp3";
    s.pictureWidth = 640;
    s.pictureHeight = 480;
    s.displayWidth = 1280;
    s.displayHeight = 960;
    s.framesShown = 990;
    s.framesDropped = 10;
    s.videoQueueFilled = 50;  // more than the queue holds: shown as full
    s.videoQueueSlots = 40;
    s.avOffset = -123456;  // 12.3456 ms behind
    s.presenterMode = "YV12 overlay";
    s.pipelineStatus = "Software resizing";
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        FillStatisticsDialog(d, s);
        EXPECT_EQ(d.ItemText(kStatFile), "/media/clip.avi");
        EXPECT_EQ(d.ItemText(kStatContainer), "AVI");
        EXPECT_EQ(d.ItemText(kStatDecoders), "h264, mp3");
        EXPECT_EQ(d.ItemText(kStatPictureSize), "640 \xC3\x97 480");
        EXPECT_EQ(d.ItemText(kStatDisplaySize), "1280 \xC3\x97 960");
        EXPECT_EQ(d.ItemText(kStatFramesDropped), "10 (1.0%)");
        EXPECT_EQ(d.ItemText(kStatVideoQueue), "40 / 40");
        EXPECT_EQ(d.Position(kStatVideoQueueBar), 40);
        EXPECT_EQ(d.ItemText(kStatAudioQueue), "-");  // no sound
        EXPECT_EQ(d.ItemText(kStatAVOffset), "-12.3 ms");
        s.avOffset = 5000;
        FillStatisticsDialog(d, s);
        EXPECT_EQ(d.ItemText(kStatAVOffset), "+0.5 ms");
        s.open = false;
        FillStatisticsDialog(d, s);
        EXPECT_EQ(d.ItemText(kStatFile), "No file is open.");
        EXPECT_EQ(d.ItemText(kStatDecoders), "-");
        d.End(dialogs::kIdOk);
    });
    EXPECT_EQ(ShowStatisticsDialog(main), dialogs::kIdOk);
    EXPECT_EQ(recorder.records().at(0).caption, "Statistics");
}

TEST_F(AppDialogs, StatisticsRefreshWhileOpenAndComeToTheFrontWhenAskedAgain) {
    int calls = 0;
    std::string seenOnThirdCall;
    std::int64_t reentered = -1;
    SetStatisticsProvider([&] {
        ++calls;
        StatisticsSnapshot s;
        s.open = true;
        s.framesShown = calls * 100;
        if (calls == 3) {
            // The dialog shows what the second call reported, and a second
            // request only raises it.
            std::vector<ui::WindowId> open = dialogs::OpenDialogs();
            if (!open.empty()) {
                seenOnThirdCall = dialogs::DialogOf(open.back())->ItemText(kStatFramesShown);
                ui::PostMessage(open.back(), ui::kKeyDown, ui::kKeyEscape, 1);
            }
            reentered = ShowStatisticsDialog(main);
        }
        return s;
    });
    recorder.LeaveOpen();
    EXPECT_EQ(ShowStatisticsDialog(main),
              dialogs::kIdOk);  // Esc presses OK: it is also the cancel button
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(seenOnThirdCall, "200");
    EXPECT_EQ(reentered, 0);
    EXPECT_EQ(recorder.records().size(), 1u);
}

// Screenshots under a real X server:
//   MORVENT_DIALOG_SHOTS=/dir xvfb-run -a build/tests/test_app --gtest_filter='*Screenshots*'
// writes about_en.png and about_he.png there, and beside them a Statistics
// dialog and a Yes/No question. Skipped otherwise.
TEST(AppDialogScreens, Screenshots) {
    const char* dir = std::getenv("MORVENT_DIALOG_SHOTS");
    const char* display = std::getenv("DISPLAY");
    if (!dir || !display)
        GTEST_SKIP() << "set MORVENT_DIALOG_SHOTS and run under xvfb-run";
    test::TempHome home;
    unsetenv("SDL_VIDEODRIVER");
    auto backend = ui::MakeSdlBackend();
    ASSERT_TRUE(backend.ok()) << backend.error().what();
    ASSERT_TRUE(ui::Initialize(std::move(*backend)).ok());
    dialogs::DialogRecorder recorder;
    dialogs::InstallRecorder(&recorder);
    auto grabInto = [&](const std::string& file) {
        return test::GrabDialogOnAnswer(recorder, dir, file, display, dialogs::kIdOk);
    };
    for (auto [language, file] : {std::pair{kEnglish, "about_en.png"}, {kHebrew, "about_he.png"}}) {
        LoadLanguages(language);
        std::string out = grabInto(file);
        EXPECT_EQ(ShowAboutDialog(0), dialogs::kIdOk);
        EXPECT_TRUE(std::filesystem::exists(out));
    }
    LoadLanguages(kEnglish);
    SetStatisticsProvider([] {
        StatisticsSnapshot s;
        s.open = true;
        s.file = "/home/user/Videos/holiday.avi";
        s.container = "AVI ";
        s.videoDecoder = "mpeg4 (Xvid)";
        s.audioDecoder = "mp3";
        s.pictureWidth = 640;
        s.pictureHeight = 480;
        s.displayWidth = 960;
        s.displayHeight = 720;
        s.framesShown = 1520;
        s.framesDropped = 12;
        s.videoQueueFilled = 31;
        s.videoQueueSlots = 40;
        s.audioQueueFilled = 9;
        s.audioQueueSlots = 24;
        s.avOffset = 184000;
        s.presenterMode = "YV12 overlay";
        s.pipelineStatus = "Software resizing\nPostprocessing level: 40";
        return s;
    });
    grabInto("statistics_en.png");
    ShowStatisticsDialog(0);
    SetStatisticsProvider(nullptr);
    LoadLanguages(kHebrew);
    grabInto("question_he.png");
    ShowAppMessage(AppMessage::kCantLocateDecompressor, 0);
    dialogs::InstallRecorder(nullptr);
    ui::Shutdown();
    LoadLanguages(kEnglish);
}

}  // namespace
}  // namespace morvent
