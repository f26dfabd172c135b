#pragma once
// The small system services the provider needs besides flows and upstream connections.
#include <optional>
#include <string>
#include <string_view>

namespace hushgate::proxy {

class ConsoleUserSource {
public:
    virtual ~ConsoleUserSource() = default;
    // The short name of the user at the console; "loginwindow" while a greeter is up; nothing when
    // there is no session (or no session manager).
    virtual std::optional<std::string> consoleUser() = 0;
};

class FileReader {
public:
    virtual ~FileReader() = default;
    virtual bool fileExists(const std::string& path) = 0;
    // The whole file, or nothing when it cannot be read.
    virtual std::optional<std::string> readFile(const std::string& path) = 0;
};

class NotifyCenter;
using NotifyCallback = void (*)(NotifyCenter* center, void* observer, std::string_view name,
                                const void* object, const void* userInfo);

// System-wide, data-free notifications by name.
class NotifyCenter {
public:
    virtual ~NotifyCenter() = default;
    virtual void addObserver(void* observer, NotifyCallback callback, std::string_view name) = 0;
    virtual void removeEveryObserver(void* observer) = 0;
};

}  // namespace hushgate::proxy
