#pragma once
// A temporary folder for one test, removed with everything in it at the end.
#include <cstdint>
#include <filesystem>
#include <string>

namespace hushgate::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void writeTextFile(const std::string& path, const std::string& text);

// A port on which UDP and TCP are both free on 127.0.0.1 and ::1 right now.
std::uint16_t freeLoopbackPort();

}  // namespace hushgate::test
