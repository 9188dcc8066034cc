#pragma once
// Subcommands of morvent-probe. Each source file of the tool registers its
// commands with a static ProbeRegistrar; main() dispatches by name.
#include <string>
#include <vector>

namespace morvent::probe {

struct Command {
    const char* name;   // "index", "subtitles", ...
    const char* usage;  // one line: arguments after the name
    // args excludes the program and subcommand names. Output goes to stdout,
    // errors to stderr; the return value is the exit status.
    int (*run)(const std::vector<std::string>& args);
};

struct Registrar {
    explicit Registrar(const Command& command);
};

}  // namespace morvent::probe
