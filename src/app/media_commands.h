#pragma once
// The owners of the feature commands that act on the open file, its
// subtitles, external sound and picture, and of the help entries: file
// properties, subtitles open/close/reload, external audio open/close, the
// subtitle font and colour, the brightness/contrast/saturation selectors, the
// full-screen display mode, the manual and the home page. Made by the
// session; each registers with the option commands' owner table while it
// lives (SetCommandOwner) and removes itself when it goes.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

namespace morvent {

class Session;

// The vendor's home page ("Help_WebPage").
inline constexpr const char* kHomePageAddress = "https://morvent-player.org/";
// Where the manual is written for the desktop's browser, below the data folder.
inline constexpr const char* kManualFolder = "/morvent/manual";

// Dialog resources of the choosers.
inline constexpr int kColourDialogResource = 140;
inline constexpr int kFontDialogResource = 141;
inline constexpr int kVideoModeDialogResource = 142;
inline constexpr std::uint32_t kVideoModeList = 1401;

// The file name patterns of the subtitle and sound choosers.
std::vector<std::string> SubtitlePatterns();
std::vector<std::string> AudioPatterns();

// Writes the built-in manual to the data folder (when it is not there
// already as it is) and gives its path; empty when it cannot be written.
std::string InstallManual();

// "View_Brightness", "View_Contrast", "View_Saturation": the adjustment
// selector each command chooses.
int SelectorOf(std::uint32_t id);

class MediaCommands {
public:
    explicit MediaCommands(Session& session);
    ~MediaCommands();
    MediaCommands(const MediaCommands&) = delete;
    MediaCommands& operator=(const MediaCommands&) = delete;

    // The identifiers owned here.
    static const std::vector<std::uint32_t>& Owned();

    void Run(std::uint32_t id);

private:
    void Properties();
    void OpenSubtitles();
    void CloseSubtitles();
    void ReloadSubtitles();
    void OpenAudio();
    void CloseAudio();
    void SelectFont();
    void SelectColour();
    void ChooseAdjustment(std::uint32_t id);
    void FullScreenMode();
    void HelpContent();
    void HelpWebPage();
    // The remembered external sound or subtitle file of the current entry.
    void ChangeEntryRecord(const std::string& path, bool audio, const std::string& value);
    std::string CurrentPath() const;
    void Trouble(const std::string& text, const char* captionKey);

    Session& m_session;
};

}  // namespace morvent
