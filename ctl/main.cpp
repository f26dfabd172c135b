// hushgatectl: administration and diagnosis of Hushgate's DNS filter.
#include <iostream>
#include <string_view>
#include <vector>

#include "CtlCommands.h"
#include "CtlExit.h"

int main(int argc, char** argv) {
    using namespace hushgate::ctl;
    // The view holds the arguments after the program name; argv's strings live for the whole run.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = parseCtlCommandLine(args);
    if (!parsed.command) {
        std::cerr << "hushgatectl: " << parsed.error << " (see 'hushgatectl --help')\n";
        // A parse failure prints the error on standard error and exits with the usage status;
        // otherwise the exit status is runCtlCommand's.
        return exitUsage;
    }
    return runCtlCommand(*parsed.command, CtlContext::fromEnvironment(), std::cout, std::cerr);
}
