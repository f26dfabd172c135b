#pragma once
// One HTTP(S) download of a list with libcurl: conditional, compressed, bounded in size and time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace hushgate::update {

struct DownloadLimits {
    // 128 MiB of list text after decompression: a list of a million names in hosts format with long
    // names and comments is about 60 MiB.
    std::uint64_t maxBytes = std::uint64_t{128} << 20;
    std::chrono::milliseconds total = std::chrono::minutes(10);
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    // Below lowSpeedBytes a second for lowSpeedTime, the transfer is given up.
    long lowSpeedBytes = 1024;
    std::chrono::seconds lowSpeedTime = std::chrono::seconds(60);
    long maxRedirects = 5;
};

struct DownloadRequest {
    std::string url;
    bool insecure = false;  // plain HTTP allowed, for the URL and its redirects
    // Validators of the copy in force; empty when there is none.
    std::string etag;
    std::string lastModified;
};

struct DownloadResult {
    enum class Outcome { fetched, notModified, failed };
    Outcome outcome = Outcome::failed;
    long httpStatus = 0;
    std::string body;
    std::string etag;
    std::string lastModified;
    std::string contentType;
    std::string error;  // one line, when failed
};

// `onBytes(received, expected)`, where expected is 0 when unknown, is called as data arrives.
using DownloadProgress = std::function<void(std::uint64_t, std::uint64_t)>;

DownloadResult download(const DownloadRequest& request, const DownloadLimits& limits,
                        const DownloadProgress& onBytes = {});

}  // namespace hushgate::update
