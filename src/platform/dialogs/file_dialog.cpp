/*
 * Shows a file chooser: zenity or kdialog when one is found on PATH, with the chosen paths read
 * from its standard output one a line, or else a small modal dialog of ours with a path field. An
 * installed recorder answers before either. While a tool runs, a reader thread drains its pipe and
 * reaps it, and the calling thread keeps dispatching messages until that thread posts
 * kChooserDone.
 */
#include "platform/dialogs/file_dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/text_string.h"

extern char** environ;

namespace morvent::dialogs {

namespace {

// Posted to the thread (window 0) when the chooser has exited, so that the
// waiting loop wakes and looks.
constexpr std::uint32_t kChooserDone = ui::kUser + 0x7F02;

// Walks PATH entry by entry, split at ':', and asks whether program is a regular executable file
// in one of them. "/usr/bin::/bin" tries /usr/bin, skips the empty entry and tries /bin. An unset
// PATH finds nothing.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view p = path ? path : "";
    while (!p.empty()) {
        std::size_t colon = p.find(':');
        std::string dir(p.substr(0, colon));
        p.remove_prefix(colon == std::string_view::npos ? p.size() : colon + 1);
        if (dir.empty())
            continue;
        std::string full = dir + "/" + program;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Puts sep between items only: {"*.avi", "*.mpg"} with " " gives "*.avi *.mpg", and an empty list
// gives "".
std::string Joined(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (const std::string& s : v) {
        if (!out.empty())
            out += sep;
        out += s;
    }
    return out;
}

// Runs argv, collecting its standard output, while the message loop keeps
// dispatching. False when it could not be started or did not exit with 0.
bool RunChooser(const std::vector<std::string>& argv, std::string& output) {
    // O_CLOEXEC keeps both pipe ends out of the chooser except the dup2 onto its standard output,
    // so the read end sees end of file once the chooser exits.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed at once; while it stays open, the reader would
    // never see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::atomic<bool> done{false};
    int status = 0;
    // The reader owns the read end. It drains the pipe to end of file, reaps the child into
    // status, then sets done and posts kChooserDone, so a GetMessage waiting in the loop below
    // returns and sees done.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Past the limit the rest is read and dropped, so the chooser
            // never blocks on a full pipe.
            if (output.size() < kMaxFileDialogOutput)
                output.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        // waitpid is retried when a signal interrupts it, so status holds the chooser's exit once
        // this loop ends.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        done = true;
        ui::Message m;
        m.kind = kChooserDone;
        ui::PostMessage(m);
    });
    ModalScope scope;
    bool quit = false;
    int quitCode = 0;
    ui::Message m;
    while (!done) {
        if (!ui::GetMessage(m)) {
            // The program is ending: the chooser is left to the user, the
            // quit request goes on once it is answered.
            quit = true;
            // The quit message's wParam carries the exit code, kept so that the quit can be posted
            // again after the chooser.
            quitCode = static_cast<int>(static_cast<std::int64_t>(m.wParam));
            continue;
        }
        if (m.kind == kChooserDone && m.window == 0)
            continue;
        // No input reaches the program's windows while the chooser is up.
        if ((m.kind >= ui::kKeyDown && m.kind <= ui::kSysKeyUp) ||
            (m.kind >= ui::kMouseMove && m.kind <= ui::kMouseWheel) || m.kind == ui::kDropFiles) {
            // Key-ups still clear the key state, so a key held down when the chooser opened is not
            // left down.
            if (m.kind == ui::kKeyUp || m.kind == ui::kSysKeyUp)
                ui::SetKeyDown(static_cast<std::uint32_t>(m.wParam), false);
            continue;
        }
        ui::TranslateMessage(m);
        ui::DispatchMessage(m);
    }
    // Joining before status is read makes the reader's write to status visible here.
    reader.join();
    if (quit)
        ui::PostQuitMessage(quitCode);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Our own chooser: a path field, OK and Cancel.
std::vector<std::string> OwnChooser(ui::WindowId owner, const FileDialogRequest& request) {
    // Lays out an edit field (id 100) over OK and Cancel in a 420 by 92 dialog. The procedure
    // fills in the title and start path on kInitDialog, and copies the field's text when OK is
    // pressed, before the dialog closes. One path at most comes back, whatever request.multiple
    // says, and an empty field counts as cancelled.
    DialogTemplate t;
    t.width = 420;
    t.height = 92;
    t.controls.push_back({ControlKind::kEdit, 100, {12, 16, 396, 24}, "", 0});
    t.controls.push_back({ControlKind::kButton,
                          static_cast<std::uint32_t>(kIdOk),
                          {236, 56, 80, 24},
                          "OK",
                          kFlagDefault});
    t.controls.push_back({ControlKind::kButton,
                          static_cast<std::uint32_t>(kIdCancel),
                          {328, 56, 80, 24},
                          "Cancel",
                          kFlagCancel});
    DialogOptions options;
    options.name = "FileDialog";
    options.text = request.text;
    options.rightToLeft = request.rightToLeft;
    std::string chosen;
    std::int64_t r = RunModal(
        t, owner,
        [&](Dialog& d, const ui::Message& m) {
            if (m.kind == kInitDialog) {
                d.SetCaption(request.title);
                d.SetItemText(100, request.start);
                return false;
            }
            if (m.kind == ui::kCommand && ui::CommandId(m) == kIdOk)
                chosen = d.ItemText(100);
            return false;
        },
        options);
    if (r != kIdOk || chosen.empty())
        return {};
    return {chosen};
}

}  // namespace

// zenity is tried first, so it wins when both are installed.
FileDialogTool FindFileDialogTool() {
    if (OnPath("zenity"))
        return FileDialogTool::kZenity;
    if (OnPath("kdialog"))
        return FileDialogTool::kKdialog;
    return FileDialogTool::kNone;
}

// kNone gives an empty command.
std::vector<std::string> FileDialogCommand(FileDialogTool tool, const FileDialogRequest& request) {
    std::vector<std::string> argv;
    if (tool == FileDialogTool::kZenity) {
        argv = {"zenity", "--file-selection", "--title=" + request.title};
        // folder is tested before save, so it wins over it.
        if (request.folder)
            argv.push_back("--directory");
        else if (request.save)
            argv.push_back("--save");
        if (request.multiple) {
            argv.push_back("--multiple");
            // A newline separator puts one path on each line, the form ParseFileDialogOutput
            // reads.
            argv.push_back("--separator=\n");
        }
        if (!request.start.empty())
            argv.push_back("--filename=" + request.start);
        // A folder chooser shows no files, so file filters would only hide
        // the folders whose names do not match them.
        if (!request.folder) {
            // A filter named "Video Files" with *.avi and *.mpg becomes "--file-filter=Video Files
            // | *.avi *.mpg".
            for (const FileFilter& f : request.filters)
                argv.push_back("--file-filter=" + f.name + " | " + Joined(f.patterns, " "));
        }
    } else if (tool == FileDialogTool::kKdialog) {
        // kdialog takes a start argument here, so "." stands for the current folder when none is
        // given.
        const std::string start = request.start.empty() ? "." : request.start;
        if (request.folder) {
            // kdialog chooses one folder only and takes no filter.
            return {"kdialog", "--title", request.title, "--getexistingdirectory", start};
        }
        argv = {"kdialog", "--title", request.title,
                request.save ? "--getsavefilename" : "--getopenfilename", start};
        std::vector<std::string> filters;
        for (const FileFilter& f : request.filters)
            filters.push_back(f.name + " (" + Joined(f.patterns, " ") + ")");
        // All filters go in one argument after the start path, one a line, such as "Video Files
        // (*.avi *.mpg)"; with no filters that argument is empty.
        argv.push_back(Joined(filters, "\n"));
        // Several files are asked for only when opening.
        if (request.multiple && !request.save) {
            argv.push_back("--multiple");
            argv.push_back("--separate-output");
        }
    }
    return argv;
}

// Each pass takes one line off the front of output, and empty lines are skipped. With multiple
// false, "\n/a\n/b\n" gives {"/a"}; with it true, it gives {"/a", "/b"}, up to kMaxChosenFiles
// paths.
std::vector<std::string> ParseFileDialogOutput(std::string_view output, bool multiple) {
    std::vector<std::string> paths;
    while (!output.empty() && paths.size() < kMaxChosenFiles) {
        const std::string_view line = TakeLine(output);
        if (line.empty())
            continue;
        paths.emplace_back(line);
        if (!multiple)
            break;
    }
    return paths;
}

std::vector<std::string> ShowFileDialog(ui::WindowId owner, const FileDialogRequest& request) {
    // A recorder gets the request as a record, with the filters in its message one a line, and
    // supplies the answer. A single-file request keeps only the first answered path. The recorded
    // result is kIdCancel for no paths, else kIdOk.
    if (DialogRecorder* rec = CurrentRecorder()) {
        DialogRecord record;
        record.name = "FileDialog";
        record.caption = request.title;
        std::vector<std::string> filters;
        for (const FileFilter& f : request.filters)
            filters.push_back(f.name + " (" + Joined(f.patterns, " ") + ")");
        record.message = Joined(filters, "\n");
        record.folder = request.folder;
        record.start = request.start;
        std::size_t index = rec->Record(std::move(record));
        std::vector<std::string> paths = rec->NextFileAnswer();
        if (!request.multiple && paths.size() > 1)
            paths.resize(1);
        rec->SetResult(index, paths.empty() ? kIdCancel : kIdOk);
        return paths;
    }
    // The modal loop needs the window system and its thread; anywhere else the chooser counts as
    // cancelled.
    if (!ui::IsInitialized() || !ui::IsUiThread())
        return {};
    FileDialogTool tool = FindFileDialogTool();
    if (tool == FileDialogTool::kNone)
        return OwnChooser(owner, request);
    std::string output;
    // A chooser that cannot start or exits with anything but 0 yields no paths.
    if (!RunChooser(FileDialogCommand(tool, request), output))
        return {};
    return ParseFileDialogOutput(output, request.multiple);
}

}  // namespace morvent::dialogs
