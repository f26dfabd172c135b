/*
 * Downloads one list with libcurl, sending the stored validators so an unchanged list comes back
 * as 304 without a body. download configures the transfer and points the header, data and progress
 * callbacks at one Transfer, which collects the body and the latest response's headers; afterwards
 * the libcurl code and HTTP status are mapped to one outcome and a one-line error.
 */
#include "HttpDownload.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace hushgate::update {

namespace {

struct Transfer {
    const DownloadLimits* limits = nullptr;
    const DownloadProgress* onBytes = nullptr;
    std::string body;
    std::string etag;
    std::string lastModified;
    std::string contentType;
    bool overCap = false;
};

// Header lines arrive with their "\r\n", which are dropped along with spaces and tabs around the
// value.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A validator is sent back as a header: only printable ASCII of a sane length is kept.
std::string validator(std::string_view value) {
    // A value over 512 bytes or holding any control or non-ASCII byte is dropped whole, leaving
    // the validator empty.
    if (value.size() > 512) return {};
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return {};
    }
    return std::string(value);
}

// Called once per header line, status lines included; returning anything but the byte count given
// makes libcurl abort.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {  // a new response (after a redirect): forget the last one's headers
        transfer.etag.clear();
        transfer.lastModified.clear();
        transfer.contentType.clear();
    } else if (startsWithNoCase(line, "etag:")) {
        // 5, 14 and 13 are the lengths of the prefixes matched, so each substr starts right after
        // the colon.
        transfer.etag = validator(trimmed(line.substr(5)));
    } else if (startsWithNoCase(line, "last-modified:")) {
        transfer.lastModified = validator(trimmed(line.substr(14)));
    } else if (startsWithNoCase(line, "content-type:")) {
        transfer.contentType = std::string(trimmed(line.substr(13)));
    }
    return size * count;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Counted after decompression, so a small compressed body cannot unpack past the cap.
    if (transfer.body.size() + bytes > transfer.limits->maxBytes) {
        transfer.overCap = true;
        // libcurl reports this as a write error; overCap lets download tell the cap apart from
        // other failures.
        return 0;  // aborts the transfer
    }
    transfer.body.append(data, bytes);
    return bytes;
}

int onProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    (void)received;
    // An empty DownloadProgress is skipped; expected is libcurl's announced total, zero or
    // negative when unknown, passed on as 0.
    if (*transfer.onBytes) {
        (*transfer.onBytes)(transfer.body.size(), static_cast<std::uint64_t>(expected > 0 ? expected : 0));
    }
    return 0;
}

void initializeOnce() {
    static std::once_flag once;
    // curl_global_init must run before other libcurl calls and is not thread-safe, so call_once
    // runs it once even when downloads start from several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string sizeText(std::uint64_t bytes) {
    // Whole MiB, rounded down: the default cap of 128 << 20 bytes reads "128 MiB".
    return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

DownloadResult download(const DownloadRequest& request, const DownloadLimits& limits,
                        const DownloadProgress& onBytes) {
    initializeOnce();
    DownloadResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.error = "cannot start an HTTP transfer";
        return result;
    }
    Transfer transfer;
    transfer.limits = &limits;
    transfer.onBytes = &onBytes;
    // libcurl writes its message for a failed transfer here; the buffer must outlive
    // curl_easy_perform.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    struct curl_slist* headers = nullptr;
    if (!request.etag.empty())
        headers = curl_slist_append(headers, ("If-None-Match: " + request.etag).c_str());
    if (!request.lastModified.empty())
        headers = curl_slist_append(headers, ("If-Modified-Since: " + request.lastModified).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

    // The same set limits the first URL and every redirect, so an https URL cannot be redirected
    // to plain http unless insecure is set.
    const char* protocols = request.insecure ? "http,https" : "https";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl can decode
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
    // Refuses early when the server announces a larger Content-Length; onData enforces the cap on
    // the bytes that actually arrive.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    // libcurl then raises no signals for its timeouts, which a threaded caller needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "hushgate-update/1.0");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // Validators and content type are passed on whatever the outcome.
    result.etag = std::move(transfer.etag);
    result.lastModified = std::move(transfer.lastModified);
    result.contentType = std::move(transfer.contentType);

    // Checked first because an abort from onData surfaces as a write error, which the generic
    // branch below would report less plainly.
    if (transfer.overCap || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = "the list is larger than the cap of " + sizeText(limits.maxBytes);
        return result;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        result.error =
            "timed out (" + std::string(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code)) + ")";
        return result;
    }
    if (code == CURLE_PARTIAL_FILE) {
        result.error = "the download was cut off before its end";
        return result;
    }
    // A redirect to a scheme outside the allowed protocols fails as unsupported protocol while the
    // recorded status is still the 3xx one.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && result.httpStatus >= 300 && result.httpStatus < 400) {
        result.error = "redirected to a URL that is not HTTPS";
        return result;
    }
    if (code != CURLE_OK) {
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return result;
    }
    // 304 answers the If-None-Match or If-Modified-Since sent above and carries no body.
    if (result.httpStatus == 304) {
        result.outcome = DownloadResult::Outcome::notModified;
        return result;
    }
    // Any other status, including 2xx ones other than 200, is a failure and its body is dropped.
    if (result.httpStatus != 200) {
        result.error = "the server answered HTTP " + std::to_string(result.httpStatus);
        return result;
    }
    result.body = std::move(transfer.body);
    result.outcome = DownloadResult::Outcome::fetched;
    return result;
}

}  // namespace hushgate::update
