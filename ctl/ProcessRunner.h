#pragma once
// Runs a program with its arguments as given (no shell), feeding it text and collecting what it prints.
#include <functional>
#include <string>
#include <vector>

namespace hushgate::ctl {

struct ProcessResult {
    bool started = false;
    int startError = 0;   // errno when it could not be started
    int exitStatus = -1;  // -1 when it died of a signal
    std::string output;   // standard output, when collected
};

// `program` is looked up in PATH when it holds no "/". `whileWaiting` runs every 200 ms until it exits.
// `quiet`: its standard error goes to /dev/null (its outcome is told from its exit status).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input, bool collectOutput,
                         const std::function<void()>& whileWaiting = {}, bool quiet = false);

}  // namespace hushgate::ctl
