// PlayerCore: the sizing rules as tables, then real sessions on short clips
// that ffmpeg makes at test time (open, play, pause, seek, frame steps, the
// remembered position, failures, and a loop of opens, seeks and closes).
#include "engine/player_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "store/file_record.h"
#include "store/playlist.h"
#include "store/settings.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PlayerCoreSizing, DisplaySizeTable) {
    struct Case {
        int w, h, backW, backH, wantW, wantH;
    } cases[] = {
        {352, 240, 352, 240, 352, 264},
        {352, 288, 352, 288, 384, 288},
        {960, 480, 960, 480, 640, 480},
        {960, 576, 1, 1, 768, 576},
        {480, 480, 480, 480, 640, 480},
        {480, 576, 480, 576, 768, 576},
        {720, 480, 853, 480, 720, 405},
        {720, 576, 1024, 576, 720, 405},
        // 4:3 keeps its size whatever the back end says.
        {640, 480, 800, 480, 640, 480},
        // Anything else takes the back end's aspect.
        {640, 360, 640, 360, 640, 360},
        {704, 576, 1024, 576, 1024, 576},
        // A back end that reports nothing keeps the decoded size.
        {500, 300, 0, 0, 500, 300},
    };
    for (const Case& c : cases) {
        std::int32_t w = -1, h = -1;
        DisplaySizeFor(c.w, c.h, c.backW, c.backH, &w, &h);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
    }
}

TEST(PlayerCoreSizing, VideoQueueFromFreeMemory) {
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::uint32_t rgb32Cif = 352 * 288 * 4;  // 405504
    EXPECT_EQ(VideoQueueFrames(VideoQueueBudget(100 * MiB, 0), rgb32Cif), 193u);
    EXPECT_EQ(VideoQueueFrames(VideoQueueBudget(2 * MiB, 0), rgb32Cif), kMinVideoFrames);
    const struct {
        int bufSize;
        std::uint64_t budget;
    } budgets[] = {{1, 100}, {2, 200}, {3, 333}, {4, 500}, {0, 750}, {7, 750}, {-1, 750}};
    for (const auto& b : budgets)
        EXPECT_EQ(VideoQueueBudget(1000, b.bufSize), b.budget) << b.bufSize;
    // However much is free, the queue stops at 128 MiB.
    EXPECT_EQ(VideoQueueBudget(64ull << 30, 0), kMaxVideoQueueBytes);
    EXPECT_EQ(VideoQueueFrames(kMaxVideoQueueBytes, 0), kMinVideoFrames);
}

TEST(PlayerCoreSizing, AudioQueueCoversTheVideoQueue) {
    // 100 frames of 25 fps = 4 s; 44100 Hz in blocks of 4410 = 40 blocks,
    // less the 10 segments the ring holds.
    EXPECT_EQ(AudioQueueSlots(44100, 4410, 10, 100, 10'000'000, 400'000), 30u);
    // Short queues still hold N + 5 blocks.
    EXPECT_EQ(AudioQueueSlots(44100, 4410, 10, 10, 10'000'000, 400'000), 15u);
    // A zero time base or block cannot divide by zero.
    EXPECT_EQ(AudioQueueSlots(44100, 0, 10, 100, 10'000'000, 400'000), 15u);
    EXPECT_EQ(AudioQueueSlots(44100, 4410, 10, 100, 0, 400'000), 15u);
    // Huge inputs stay inside what a queue can hold.
    EXPECT_LE(AudioQueueSlots(192000, 1, 3, 1u << 20, 1, 1u << 30), kSampleQueueMaxSlots);
}

TEST(PlayerCoreSizing, OutsideScreenPadding) {
    // A 2.35:1 picture on a 16:9 screen gets half the missing height below it.
    OutsidePadding p = ComputeOutsidePadding(544, 1280, 544, 1920, 1080);
    EXPECT_EQ(p.displayLines, 88);
    EXPECT_EQ(p.sourceLines, 88);
    // The source grows in proportion when it is shown scaled.
    p = ComputeOutsidePadding(272, 1280, 544, 1920, 1080);
    EXPECT_EQ(p.sourceLines, 44);
    // A picture taller than the screen's shape needs no room.
    p = ComputeOutsidePadding(480, 640, 480, 1920, 1080);
    EXPECT_EQ(p.displayLines, 0);
    EXPECT_EQ(p.sourceLines, 0);
    // No screen: nothing.
    p = ComputeOutsidePadding(544, 1280, 544, 0, 0);
    EXPECT_EQ(p.displayLines, 0);
}

// ---- Real sessions ----

// Records what the session asks of its windows, and what it draws.
class RecordingHost : public SessionHost, public FramePresenter {
public:
    void PostCommand(int id, int argument) override {
        (void)argument;
        std::lock_guard lock(m_lock);
        m_posted.push_back(id);
    }
    void SendCommand(int id, int argument) override {
        (void)argument;
        std::lock_guard lock(m_lock);
        m_sent.push_back(id);
    }
    // Keeps the key of each failed open's first reason.
    void ShowOpeningTroubles(const MediaFailures& failures) override {
        std::lock_guard lock(m_lock);
        m_troubles.push_back(failures.empty() ? std::string() : failures.front().key);
    }
    FramePresenter* Presenter() override { return this; }

    int Mode() const override { return 5; }
    bool WindowExists() const override { return true; }
    // A pending present (a frame step, a jump) is drawn by the refresh hook.
    void Refresh(const BlockDescriptor& front, const std::uint8_t* data) override {
        if (!m_shared || (m_shared->presentPending <= 0 && m_shared->secondPending <= 0))
            return;
        m_shared->presentPending = 0;
        m_shared->secondPending = 0;
        std::lock_guard lock(m_lock);
        if (data)
            m_drawn.push_back(front.start);
    }
    PlaybackShared* m_shared = nullptr;
    void PrepareAndDraw(std::uint8_t*, const BlockDescriptor& front) override {
        std::lock_guard lock(m_lock);
        m_drawn.push_back(front.start);
    }
    void DrawBufferingBar(int) override {}

    bool Posted(int id) const {
        std::lock_guard lock(m_lock);
        return std::find(m_posted.begin(), m_posted.end(), id) != m_posted.end();
    }
    bool Sent(int id) const {
        std::lock_guard lock(m_lock);
        return std::find(m_sent.begin(), m_sent.end(), id) != m_sent.end();
    }
    std::vector<std::string> Troubles() const {
        std::lock_guard lock(m_lock);
        return m_troubles;
    }
    std::vector<std::int64_t> Drawn() const {
        std::lock_guard lock(m_lock);
        return m_drawn;
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_drawn.clear();
        m_posted.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<int> m_posted, m_sent;
    std::vector<std::string> m_troubles;
    std::vector<std::int64_t> m_drawn;
};

class PlayerCoreSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = test::MakeTempDir("player_core");
        // Key frames every 5 frames, so that a seek lands within 0.2 s.
        const std::string video = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3";
        const std::string codec = " -c:v mpeg4 -g 5 -q:v 8 ";
        ASSERT_EQ(
            test::Run("ffmpeg -v error -y " + video + " -f lavfi -i sine=frequency=440:duration=3" +
                      codec + "-c:a mp2 -b:a 64k " + (s_dir / "clip.avi").string()),
            0);
        ASSERT_EQ(test::Run("ffmpeg -v error -y " + video + codec + "-an " +
                            (s_dir / "mute.avi").string()),
                  0);
        // Two sound tracks that differ in their rate, under two names.
        ASSERT_EQ(test::Run("ffmpeg -v error -y " + video +
                            " -f lavfi -i sine=sample_rate=22050:duration=3"
                            " -f lavfi -i sine=sample_rate=44100:duration=3"
                            " -map 0 -map 1 -map 2" +
                            codec + "-c:a mp2 " + (s_dir / "two.avi").string()),
                  0);
        fs::copy_file(s_dir / "two.avi", s_dir / "other.avi");
        test::WriteFile(s_dir / "broken.avi",
                        std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(64, '\x7f'));
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Settings() = PlayerSettings();
        m_playlist = std::make_unique<Playlist>(FileRecordStore::MemoryOnly());
        m_core = std::make_unique<PlayerCore>(m_playlist.get(), &m_audio, &m_host);
        m_host.m_shared = &m_core->Shared();
    }
    void TearDown() override {
        m_core.reset();
        m_audio.CloseAudio();
        m_playlist.reset();
        Settings() = PlayerSettings();
    }

    void Select(const std::string& name) {
        m_playlist->clear();
        ASSERT_TRUE(m_playlist->add(TextString((s_dir / name).string())));
        m_playlist->setCurrentIndex(0);
    }
    FileSettings Record(const std::string& name) {
        FileRecordStore& store = m_playlist->store();
        FileRecord* r = store.acquire(TextString((s_dir / name).string()));
        FileSettings s = store.getSettings(r);
        store.release(r);
        return s;
    }
    // Waits (generously: sanitizer builds are slow) for a condition.
    template <typename F>
    static bool WaitFor(F condition, std::chrono::milliseconds limit = 8000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return condition();
    }

    static fs::path s_dir;
    test::TempHome m_home;
    RecordingHost m_host;
    AudioOutput m_audio;
    std::unique_ptr<Playlist> m_playlist;
    std::unique_ptr<PlayerCore> m_core;
};
fs::path PlayerCoreSession::s_dir;

TEST_F(PlayerCoreSession, PlaysToTheEndAndAsksForTheNextFile) {
    for (const char* name : {"clip.avi", "mute.avi"}) {
        SCOPED_TRACE(name);
        Select(name);
        ASSERT_TRUE(m_core->Open());
        EXPECT_EQ(m_core->State(), kSessionPaused);
        EXPECT_EQ(m_core->HasAudio(), std::string(name) == "clip.avi");
        EXPECT_TRUE(m_core->CanSeek());
        EXPECT_EQ(m_core->DisplayWidth(), 160);
        EXPECT_GE(m_core->VideoQueueCapacity(), kMinVideoFrames);
        if (m_core->HasAudio()) {
            EXPECT_GE(m_core->AudioSegments(), 3);
            EXPECT_GE(m_core->AudioQueueCapacity(),
                      static_cast<std::size_t>(m_core->AudioSegments()) + 5);
        }
        m_core->Play();
        ASSERT_TRUE(WaitFor([&] { return m_host.Posted(kCmdNextEntry); }));
        // All 75 frames were drawn, in order.
        std::vector<std::int64_t> drawn = m_host.Drawn();
        EXPECT_GE(drawn.size(), 74u);
        EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
        EXPECT_GE(m_core->Position(), 28'000'000);
        m_core->Close(false);
        EXPECT_EQ(m_core->State(), kSessionClosed);
        EXPECT_EQ(m_core->Duration(), 0);
        m_host.Clear();
    }
}

TEST_F(PlayerCoreSession, PauseResumeAndSeekBothWays) {
    Select("clip.avi");
    ASSERT_TRUE(m_core->Open());
    m_core->Play();
    ASSERT_TRUE(WaitFor([&] { return m_core->Position() > 3'000'000; }));
    m_core->Pause();
    // The thread notices the pause at the next due frame.
    std::this_thread::sleep_for(150ms);
    const std::int64_t paused = m_core->Position();
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(m_core->Position() - paused, 400'000) << "the clock runs while paused";

    // Forward: lands at or just before the target, still paused.
    m_core->Seek(20'000'000);
    EXPECT_EQ(m_core->State(), kSessionPaused);
    EXPECT_GE(m_core->Position(), 18'000'000);
    EXPECT_LE(m_core->Position(), 20'000'000);
    // Backward, while playing: the clock moves on from there.
    m_core->Play();
    m_core->Seek(5'000'000);
    EXPECT_EQ(m_core->State(), kSessionPlaying);
    EXPECT_LE(m_core->Position(), 5'000'000);
    EXPECT_GE(m_core->Position(), 3'000'000);
    const std::int64_t from = m_core->Position();
    ASSERT_TRUE(WaitFor([&] { return m_core->Position() > from + 2'000'000; }));
    EXPECT_FALSE(m_host.Posted(kCmdNextEntry));
}

TEST_F(PlayerCoreSession, FrameStepsWhilePaused) {
    Select("mute.avi");
    ASSERT_TRUE(m_core->Open());  // opens paused
    ASSERT_TRUE(WaitFor([&] { return !m_host.Drawn().empty(); }));
    const std::int64_t before = m_host.Drawn().back();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(m_core->RequestFrameStep());
    ASSERT_TRUE(WaitFor([&] { return m_host.Drawn().back() >= before + 800'000; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_host.Drawn().back(), before + 800'000) << "exactly two frames on";
    // Steps pile up to five at most.
    m_core->Close(false);
    int counted = 0;
    for (int i = 0; i < 7; ++i) counted += m_core->RequestFrameStep() ? 1 : 0;
    EXPECT_EQ(counted, kMaxFrameSteps);
}

TEST_F(PlayerCoreSession, RemembersWhereItStopped) {
    Settings().RememberPos = true;
    Select("clip.avi");
    ASSERT_TRUE(m_core->Open());
    m_core->Play();
    ASSERT_TRUE(WaitFor([&] { return m_core->Position() > 12'000'000; }));
    m_core->Close(false);
    const std::int64_t stored = Record("clip.avi").startFrom;
    EXPECT_GT(stored, 12'000'000);
    EXPECT_LT(stored, 30'000'000);

    // The play command starts the next open there (at the key frame before it).
    m_core->SetRememberedStart(stored);
    ASSERT_TRUE(m_core->OpenWithFileSettings());
    EXPECT_LE(m_core->Position(), stored);
    EXPECT_GE(m_core->Position(), stored - 2'500'000);
    // Played to the end, the file starts from the beginning next time.
    m_core->Play();
    ASSERT_TRUE(WaitFor([&] { return m_host.Posted(kCmdNextEntry); }));
    m_core->Close(false);
    EXPECT_EQ(Record("clip.avi").startFrom, 0);

    // Without "RememberPos" nothing is kept.
    Settings().RememberPos = false;
    m_core->SetRememberedStart(0);
    ASSERT_TRUE(m_core->Open());
    m_core->Play();
    ASSERT_TRUE(WaitFor([&] { return m_core->Position() > 5'000'000; }));
    m_core->Close(false);
    EXPECT_EQ(Record("clip.avi").startFrom, 0);
}

TEST_F(PlayerCoreSession, ReopenKeepsPositionAndPlayState) {
    Select("clip.avi");
    ASSERT_TRUE(m_core->Open());
    m_core->Seek(15'000'000);
    const std::int64_t at = m_core->Position();
    ASSERT_TRUE(m_core->PrepareReopen());
    EXPECT_TRUE(m_host.Sent(kCmdStopPlayback));
    m_core->Close(false);  // what "Playback_Stop" does
    m_core->Reopen();
    EXPECT_EQ(m_core->State(), kSessionPaused);
    EXPECT_LE(m_core->Position(), at);
    EXPECT_GE(m_core->Position(), at - 2'500'000);
    EXPECT_EQ(m_core->ResumePosition(), -1);

    // Reopened at the very start, it stays there: a remembered start left
    // over from the play command must not win over the resume position 0.
    m_core->Seek(0);
    m_core->SetRememberedStart(20'000'000);
    ASSERT_TRUE(m_core->PrepareReopen());
    m_core->Close(false);
    m_core->Reopen();
    EXPECT_EQ(m_core->State(), kSessionPaused);
    EXPECT_LT(m_core->Position(), 2'000'000);
}

// Each file plays the sound track chosen for it ("AudioStream" of its
// record), not the one chosen for the file played before.
TEST_F(PlayerCoreSession, AudioStreamComesFromTheFilesOwnRecord) {
    {
        FileRecordStore& store = m_playlist->store();
        FileRecord* r = store.acquire(TextString((s_dir / "two.avi").string()));
        FileSettings fs = store.getSettings(r);
        fs.audioStream = 1;
        store.setSettings(r, fs);
        store.release(r);
    }
    Select("two.avi");
    ASSERT_TRUE(m_core->OpenWithFileSettings());
    EXPECT_EQ(m_core->AudioSampleRate(), 44100u);
    Select("other.avi");
    ASSERT_TRUE(m_core->OpenWithFileSettings());
    EXPECT_EQ(m_core->AudioSampleRate(), 22050u);
}

TEST_F(PlayerCoreSession, FailedOpens) {
    // A file that is not there: silent, and the timer moves on.
    Select("missing.avi");
    EXPECT_FALSE(m_core->Open());
    EXPECT_EQ(m_core->State(), kSessionClosed);
    EXPECT_TRUE(m_core->TakeOpenFailed());
    EXPECT_FALSE(m_core->TakeOpenFailed());
    EXPECT_TRUE(m_host.Troubles().empty());
    EXPECT_TRUE(m_host.Sent(kCmdStopPlayback));

    // A broken file: the back end's reason is shown.
    Select("broken.avi");
    EXPECT_FALSE(m_core->Open());
    EXPECT_EQ(m_core->State(), kSessionClosed);
    ASSERT_EQ(m_host.Troubles().size(), 1u);
    EXPECT_FALSE(m_host.Troubles()[0].empty());

    // Every reader switched off.
    Settings().UseAVI = Settings().UseDShow = Settings().MPEGSplitter = false;
    Settings().VIVOSplitter = Settings().RealSplitter = Settings().MVRSplitter = false;
    Select("clip.avi");
    EXPECT_FALSE(m_core->Open());
    ASSERT_EQ(m_host.Troubles().size(), 2u);
    EXPECT_EQ(m_host.Troubles()[1], "CantFindWay");

    // Jumps without a file do nothing.
    m_core->Seek(10'000'000);
    EXPECT_EQ(m_core->State(), kSessionClosed);
}

// Opens, seeks and closes while playing, many times over: no deadlock
// between the session, the playback thread and the audio feed, no crash.
TEST_F(PlayerCoreSession, StressOpenSeekClose) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> target(-5'000'000, 35'000'000);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    for (; rounds < 300; ++rounds) {
        if (rounds % 15 == 0) {
            Select(rounds % 30 == 0 ? "clip.avi" : "mute.avi");
            ASSERT_TRUE(m_core->Open()) << rounds;
            m_core->Play();
        }
        switch (rounds % 4) {
            case 0:
                m_core->Seek(target(random));
                break;
            case 1:
                m_core->Pause();
                m_core->Seek(target(random));
                m_core->Play();
                break;
            case 2:
                std::this_thread::sleep_for(2ms);
                m_core->Seek(0);
                break;
            default:
                m_core->RequestFrameStep();
                m_core->Seek(target(random));
                break;
        }
        if (rounds % 15 == 14)
            m_core->Close(false);
        // Bounded run time: stop early on a slow (sanitizer) build.
        if (std::chrono::steady_clock::now() - start > 20s)
            break;
    }
    m_core->Close(false);
    EXPECT_EQ(m_core->State(), kSessionClosed);
    EXPECT_GT(rounds, 50);
}

}  // namespace
}  // namespace morvent
