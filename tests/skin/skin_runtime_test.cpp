#include "skin/skin_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "skin/language_table.h"
#include "skin/skin_archive.h"
#include "store/xml_document.h"

namespace morvent::skin {
namespace {

struct Sent {
    std::uint32_t command;
    std::uint32_t extra;
};

// A runtime over a description, recording the commands its actions send.
struct Rig {
    std::vector<Sent> sent;
    std::unique_ptr<SkinRuntime> rt;

    explicit Rig(const std::string& xml, int width = 200, int height = 150) {
        XmlDocument doc;
        EXPECT_TRUE(doc.Parse(xml.c_str()));
        std::string errors;
        auto skin = ReadSkin(doc.Root(), "", kSkinVersion, SkinKind::kFile, &errors);
        EXPECT_NE(skin, nullptr) << errors;
        rt = std::make_unique<SkinRuntime>(std::move(skin),
                                           [this](std::uint32_t c, std::uint32_t e) {
                                               sent.push_back({c, e});
                                           });
        rt->SetWindowSize(width, height);
    }
    std::vector<std::uint32_t> Commands() const {
        std::vector<std::uint32_t> out;
        for (const Sent& s : sent) out.push_back(s.command);
        return out;
    }
};

// Two menu buttons that latch (seal), an ordinary play button, and a panel
// switch whose hidden state drops the frame's bottom.
constexpr const char* kButtons = R"xml(<SKIN>
  <SWITCH name="Frame"><STATE name="Main">
    <CONTROL topleft="TL(-10,-20)" bottomright="TR(10,0)" gradient="#101010" chit="title"/>
    <CONTROL topleft="TL(0,-18)" bottomright="TL(20,-2)" normal="x.bmp" seal="on" leftaction="Menu_File"/>
    <CONTROL topleft="TL(20,-18)" bottomright="TL(40,-2)" normal="x.bmp" seal="on" leftaction="Menu_View"/>
    <CONTROL topleft="BL(0,2)" bottomright="BL(20,8)" normal="x.bmp" leftaction="Menu_Playback_Play Panel.Hidden"/>
  </STATE></SWITCH>
  <SWITCH name="Panel">
    <STATE name="Shown"><WINDOW topleft="TL(-10,-20)" bottomright="BR(10,10)"/>
                        <VIDEO minwidth="50" minheight="40" maxwidth="300"/></STATE>
    <STATE name="Hidden"><WINDOW topleft="TL(-10,-20)" bottomright="BR(10,0)"/></STATE>
  </SWITCH>
</SKIN>)xml";

TEST(SkinRuntime, SealedButtonsLatchAndSlide) {
    Rig r(kButtons);
    // Inner rectangle: (10, 20)-(190, 140). File button: (10, 2)-(30, 18).
    MouseResult m = r.rt->MouseButton(15, 10, false, false);
    EXPECT_TRUE(m.repaint);
    EXPECT_EQ(r.Commands(), (std::vector<std::uint32_t>{kCmdMenuFile}));  // at the press
    // The extra word: left edge low, bottom edge high (window coordinates).
    EXPECT_EQ(r.sent[0].extra, 10u | (18u << 16));
    r.rt->MouseButton(15, 10, false, true);  // the release does nothing
    EXPECT_EQ(r.sent.size(), 1u);
    // Sliding onto the other sealed button opens its menu and lets go of
    // the first.
    r.rt->MouseMove(35, 10);
    EXPECT_EQ(r.Commands(), (std::vector<std::uint32_t>{kCmdMenuFile, kCmdMenuView}));
    const auto& frame = r.rt->skin().switches[0].states[0].controls;
    EXPECT_EQ(frame[1].state, MouseState::kIdle);  // File came up
    EXPECT_EQ(frame[2].state, MouseState::kLeftDown);
    // Pressing a pressed sealed button closes it without its action.
    r.rt->MouseButton(35, 10, false, false);
    EXPECT_EQ(r.sent.size(), 2u);
    r.rt->MouseMove(15, 10);
    EXPECT_EQ(r.sent.size(), 2u);  // nothing latched any more: a plain hover
}

TEST(SkinRuntime, OrdinaryButtonActsOnReleaseOverItOnly) {
    Rig r(kButtons);
    // Play button: (10, 142)-(30, 148).
    r.rt->MouseButton(15, 145, false, false);
    EXPECT_TRUE(r.sent.empty());
    r.rt->MouseButton(100, 80, false, true);  // released elsewhere
    EXPECT_TRUE(r.sent.empty());
    for (const Switch& s : r.rt->skin().switches)
        for (const Control& c : s.states[s.current].controls) EXPECT_EQ(c.state, MouseState::kIdle);
    r.rt->MouseButton(15, 145, false, false);
    const MouseResult m = r.rt->MouseButton(15, 145, false, true);
    EXPECT_EQ(r.Commands(), (std::vector<std::uint32_t>{32817u}));
    // The same list moved the panel: the window must be laid out again,
    // and the new frame puts the inner bottom at the window's bottom.
    EXPECT_TRUE(m.stateChanged);
    EXPECT_EQ(r.rt->CurrentState("Panel"), 1);
    EXPECT_EQ(r.rt->InnerFromWindow({0, 0, 200, 150}), (gfx::Rect{10, 20, 190, 150}));
}

TEST(SkinRuntime, EffectiveElementsComeFromTheFirstSwitch) {
    Rig r(R"xml(<SKIN>
      <SWITCH name="A"><STATE name="On"><VIDEO color="#ff0000" minwidth="100"/></STATE>
                       <STATE name="Off"/></SWITCH>
      <SWITCH name="B"><STATE name="On"><VIDEO color="#00ff00" minwidth="200"/></STATE></SWITCH>
    </SKIN>)xml");
    EXPECT_EQ(r.rt->Video().color, 0xFFFF0000u);
    r.rt->SetState(0, 1);
    EXPECT_EQ(r.rt->Video().color, 0xFF00FF00u);
    EXPECT_EQ(r.rt->Video().minWidth, 200);
    Rig none("<SKIN/>");
    EXPECT_EQ(none.rt->Video().minWidth, 16);
    EXPECT_EQ(none.rt->Video().maxHeight, 32767);
}

TEST(SkinRuntime, PlayerEventsMoveSwitches) {
    Rig r(R"xml(<SKIN><SWITCH name="P">
      <STATE name="Stopped"><EVENT message="Stop"/></STATE>
      <STATE name="Playing"><EVENT message="Play"/></STATE>
      <STATE name="Paused"><EVENT message="Pause" source="Playing"/></STATE>
    </SWITCH></SKIN>)xml");
    EXPECT_FALSE(r.rt->SkinEvent(kSkinEventPause));  // only from Playing
    EXPECT_TRUE(r.rt->SkinEvent(kSkinEventPlay));
    EXPECT_TRUE(r.rt->SkinEvent(kSkinEventPause));
    EXPECT_EQ(r.rt->CurrentState("P"), 2);
    EXPECT_FALSE(r.rt->SkinEvent(kSkinEventPause));  // already there
    EXPECT_FALSE(r.rt->SkinEvent(4242));
}

TEST(SkinRuntime, SizingStopsTheDraggedEdgeAtTheLimits) {
    Rig r(kButtons);  // frame 20 wide, 30 high; VIDEO 50..300 x 40..
    struct Case {
        int edge;
        gfx::Rect proposed, expected;
    } cases[] = {
        {kEdgeRight, {100, 100, 110, 300}, {100, 100, 170, 300}},        // below minwidth
        {kEdgeLeft, {280, 100, 300, 300}, {230, 100, 300, 300}},         // the left edge moves
        {kEdgeBottom, {100, 100, 300, 110}, {100, 100, 300, 170}},       // below minheight
        {kEdgeTopLeft, {0, 0, 500, 300}, {180, 0, 500, 300}},            // above maxwidth
        {kEdgeBottomRight, {100, 100, 250, 250}, {100, 100, 250, 250}},  // inside: unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.rt->ConstrainSizing(c.edge, c.proposed, false, 0, 0), c.expected) << c.edge;
    // Keeping a 4:3 picture: the right edge sets the height, the bottom
    // edge the width (inner 180 x 135 from a 200-wide window).
    EXPECT_EQ(r.rt->ConstrainSizing(kEdgeRight, {0, 0, 200, 999}, true, 4, 3),
              (gfx::Rect{0, 0, 200, 165}));
    EXPECT_EQ(r.rt->ConstrainSizing(kEdgeBottom, {0, 0, 999, 150}, true, 4, 3),
              (gfx::Rect{0, 0, 180, 150}));
}

TEST(SkinRuntime, ShapesAndHitCodes) {
    Rig r(R"xml(<SKIN>
      <SWITCH name="A"><STATE name="S">
        <WINDOW autoregion="off"/>
        <REGION type="Rect" topleft="TL(0,0)" bottomright="TL(50,50)"/>
        <REGION type="Ellipse" topleft="TL(100,0)" bottomright="TL(150,50)"/>
        <REGION type="Poly" countour="TL(0,100) TL(20,100) TL(0,120)"/>
        <CONTROL topleft="TL(0,0)" bottomright="TL(50,50)" chit="title"/>
        <CONTROL topleft="TL(0,0)" bottomright="TL(10,10)" gradient="#ffffff"/>
      </STATE><STATE name="Plain"/></SWITCH>
      <SWITCH name="B"><STATE name="S">
        <CONTROL topleft="TL(40,40)" bottomright="TL(60,60)" chit="bottomright"/>
      </STATE></SWITCH>
    </SKIN>)xml");
    auto shape = r.rt->WindowShape();
    ASSERT_TRUE(shape);
    EXPECT_TRUE(shape->Contains(5, 5));
    EXPECT_TRUE(shape->Contains(125, 25));
    EXPECT_FALSE(shape->Contains(101, 1));  // the ellipse's corner
    EXPECT_TRUE(shape->Contains(2, 102));
    EXPECT_FALSE(shape->Contains(18, 118));  // beyond the triangle's slope
    EXPECT_FALSE(shape->Contains(75, 25));
    // The later switch's control wins where they overlap; a gradient-only
    // control is transparent; elsewhere the video area drags or is client.
    EXPECT_EQ(r.rt->HitTest(45, 45, false), HitCode::kBottomRight);
    EXPECT_EQ(r.rt->HitTest(5, 5, false), HitCode::kCaption);
    EXPECT_EQ(r.rt->HitTest(150, 140, true), HitCode::kCaption);
    EXPECT_EQ(r.rt->HitTest(150, 140, false), HitCode::kClient);
    // autoregion off without regions: no shape at all; no WINDOW: the
    // whole window.
    r.rt->SetState(0, 1);
    EXPECT_TRUE(r.rt->WindowShape());
    EXPECT_EQ(r.rt->WindowShape()->Area(), 200 * 150);
    Rig off(
        R"xml(<SKIN><SWITCH name="A"><STATE name="S"><WINDOW autoregion="off"/></STATE></SWITCH></SKIN>)xml");
    EXPECT_FALSE(off.rt->WindowShape());
}

TEST(SkinRuntime, PaintsGradientsBitmapsAndBorder) {
    Rig r(R"xml(<SKIN><SWITCH name="A"><STATE name="S">
      <WINDOW bordercolor="#ff0000" borderwidth="2"/>
      <CONTROL topleft="TL(0,0)" bottomright="TL(11,11)" gradient="#000000#ff0000#0000ff#ffffff"/>
    </STATE></SWITCH></SKIN>)xml",
          40, 30);
    gfx::Bitmap face(40, 30, gfx::MakeColor(1, 2, 3));
    r.rt->Paint(face);
    // Four-corner interpolation over a 10-step span.
    EXPECT_EQ(face.pixel(2, 2), 0xFF330A33u);
    EXPECT_EQ(face.pixel(10, 2), 0xFFFF3333u);
    EXPECT_EQ(face.pixel(2, 10), 0xFF3333FFu);
    EXPECT_EQ(face.pixel(10, 10), 0xFFFFFFFFu);
    // The border runs along the window's edge, 2 pixels wide.
    EXPECT_EQ(face.pixel(39, 15), 0xFFFF0000u);
    EXPECT_EQ(face.pixel(38, 29), 0xFFFF0000u);
    EXPECT_EQ(face.pixel(37, 15), gfx::MakeColor(1, 2, 3));

    // A bitmap is scaled to its control's rectangle.
    gfx::Bitmap target(20, 20, 0xFF000000);
    gfx::Bitmap two(2, 1);
    two.setPixel(0, 0, 0xFFFF0000);
    two.setPixel(1, 0, 0xFF0000FF);
    DrawScaled(target, two, {0, 0, 20, 10});
    EXPECT_EQ(target.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(target.pixel(19, 9), 0xFF0000FFu);
    EXPECT_EQ(target.pixel(5, 10), 0xFF000000u);  // outside the rectangle
}

TEST(SkinRuntime, BaseSkinPanelHidesAndShows) {
    LoadLanguages(0);
    std::string errors;
    auto base = OpenBaseSkin(&errors);
    ASSERT_NE(base, nullptr) << errors;
    std::vector<std::uint32_t> sent;
    SkinRuntime rt(std::move(base), [&](std::uint32_t c, std::uint32_t) { sent.push_back(c); });
    const gfx::Rect inner{100, 100, 500, 400};
    const gfx::Rect shown = rt.WindowFromInner(inner);
    EXPECT_EQ(shown, (gfx::Rect{90, 72, 510, 442}));
    rt.SetWindowSize(shown.width(), shown.height());
    ASSERT_TRUE(rt.WindowShape());
    EXPECT_FALSE(rt.WindowShape()->Contains(0, 0));  // rounded corner
    EXPECT_TRUE(rt.WindowShape()->Contains(shown.width() / 2, shown.height() - 1));
    EXPECT_EQ(rt.HitTest(shown.width() - 2, shown.height() - 2, false), HitCode::kBottomRight);
    EXPECT_EQ(rt.HitTest(200, 5, false), HitCode::kCaption);
    // The panel's hide button (its bottom-right corner) switches the panel
    // and the frame shrinks to the video area's bottom.
    const int hx = shown.width() - 26, hy = shown.height() - 42 + 24;
    rt.MouseButton(hx, hy, false, false);
    const MouseResult m = rt.MouseButton(hx, hy, false, true);
    EXPECT_TRUE(m.stateChanged);
    EXPECT_EQ(rt.CurrentState("Panel"), 1);
    EXPECT_EQ(rt.WindowFromInner(inner).bottom, 410);
    // Playback states follow the player.
    EXPECT_TRUE(rt.SkinEvent(kSkinEventPlay));
    EXPECT_EQ(rt.CurrentState("Playback"), 1);
}

}  // namespace
}  // namespace morvent::skin
