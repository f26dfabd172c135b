#pragma once
// subscriptions.conf: one subscription per line, "NAME URL" or "NAME URL insecure", single spaces.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::update {

struct Subscription {
    std::string name;
    std::string url;
    bool insecure = false;  // plain HTTP allowed, for the URL and its redirects
    friend bool operator==(const Subscription&, const Subscription&) = default;
};

inline constexpr std::size_t maxUrlLength = 2048;

// [a-z0-9][a-z0-9-]{0,31}
bool isValidSubscriptionName(std::string_view name);

// Empty when the URL may be subscribed to, else why not (one line). HTTPS always; plain HTTP only when
// `insecure`. At most 2048 bytes, printable ASCII without spaces, and a host.
std::string urlProblem(std::string_view url, bool insecure);

// A name for a URL without one: its host with dots as dashes, cut to 32 characters ("big-oisd-nl").
std::optional<std::string> nameForUrl(std::string_view url);

struct SubscriptionConfig {
    std::vector<Subscription> subscriptions;
    std::vector<std::string> errors;  // "line N: why", for lines that were not taken
};

SubscriptionConfig parseSubscriptionConfig(std::string_view text);

std::string formatSubscriptionLine(const Subscription& subscription);  // without the line end

}  // namespace hushgate::update
