/*
 * Fills and runs the About dialog. FillAboutDialog sets the title from the player version and
 * reflows the About text into paragraphs. It also lays the libraries out in two columns of names
 * with matching columns of versions. ShowAboutDialog loads the dialog template and calls
 * FillAboutDialog only when the init-dialog message arrives.
 */
#include "app/about_dialog.h"

#include "app/app_resources.h"
#include "app/command_line.h"
#include "app/message_boxes.h"
#include "skin/language_table.h"
#include "store/settings.h"

namespace morvent {

namespace {

// The About text is prose broken at a fixed width; the dialog wraps it at
// its own width, so single line breaks become blanks and only blank lines
// (paragraph breaks) stay. Leading blank lines would only push it down.
std::string Paragraphs(const std::string& text) {
    std::string out;
    std::size_t newlines = 0;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            ++newlines;
            continue;
        }
        // A run of line ends is written only before the next character, so leading and trailing
        // runs vanish; one line end becomes a blank, two or more a paragraph break. For example,
        // "a\nb\n\n\nc\n" gives "a b\n\nc".
        if (newlines > 0 && !out.empty())
            out += newlines > 1 ? "\n\n" : " ";
        newlines = 0;
        out += c;
    }
    return out;
}

}  // namespace

void FillAboutDialog(dialogs::Dialog& dialog, const std::vector<LibraryVersion>& libraries) {
    const std::string title = FormatTitle(PlayerSettings::kVersion).str();
    dialog.SetItemText(kAboutTitle, title);
    std::string text = AboutText();
    std::size_t eol = text.find('\n');
    std::string first = text.substr(0, eol);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    // The first line is dropped when the title begins with it, so the heading is not shown twice;
    // a text with no line end is then dropped whole.
    if (!first.empty() && title.rfind(first, 0) == 0)
        text = eol == std::string::npos ? std::string() : text.substr(eol + 1);
    dialog.SetItemText(kAboutText, Paragraphs(text));

    const std::string notLoaded = Text("About_NotLoaded").str();
    // The first column takes the larger half: five libraries split three and two.
    const std::size_t half = (libraries.size() + 1) / 2;
    std::string names[2], versions[2];
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        int col = i < half ? 0 : 1;
        if (!names[col].empty()) {
            names[col] += '\n';
            versions[col] += '\n';
        }
        names[col] += libraries[i].name;
        // An empty version marks a library that is not loaded.
        versions[col] += libraries[i].version.empty() ? notLoaded : libraries[i].version;
    }
    dialog.SetItemText(kAboutNames1, names[0]);
    dialog.SetItemText(kAboutVersions1, versions[0]);
    dialog.SetItemText(kAboutNames2, names[1]);
    dialog.SetItemText(kAboutVersions2, versions[1]);
}

std::int64_t ShowAboutDialog(ui::WindowId owner) {
    auto tmpl = LoadDialogResource(kAboutDialogResource);
    // Returns -1 when the template cannot be loaded, otherwise whatever RunModal returns.
    if (!tmpl)
        return -1;
    return dialogs::RunModal(
        *tmpl, owner,
        [](dialogs::Dialog& d, const ui::Message& m) {
            // Only the init message fills the dialog; every other message returns false.
            if (m.kind != dialogs::kInitDialog)
                return false;
            FillAboutDialog(d, LibraryVersions());
            return true;
        },
        AppDialogOptions(kAboutDialogResource));
}

}  // namespace morvent
