#pragma once
// Shared helpers of the input tests: one private HOME for the whole run
// (media made by ffmpeg is shared between tests), fresh folders inside it,
// and running tools with their output captured.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_env.h"

namespace morvent::test {

// The run's TempHome. One for the process: TempHome points TMPDIR into
// itself, so a second one made after the first is gone would fail.
inline const std::filesystem::path& RunHome() {
    static TempHome home;
    return home.path();
}

// A new empty folder inside RunHome().
inline std::filesystem::path FreshDir(const std::string& name) {
    static int counter = 0;
    std::filesystem::path p = RunHome() / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(p);
    return p;
}

// Runs a shell command and returns its standard output.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f)
        return out;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// The comma-separated fields of one line of ffprobe's csv output.
inline std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string item;
    while (std::getline(in, item, ',')) fields.push_back(item);
    return fields;
}

inline std::string Quote(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// ffprobe's packets of one stream ("v:0", "a:0") as rows of the given
// comma-separated entries ("size,flags"), with "MD5:<hash>" last when hashes.
inline std::vector<std::vector<std::string>> ProbeRows(const std::filesystem::path& file,
                                                       const std::string& stream,
                                                       const std::string& entries, bool hashes) {
    std::istringstream in(Capture("ffprobe -v error -select_streams " + stream + " -show_packets " +
                                  (hashes ? "-show_data_hash md5 " : "") +
                                  "-show_entries packet=" + entries +
                                  (hashes ? ",data_hash" : "") + " -of csv=p=0 " + Quote(file)));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string item;
        while (std::getline(ls, item, ',')) f.push_back(item);
        rows.push_back(std::move(f));
    }
    return rows;
}

}  // namespace morvent::test
