// The playlist panel in the window: clicks, double clicks and the wheel on
// its rows, the scroll following the selection, the gatherer asked for the
// rows shown, and the view a skin declares.
#include "app/playlist_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "app/player.h"
#include "app/skin_window.h"
#include "core/command_ids.h"
#include "platform/ui/window_system.h"
#include "skin/language_table.h"
#include "skin/skin_archive.h"
#include "store/playlist.h"
#include "store/settings.h"
#include "store/xml_document.h"

namespace morvent {
namespace {

class RecordingGatherer : public InformationGatherer {
public:
    bool gather(const TextString& path, FileInformation* info, Thumbnail* thumbnail) override {
        std::lock_guard g(lock);
        paths.insert(path.str());
        *info = {25, 320, 240, 50'000'000, 1000};
        thumbnail->fill(0x80);
        return true;
    }
    std::mutex lock;
    std::set<std::string> paths;
};

void WaitIdle(const Playlist& list) {
    for (int i = 0; i < 1000 && list.isBusy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(list.isBusy());
}

std::string Name(int i) {
    return "/media/clip" + std::to_string(i) + ".avi";
}

class PlaylistViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 30; ++i) m_list.add(Name(i));
        m_element.height = 20;
        m_element.thumbLineHeight = 40;
        m_element.font = m_element.thumbFont = "DejaVu Sans";
        // Five plain rows, two and a half thumbnail rows.
        m_view.Place(&m_skin, &m_element, {0, 100, 200, 200});
        m_in.list = &m_list;
        m_in.thumbnails = false;
    }

    Playlist m_list{FileRecordStore::MemoryOnly()};
    skin::Skin m_skin;
    skin::PlaylistElement m_element;
    std::vector<std::uint32_t> m_sent;
    PlaylistView m_view{[this](std::uint32_t c) { m_sent.push_back(c); }};
    PlaylistViewInput m_in;
};

TEST_F(PlaylistViewTest, ClicksSelectDoubleClicksPlayAndTheWheelScrolls) {
    m_view.Update(m_in);
    EXPECT_TRUE(m_view.Click(10, 145, m_in));  // (145 - 100 + 0) / 20
    EXPECT_EQ(m_list.currentIndex(), 2);
    EXPECT_FALSE(m_view.Click(10, 99, m_in));  // above the panel: not its click
    EXPECT_EQ(m_list.currentIndex(), 2);

    // A notch down moves three rows; the row under the pointer follows.
    EXPECT_TRUE(m_view.Wheel(10, 150, -120, m_in));
    EXPECT_EQ(m_view.scroll(), 60);
    m_view.Click(10, 105, m_in);  // (5 + 60) / 20
    EXPECT_EQ(m_list.currentIndex(), 3);
    m_view.Wheel(10, 150, 10 * 120, m_in);
    EXPECT_EQ(m_view.scroll(), 0);  // not above the first row
    m_view.Wheel(10, 150, -100 * 120, m_in);
    EXPECT_EQ(m_view.scroll(), 30 * 20 - 100);  // nor below the last
    EXPECT_FALSE(m_view.Wheel(500, 150, -120, m_in));

    // Nothing open: play the entry; something open: stop it first.
    m_view.Wheel(10, 150, 100 * 120, m_in);
    EXPECT_TRUE(m_view.DoubleClick(10, 125, m_in));
    EXPECT_EQ(m_list.currentIndex(), 1);
    EXPECT_EQ(m_sent, (std::vector<std::uint32_t>{kCmdPlayPause}));
    m_sent.clear();
    m_in.openFile = Name(1);
    m_view.DoubleClick(10, 165, m_in);
    EXPECT_EQ(m_list.currentIndex(), 3);
    EXPECT_EQ(m_sent, (std::vector<std::uint32_t>{kCmdStopPlayback, kCmdPlayPause}));
    // A double click below the last entry plays nothing.
    m_sent.clear();
    Playlist shortList(FileRecordStore::MemoryOnly());
    shortList.add(Name(0));
    PlaylistViewInput in;
    in.list = &shortList;
    EXPECT_TRUE(m_view.DoubleClick(10, 180, in));
    EXPECT_TRUE(m_sent.empty());

    // Thumbnail rows are taller: the same point is another row.
    m_in.thumbnails = true;
    m_view.Click(10, 145, m_in);  // (145 - 100) / 40
    EXPECT_EQ(m_list.currentIndex(), 1);
}

TEST_F(PlaylistViewTest, DraggedEntryMovesAlongTheList) {
    m_view.Update(m_in);
    auto order = [&](int n) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back(m_list.fullPath(i).str());
        return names;
    };
    m_view.Click(10, 145, m_in);               // entry 2
    EXPECT_FALSE(m_view.Drag(10, 150, m_in));  // still over its own row
    EXPECT_TRUE(m_view.Drag(10, 185, m_in));   // over row 4
    EXPECT_EQ(order(5), (std::vector<std::string>{Name(0), Name(1), Name(3), Name(4), Name(2)}));
    EXPECT_EQ(m_list.currentIndex(), 4);  // the selection goes with it
    // Above the panel: the top row shown (the list is at its start).
    EXPECT_TRUE(m_view.Drag(10, -500, m_in));
    EXPECT_EQ(order(3), (std::vector<std::string>{Name(2), Name(0), Name(1)}));
    EXPECT_EQ(m_list.currentIndex(), 0);
    // Below it: the list scrolls a row for each move and the entry follows
    // the bottom row, never jumping to the list's end.
    EXPECT_TRUE(m_view.Drag(10, 260, m_in));
    EXPECT_EQ(m_view.scroll(), 20);
    EXPECT_EQ(m_list.currentIndex(), 5);  // (199 - 100 + 20) / 20
    m_view.Drag(10, 260, m_in);
    EXPECT_EQ(m_list.currentIndex(), 6);
    m_view.Drag(10, 150, m_in);  // back inside: the row under the pointer
    EXPECT_EQ(m_list.currentIndex(), (150 - 100 + 40) / 20);
    EXPECT_EQ(m_list.fullPath(m_list.currentIndex()).str(), Name(2));
    for (int i = 0; i < 3; ++i) m_view.Drag(10, -500, m_in);
    EXPECT_EQ(m_view.scroll(), 0);
    EXPECT_EQ(m_list.currentIndex(), 0);
    m_view.Release();
    EXPECT_FALSE(m_view.Drag(10, 185, m_in));
    EXPECT_EQ(m_list.fullPath(0).str(), Name(2));
    // A click below the entries starts no drag.
    Playlist shortList(FileRecordStore::MemoryOnly());
    shortList.add(Name(0));
    shortList.add(Name(1));
    PlaylistViewInput in;
    in.list = &shortList;
    m_view.Click(10, 190, in);
    EXPECT_FALSE(m_view.Drag(10, 100, in));
    EXPECT_EQ(shortList.fullPath(0).str(), Name(0));
}

TEST_F(PlaylistViewTest, ScrollFollowsTheSelectionAndThePlayingEntryIsFound) {
    m_view.Update(m_in);
    EXPECT_EQ(m_view.scroll(), 0);
    m_list.setCurrentIndex(29);  // End in the playlist view
    m_view.Update(m_in);
    EXPECT_EQ(m_view.scroll(), 30 * 20 - 100);
    m_list.setCurrentIndex(9);  // PageUp
    m_view.Update(m_in);
    EXPECT_EQ(m_view.scroll(), 9 * 20);
    // The user's wheel is not undone while the selection stays.
    m_view.Wheel(10, 150, -120, m_in);
    m_view.Update(m_in);
    EXPECT_EQ(m_view.scroll(), 9 * 20 + 60);

    m_in.openFile = Name(7);
    EXPECT_EQ(m_view.PlayingIndex(m_in), 7);
    m_list.swap(7, 20);  // the list is sorted under it
    EXPECT_EQ(m_view.PlayingIndex(m_in), 20);
    m_in.openFile = "/elsewhere.avi";
    EXPECT_EQ(m_view.PlayingIndex(m_in), -1);
    m_in.openFile.clear();
    EXPECT_EQ(m_view.PlayingIndex(m_in), -1);
}

TEST_F(PlaylistViewTest, RowsShownGetTheirInformationAndRepaintWhenItArrives) {
    auto gatherer = std::make_shared<RecordingGatherer>();
    m_list.store().setGatherer(gatherer);
    m_in.thumbnails = true;
    m_list.setCurrentIndex(10);
    gfx::Bitmap face(200, 300);
    m_view.Paint(face, m_in);  // rows 10..12 show (the selection at the bottom)
    WaitIdle(m_list);
    {
        std::lock_guard g(gatherer->lock);
        EXPECT_EQ(gatherer->paths, (std::set<std::string>{Name(10), Name(9), Name(8)}));
    }
    // The information changed what the rows show: the face is stale.
    EXPECT_TRUE(m_view.Update(m_in));
    m_view.Paint(face, m_in);
    EXPECT_FALSE(m_view.Update(m_in));
    m_list.setCurrentIndex(11);
    EXPECT_TRUE(m_view.Update(m_in));
    // Plain rows ask for nothing.
    m_in.thumbnails = false;
    m_view.Paint(face, m_in);
    WaitIdle(m_list);
    EXPECT_EQ(gatherer->paths.size(), 3u);
}

// ---- The view a skin declares, and the panel in a real skinned window ----

class SkinnedPanel : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLanguages(0);
        ASSERT_TRUE(ui::Initialize(ui::MakeNullBackend(1920, 1080)));
        ASSERT_TRUE(ui::RegisterClass({"PanelTest", ui::DefWindowProc}));
        m_window = ui::CreateWindow("PanelTest", "t", ui::kWsPopup, 0, {100, 100, 600, 500}, 0);
        ASSERT_NE(m_window, 0u);
    }
    void TearDown() override {
        App().playlist.reset();
        ui::Shutdown();
    }
    std::unique_ptr<skin::Skin> Read(const std::string& xml) {
        XmlDocument doc;
        if (!doc.Parse(xml.c_str()))
            return nullptr;
        std::string errors;
        return skin::ReadSkin(doc.Root(), "", skin::kSkinVersion, skin::SkinKind::kFile, &errors);
    }
    ui::WindowId m_window = 0;
};

TEST_F(SkinnedPanel, AListOverTheVideoIsThePlaylistView) {
    auto skin = Read(R"xml(<SKIN>
      <SWITCH name="View">
        <STATE name="Video"><VIDEO color="#000000"/></STATE>
        <STATE name="List"><PLAYLIST topleft="TL(0,0)" bottomright="BR(0,0)" height="20"/></STATE>
      </SWITCH>
      <SWITCH name="Side">
        <STATE name="Off"/>
        <STATE name="On"><PLAYLIST topleft="TR(0,0)" bottomright="BR(150,0)" height="20"/></STATE>
      </SWITCH></SKIN>)xml");
    ASSERT_NE(skin, nullptr);
    SkinWindow w(m_window, std::move(skin));
    // A switch that can cover the video with the list is in its video view.
    EXPECT_EQ(w.VideoView(), 1);
    w.runtime().SetState(0, 1);
    EXPECT_EQ(w.VideoView(), 0);
    // The first switch's list decides; a list beside the video declares nothing.
    w.runtime().SetState(1, 1);
    EXPECT_EQ(w.VideoView(), 0);
    w.runtime().SetState(0, 0);
    EXPECT_EQ(w.VideoView(), -1);

    std::string errors;
    auto base = SkinWindow::MakeBase(m_window, &errors);
    ASSERT_NE(base, nullptr) << errors;
    EXPECT_EQ(base->VideoView(), -1);  // the built-in list sits below the panel
}

TEST_F(SkinnedPanel, BuiltInSkinShowsTheListBelowThePanelAndTakesItsClicks) {
    App().playlist = std::make_unique<Playlist>(FileRecordStore::MemoryOnly());
    for (int i = 0; i < 3; ++i) App().playlist->add(Name(i));
    std::string errors;
    auto w = SkinWindow::MakeBase(m_window, &errors);
    ASSERT_NE(w, nullptr) << errors;
    const ui::Rect before = ui::WindowRect(m_window);
    const int panel = w->runtime().CurrentState("Panel");
    ASSERT_GE(panel, 0);
    int list = -1;
    const auto& states = w->runtime().skin().switches[1].states;
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i].name == "List")
            list = static_cast<int>(i);
    ASSERT_GE(list, 0);
    w->runtime().SetState(1, list);
    w->runtime().SetWindowSize(before.width(), before.height() + 220);
    const skin::PlaylistElement* e = w->runtime().Playlist();
    ASSERT_NE(e, nullptr);
    const gfx::Rect inner = w->runtime().inner();
    const gfx::Point tl = skin::Evaluate(e->topLeft, inner);
    // The list starts below the video area and spans the window.
    EXPECT_GT(tl.y, inner.bottom);
    // A click on the second row selects it; a double click on the third plays.
    const int rowHeight = App().playlist && Settings().Thumbnails ? e->thumbLineHeight : e->height;
    ui::Message m{};
    m.window = m_window;
    m.kind = ui::kLButtonDown;
    m.lParam = ui::MakePoint(tl.x + 40, tl.y + rowHeight + rowHeight / 2);
    EXPECT_TRUE(w->WindowMessage(m));
    EXPECT_EQ(App().playlist->currentIndex(), 1);
    m.kind = ui::kLButtonDblClk;
    m.lParam = ui::MakePoint(tl.x + 40, tl.y + 2 * rowHeight + rowHeight / 2);
    EXPECT_TRUE(w->WindowMessage(m));
    EXPECT_EQ(App().playlist->currentIndex(), 2);
    std::vector<std::uint32_t> posted;
    ui::Message got;
    while (ui::PeekMessage(got))
        if (got.kind == ui::kCommand)
            posted.push_back(ui::CommandId(got));
    EXPECT_EQ(posted, (std::vector<std::uint32_t>{kCmdPlayPause}));
}

// A gatherer that holds the worker until the test lets it go.
class HeldGatherer : public InformationGatherer {
public:
    bool gather(const TextString&, FileInformation* info, Thumbnail* thumbnail) override {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        *info = {25, 320, 240, 50'000'000, 1000};
        thumbnail->fill(0x40);
        return true;
    }
    std::atomic<bool> release{false};
};

TEST_F(SkinnedPanel, BusyAnimationTurnsInTheVideoAreaOnlyWhileTheWorkerReads) {
    App().playlist = std::make_unique<Playlist>(FileRecordStore::MemoryOnly());
    auto gatherer = std::make_shared<HeldGatherer>();
    App().playlist->store().setGatherer(gatherer);
    for (int i = 0; i < 3; ++i) App().playlist->add(Name(i));
    std::string errors;
    auto w = SkinWindow::MakeBase(m_window, &errors);
    ASSERT_NE(w, nullptr) << errors;
    const gfx::Rect inner = w->runtime().inner();
    const gfx::Rect centre{(inner.left + inner.right) / 2 - 30, (inner.top + inner.bottom) / 2 - 30,
                           (inner.left + inner.right) / 2 + 30,
                           (inner.top + inner.bottom) / 2 + 30};
    auto region = [&](const gfx::Bitmap& b) {
        std::vector<gfx::Color> px;
        for (int y = centre.top; y < centre.bottom; ++y)
            for (int x = centre.left; x < centre.right; ++x) px.push_back(b.pixel(x, y));
        return px;
    };
    const std::vector<gfx::Color> idle = region(w->Picture());
    const skin::VideoElement video = w->runtime().Video();
    for (gfx::Color c : idle) ASSERT_EQ(c, video.color);

    ASSERT_TRUE(App().playlist->readAhead(0, 3));
    w->BusyAnimation();
    const std::vector<gfx::Color> first = region(w->Picture());
    EXPECT_NE(first, idle);
    w->BusyAnimation();
    const std::vector<gfx::Color> second = region(w->Picture());
    EXPECT_NE(second, first);  // it moves

    gatherer->release = true;
    WaitIdle(*App().playlist);
    EXPECT_EQ(region(w->Picture()), idle);  // gone once the worker is done
}

}  // namespace
}  // namespace morvent
