#pragma once
// The session's side of the on-screen elements and the subtitle renderer:
// what the layers ask of the program (texts, duration, clicks, seeks), and
// the viewer's subtitle settings handed to the renderer.
//
// Threads: see OsdHost (video/osd.h).
#include "store/settings.h"
#include "subtitles/subtitle_render.h"
#include "video/osd.h"

namespace morvent {

class Session;

class SessionOsdHost final : public OsdHost {
public:
    explicit SessionOsdHost(Session& session) : m_session(session) {}
    std::string Text(const char* key) override;
    std::int64_t Duration() override;
    bool WindowToFrame(int x, int y, int* frameX, int* frameY) override;
    void Seek(std::int64_t position) override;
    void Redraw() override;

private:
    Session& m_session;
};

// The subtitle settings ("SubFont", "SubCol" and the switches).
SubtitleStyle SubtitleStyleFromSettings(const PlayerSettings& s);

}  // namespace morvent
