#pragma once
// What the fetcher's and hushgatectl's tests share: a temporary folder, a program run with a chosen
// environment, and files written in one step.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hushgate::test {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void writeFile(const std::string& path, const std::string& text, unsigned mode = 0644);
std::string readFile(const std::string& path);  // "" when absent
bool fileExists(const std::string& path);

struct ProgramRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] with the test's environment, minus every HUSHGATE_ variable, plus `environment`.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment, const std::string& input = {});

}  // namespace hushgate::test
