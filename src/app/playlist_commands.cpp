#include "app/playlist_commands.h"

#include <filesystem>
#include <string_view>

#include "app/message_boxes.h"
#include "app/player.h"
#include "platform/dialogs/message_box.h"
#include "platform/file_io.h"
#include "skin/language_table.h"
#include "store/playlist.h"
#include "store/settings.h"
#include "store/storage_path.h"

namespace morvent {

namespace {

constexpr const char* kPlaylistExtension = "mvl";

// Each pattern in lower and in upper case: GTK's choosers match patterns
// case-sensitively, and files copied from cameras and old systems are
// often named CLIP.AVI.
void AddPatterns(dialogs::FileFilter& filter, std::string_view ext) {
    std::string upper(ext);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    filter.patterns.push_back("*." + std::string(ext));
    filter.patterns.push_back("*." + upper);
}

dialogs::FileFilter AllFilesFilter() {
    return {Text("AllFiles").str(), {"*"}};
}

bool IsPlaylistFile(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    const std::string_view ext = path.substr(dot + 1);
    if (ext.size() != 3)
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kPlaylistExtension[i])
            return false;
    }
    return true;
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// The folder of a chosen path: itself when it is a folder.
TextString FolderOf(const std::string& path) {
    return IsFolder(path) ? TextString(path) : storage::directoryPart(TextString(path));
}

dialogs::FileDialogRequest OpenRequest(std::string_view titleKey,
                                       std::vector<dialogs::FileFilter> filters, std::string start,
                                       bool multiple) {
    dialogs::FileDialogRequest request;
    request.title = Text(titleKey).str();
    request.filters = std::move(filters);
    request.start = std::move(start);
    request.multiple = multiple;
    request.text = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    return request;
}

// A folder to start in: the choosers read a path without a trailing slash
// as a file to select, which would open the folder's parent.
std::string AsFolderStart(const TextString& folder) {
    std::string s = folder.str();
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

void ShowUnreadable(ui::WindowId owner, const std::vector<std::string>& failed) {
    if (failed.empty())
        return;
    std::string text = Text("ReadError").str();
    for (const std::string& path : failed) text += "\n" + path;
    dialogs::MessageBoxRequest request;
    request.text = std::move(text);
    request.caption = Text("Error").str();
    request.icon = dialogs::MessageIcon::kError;
    request.buttons = dialogs::MessageButtons::kOk;
    request.buttonText = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    dialogs::ShowMessageBox(owner, request);
}

// A chosen path, sorted out before the list is touched, so that a choice
// that holds nothing usable leaves the list as it was.
struct ChosenItem {
    enum class Kind { kFolder, kPlaylist, kFile } kind = Kind::kFile;
    TextString path;
    TextString text;  // kPlaylist: the file's text
};

// A folder adds its media files, a ".mvl" file its entries, anything else
// is one entry (the user picked it, whatever its name). Playlist files that
// cannot be read go into failed.
std::vector<ChosenItem> SortOut(const std::vector<std::string>& paths,
                                std::vector<std::string>& failed) {
    std::vector<ChosenItem> items;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        ChosenItem item;
        item.path = TextString(path);
        if (IsFolder(path)) {
            item.kind = ChosenItem::Kind::kFolder;
        } else if (IsPlaylistFile(path)) {
            Result<TextString> text = ReadPlaylistText(item.path);
            if (!text) {
                failed.push_back(path);
                continue;
            }
            item.kind = ChosenItem::Kind::kPlaylist;
            item.text = std::move(*text);
        }
        items.push_back(std::move(item));
    }
    return items;
}

void AddItems(Playlist& playlist, const std::vector<ChosenItem>& items) {
    for (const ChosenItem& item : items) {
        switch (item.kind) {
            case ChosenItem::Kind::kFolder:
                playlist.addFolder(item.path);
                break;
            case ChosenItem::Kind::kPlaylist:
                playlist.parseText(storage::directoryPart(item.path), item.text);
                break;
            case ChosenItem::Kind::kFile:
                if (!playlist.add(item.path))
                    return;  // the list is full
                break;
        }
    }
}

// "File_Open" (replace) and "Playlist_AddFiles" (append).
void OpenFiles(Playlist& playlist, ui::WindowId main, bool replace) {
    const std::vector<std::string> chosen = dialogs::ShowFileDialog(
        main, OpenRequest("OpenVideo", VideoFileFilters(), Settings().FilePath.str(), true));
    if (chosen.empty())
        return;  // cancelled
    std::vector<std::string> failed;
    const std::vector<ChosenItem> items = SortOut(chosen, failed);
    ShowUnreadable(main, failed);
    if (items.empty())
        return;  // nothing usable: the list stays as it was
    if (!replace) {
        AddItems(playlist, items);
        return;
    }
    playlist.setBaseFolder(FolderOf(items.front().path.str()));
    AddItems(playlist, items);
    if (!playlist.isEmpty()) {
        playlist.setCurrentIndex(0);
        Settings().FilePath = playlist.fullPath(0);
    }
    // The file playing may no longer be in the list: stop it now, and start
    // the new first entry once this command has returned.
    ui::SendMessage(main, ui::kCommand, kCmdStopPlayback, 0);
    if (!playlist.isEmpty())
        ui::PostCommand(main, kCmdPlayPause);
}

// "Playlist_AddDirectory": a folder chooser starting in the folder of the
// last file opened. A path that names a file (typed into our own chooser's
// path field) stands for its folder.
void AddDirectory(Playlist& playlist, ui::WindowId main) {
    dialogs::FileDialogRequest request = OpenRequest(
        "Playlist_AddDirectory", {}, AsFolderStart(FolderOf(Settings().FilePath.str())), false);
    request.folder = true;
    const std::vector<std::string> chosen = dialogs::ShowFileDialog(main, request);
    if (chosen.empty())
        return;
    const TextString folder = FolderOf(chosen.front());
    if (folder.empty())
        return;
    playlist.addFolder(folder);
}

// "Playlist_Load": the list is replaced only once the file has been read.
void LoadPlaylist(Playlist& playlist, ui::WindowId main) {
    const std::vector<std::string> chosen =
        dialogs::ShowFileDialog(main, OpenRequest("OpenPlayListFile", PlaylistFileFilters(),
                                                  AsFolderStart(Settings().ListPath), false));
    if (chosen.empty())
        return;
    const TextString path(chosen.front());
    Result<TextString> text = ReadPlaylistText(path);
    if (!text) {
        ShowUnreadable(main, {chosen.front()});
        return;
    }
    const TextString folder = storage::directoryPart(path);
    playlist.loadText(folder, *text);
    Settings().ListPath = folder;
}

}  // namespace

std::vector<dialogs::FileFilter> VideoFileFilters() {
    dialogs::FileFilter video{Text("VideoFiles").str(), {}};
    // Exactly what a folder scan takes, so that the dialog never hides a
    // file that adding its folder would take.
    for (const char* ext : Playlist::MediaExtensions()) AddPatterns(video, ext);
    AddPatterns(video, kPlaylistExtension);
    return {std::move(video), AllFilesFilter()};
}

std::vector<dialogs::FileFilter> PlaylistFileFilters() {
    dialogs::FileFilter lists{Text("PlayListFiles").str(), {}};
    AddPatterns(lists, kPlaylistExtension);
    return {std::move(lists), AllFilesFilter()};
}

Result<TextString> ReadPlaylistText(const TextString& path) {
    return Playlist::readText(path);
}

bool RunPlaylistCommand(std::uint32_t id, ui::WindowId mainWindow) {
    switch (id) {
        case kCmdFileOpen:
        case kCmdPlaylistLoad:
        case kCmdPlaylistAddFiles:
        case kCmdPlaylistNew:
        case kCmdPlaylistAddDirectory:
        case kCmdPlaylistDeleteFile:
        case kCmdPlaylistSortByTitle:
        case kCmdPlaylistSortByFullPath:
        case kCmdPlaylistReverse:
        case kCmdPlaylistRandomize:
            break;
        default:
            return false;
    }
    if (Playlist* playlist = App().playlist.get()) {
        switch (id) {
            case kCmdFileOpen:
                OpenFiles(*playlist, mainWindow, true);
                break;
            case kCmdPlaylistAddFiles:
                OpenFiles(*playlist, mainWindow, false);
                break;
            case kCmdPlaylistLoad:
                LoadPlaylist(*playlist, mainWindow);
                break;
            case kCmdPlaylistAddDirectory:
                AddDirectory(*playlist, mainWindow);
                break;
            case kCmdPlaylistNew:
                playlist->clear();
                break;
            case kCmdPlaylistDeleteFile:
                playlist->remove(playlist->currentIndex());
                break;
            case kCmdPlaylistSortByTitle:
                playlist->sortByTitle();
                break;
            case kCmdPlaylistSortByFullPath:
                playlist->sortByFullPath();
                break;
            case kCmdPlaylistReverse:
                playlist->reverse();
                break;
            case kCmdPlaylistRandomize:
                playlist->randomize();
                break;
            default:
                break;
        }
    }
    App().menus->RefreshMenus();
    ui::InvalidateWindow(mainWindow);
    return true;
}

}  // namespace morvent
