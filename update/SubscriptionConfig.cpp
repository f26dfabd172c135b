/*
 * Checks subscription names and URLs, derives a name from a URL's host, and reads and writes the
 * subscription file, one "NAME URL" line per list with an optional trailing "insecure".
 * parseSubscriptionConfig applies the same checks line by line, collecting every error instead of
 * stopping at the first, and formatSubscriptionLine writes a line in the form it reads back.
 */
#include "SubscriptionConfig.h"

#include "PlainText.h"

namespace hushgate::update {

namespace {

bool isLowerAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The host part of an http(s) URL, or empty.
std::string_view hostOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with("[")) {
        const auto close = rest.find(']');
        return close == std::string_view::npos ? std::string_view{} : rest.substr(0, close + 1);
    }
    return rest.substr(0, rest.find(':'));
}

}  // namespace

bool isValidSubscriptionName(std::string_view name) {
    // 1 to 32 bytes of lower-case letters, digits and '-', starting with a letter or digit:
    // "oisd-big" passes, "-x" and "Ads" fail.
    if (name.empty() || name.size() > 32 || !isLowerAlnum(name.front())) return false;
    for (char c : name) {
        if (!isLowerAlnum(c) && c != '-') return false;
    }
    return true;
}

std::string urlProblem(std::string_view url, bool insecure) {
    // Checks run in order, length, bytes, scheme, host, and the first failure is the message.
    if (url.size() > maxUrlLength) return "the URL is longer than 2048 bytes";
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F) return "the URL holds a space, a control character or non-ASCII text";
    }
    if (url.starts_with("http://")) {
        if (!insecure) {
            return "plain HTTP lets anyone on the network path change the list; use an https:// URL, or pass "
                   "--insecure to accept that";
        }
    } else if (!url.starts_with("https://")) {
        return "only https:// URLs (or http:// with --insecure) can be subscribed to";
    }
    if (hostOf(url).empty()) return "the URL has no host";
    return {};
}

std::optional<std::string> nameForUrl(std::string_view url) {
    std::string name;
    for (char c : hostOf(url)) {
        if (name.size() == 32) break;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (isLowerAlnum(c)) {
            name += c;
        } else if (!name.empty() && name.back() != '-') {
            name += '-';
        }
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    if (name.starts_with("www-")) name.erase(0, 4);
    // A host with no letters or digits, such as "[::]", leaves the name empty and gives nullopt.
    if (!isValidSubscriptionName(name)) return std::nullopt;
    return name;
}

SubscriptionConfig parseSubscriptionConfig(std::string_view text) {
    SubscriptionConfig out;
    std::size_t lineNumber = 0;
    forEachLine(text, [&](std::string_view line) {
        ++lineNumber;
        // Line numbers count every line, blank and comment lines included.
        if (line.empty() || line.front() == '#') return;
        auto fail = [&](std::string_view why) {
            out.errors.push_back("line " + std::to_string(lineNumber) + ": " + std::string(why));
        };
        // Fields split on single spaces, so two spaces in a row leave an empty field that fails a
        // check below; a "\r" stays in the URL and is refused as a control character.
        const auto firstSpace = line.find(' ');
        if (firstSpace == std::string_view::npos) {
            fail("expected NAME URL");
            return;
        }
        Subscription subscription;
        subscription.name = std::string(line.substr(0, firstSpace));
        std::string_view rest = line.substr(firstSpace + 1);
        if (const auto secondSpace = rest.find(' '); secondSpace != std::string_view::npos) {
            if (rest.substr(secondSpace + 1) != "insecure") {
                fail("only \"insecure\" may follow the URL");
                return;
            }
            subscription.insecure = true;
            rest = rest.substr(0, secondSpace);
        }
        subscription.url = std::string(rest);
        if (!isValidSubscriptionName(subscription.name)) {
            fail("invalid name");
            return;
        }
        if (const std::string problem = urlProblem(subscription.url, subscription.insecure);
            !problem.empty()) {
            fail(problem);
            return;
        }
        bool taken = false;
        // The first line with a name keeps it; each later one is reported and skipped.
        for (const auto& other : out.subscriptions) taken = taken || other.name == subscription.name;
        if (taken) {
            fail("the name is used twice");
            return;
        }
        out.subscriptions.push_back(std::move(subscription));
    });
    return out;
}

std::string formatSubscriptionLine(const Subscription& subscription) {
    return subscription.name + " " + subscription.url + (subscription.insecure ? " insecure" : "");
}

}  // namespace hushgate::update
