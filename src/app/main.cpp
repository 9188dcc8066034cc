// The player's entry point: the arguments become the command line that the
// grammar of app/command_line.h reads (each argument one quoted item).
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/player.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    morvent::StartOptions options;
    options.commandLine = morvent::CommandLineFromArguments(arguments);
    return morvent::RunPlayer(std::move(options));
}
