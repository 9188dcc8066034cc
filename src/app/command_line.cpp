#include "app/command_line.h"

#include <algorithm>
#include <filesystem>

#include "core/command_ids.h"
#include "platform/http.h"
#include "store/file_record.h"

namespace morvent {

namespace {

// Coordinates beyond this are nonsense from a damaged store; clamping them
// first keeps the arithmetic below from overflowing.
constexpr int kMaxCoordinate = 1 << 20;

ui::Rect Bounded(ui::Rect r) {
    auto b = [](int v) { return std::clamp(v, -kMaxCoordinate, kMaxCoordinate); };
    return ui::Rect{b(r.left), b(r.top), b(r.right), b(r.bottom)};
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsFolder(const TextString& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path.str(), ec);
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
    // A loop rather than the recursion on the rest that the grammar reads
    // like: a command line with thousands of items must not exhaust the stack.
    std::vector<std::string> items;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size())
            break;
        std::string_view item;
        if (text[i] == '"') {
            std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos)
                close = text.size();
            item = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            std::size_t end = i;
            while (end < text.size() && !IsBlank(text[end])) ++end;
            item = text.substr(i, end - i);
            i = end;
        }
        if (!item.empty())
            items.emplace_back(item);
    }
    return items;
}

TextString AbsoluteItem(std::string_view item, const TextString& currentFolder) {
    // A name the quoted grammar cannot carry (it holds a double quote)
    // travels as a file URI of its full path.
    if (item.substr(0, 8) == "file:///")
        return FromFileUri(TextString(item));
    if ((!item.empty() && item.front() == '/') || http::IsUrl(item))
        return TextString(item);
    std::string out = currentFolder.str();
    while (!out.empty() && out.back() == '/') out.pop_back();
    out += '/';
    out += item;
    return TextString(std::move(out));
}

void ParseCommandLine(std::string_view text, const TextString& currentFolder, Playlist& playlist,
                      const OptionImporter& importOptions) {
    for (const std::string& item : SplitCommandLine(text)) {
        TextString path = AbsoluteItem(item, currentFolder);
        std::string_view p = path;
        std::size_t dot = p.rfind('.');
        std::string_view ext =
            dot == std::string_view::npos ? std::string_view() : p.substr(dot + 1);
        if (dot != std::string_view::npos && ext == "mvo") {
            if (importOptions)
                importOptions(path);
            continue;
        }
        if (IsFolder(path)) {
            playlist.addFolder(path);
        } else if (dot != std::string_view::npos && (ext == "mvl" || ext == "MVL")) {
            playlist.loadFile(path);
        } else {
            playlist.add(path);
        }
    }
}

namespace {

// One item of a command-line text: the path in double quotes, or, when it
// holds a double quote itself, its file URI (which holds none).
void AppendItem(std::string& out, const TextString& path) {
    out += '"';
    out += path.str().find('"') == std::string::npos ? path.str() : ToFileUri(path).str();
    out += '"';
}

}  // namespace

TextString BuildForwardedCommandLine(std::string_view text, const TextString& currentFolder) {
    std::string out;
    for (const std::string& item : SplitCommandLine(text)) {
        AppendItem(out, AbsoluteItem(item, currentFolder));
        out += ' ';
    }
    return TextString(std::move(out));
}

std::string CommandLineFromArguments(const std::vector<std::string>& arguments,
                                     const TextString& currentFolder) {
    std::string out;
    for (const std::string& a : arguments) {
        if (!out.empty())
            out += ' ';
        // Arguments are taken as they are: one that holds a double quote
        // goes by its full path's URI.
        if (a.find('"') != std::string::npos) {
            AppendItem(out, AbsoluteItem(a, currentFolder));
        } else {
            out += '"';
            out += a;
            out += '"';
        }
    }
    return out;
}

TextString FormatTitle(int version) {
    int tens = version / 10;
    std::string title = "Morvent Player 1." + std::to_string((tens - 100) / 10);
    if (tens % 10 != 0)
        title += std::to_string(tens % 10);
    return TextString(std::move(title));
}

ui::Rect SanitizeSavedRect(ui::Rect r, int screenWidth, int screenHeight) {
    r = Bounded(r);
    screenWidth = std::clamp(screenWidth, 1, kMaxCoordinate);
    screenHeight = std::clamp(screenHeight, 1, kMaxCoordinate);
    if (r.left < 0)
        r.left = 0;
    if (r.top < 0)
        r.top = 0;
    if (r.right > screenWidth) {
        int excess = r.right - screenWidth;
        r.left -= excess;
        r.right -= excess;
    }
    if (r.bottom > screenHeight) {
        int excess = r.bottom - screenHeight;
        r.top -= excess;
        r.bottom -= excess;
    }
    r.left = std::min(r.left, r.right - 40);
    r.top = std::min(r.top, r.bottom - 30);
    return r;
}

ui::Rect ClampWindowRect(ui::Rect r, int screenWidth, int screenHeight) {
    r = Bounded(r);
    screenWidth = std::clamp(screenWidth, 64, kMaxCoordinate);
    screenHeight = std::clamp(screenHeight, 64, kMaxCoordinate);
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::max(r.right, r.left + 64);
    r.bottom = std::max(r.bottom, r.top + 64);
    r.right = std::min(r.right, screenWidth);
    r.bottom = std::min(r.bottom, screenHeight);
    r.left = std::min(r.left, r.right - 64);
    r.top = std::min(r.top, r.bottom - 64);
    return r;
}

std::optional<std::uint32_t> CommandByName(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    for (const CommandName& c : kCommandNames) {
        if (c.key == name)
            return c.id;
    }
    return std::nullopt;
}

}  // namespace morvent
