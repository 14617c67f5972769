// The update feed's download on libcurl. Redirects are followed here, one request at a time,
// so that every address is checked before anything is sent to it.
#include "support/Fetch.h"

#include "support/Task.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace telvane::Fetch {

namespace {

// Only the scheme and the host decide whether an address may be used; port and path play no part.
struct Address {
    std::string scheme;
    std::string host;
};

// Reads the address with libcurl's own URL parser, so the check and the transfer agree on what the
// host is. Absent when the text does not parse, including when it has no scheme.
std::optional<Address> parse(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || !text)
            return std::nullopt;
        // curl_url_get hands over an allocated string, so it is copied and then released with
        // curl_free.
        std::string copy(text);
        curl_free(text);
        return copy;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!scheme || !host)
        return std::nullopt;
    return Address{*scheme, *host};
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8, written as a dotted quad (curl has normalised other forms by now).
    if (host.rfind("127.", 0) != 0)
        return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

bool allowed(const Address& address, bool plainLoopback)
{
    if (address.scheme == "https")
        return true;
    return plainLoopback && address.scheme == "http" && isLoopbackHost(address.host);
}

std::string sizeText(std::size_t bytes)
{
    constexpr std::size_t megabyte = 1024 * 1024;
    // Whole megabytes only: 1048576 gives "1 MB", but 1500000 stays "1500000 bytes" rather than
    // being rounded.
    if (bytes >= megabyte && bytes % megabyte == 0)
        return std::to_string(bytes / megabyte) + " MB";
    return std::to_string(bytes) + " bytes";
}

struct Transfer {
    std::string body;
    std::size_t maximumBytes = 0;
    bool tooLarge = false;
    std::stop_token stop;
};

// libcurl calls this for each piece of the body. The size is tested before appending, so `body`
// never grows past maximumBytes, even when the server announced no length.
std::size_t write(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->maximumBytes) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A nonzero result makes libcurl abort the transfer, which is how a stop request ends a running
// download.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

void initialiseOnce()
{
    // Fetches may start on several threads at once; the flag makes the global set-up run once, and
    // the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool isLoopbackAddress(const std::string& url)
{
    auto address = parse(url);
    // Looks at the host alone, so an https address on localhost is also true here.
    return address && isLoopbackHost(address->host);
}

bool isAllowedAddress(const std::string& url)
{
    auto address = parse(url);
    return address && allowed(*address, true);
}

std::string get(const std::string& url, const Limits& limits, std::stop_token stop)
{
    initialiseOnce();
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole chain: with a 15 second limit, a first hop that takes 4 leaves 11
    // for the rest.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.timeout));
    auto first = parse(url);
    if (!first || !allowed(*first, true))
        throw Error("The update feed address is not an https address.");
    // Plain http is only for a feed on this computer, and a redirect never downgrades to it.
    const bool plainLoopback = first->scheme == "http";

    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Must be caught here, because libcurl takes a timeout of 0 to mean no limit.
        if (remaining <= 0)
            throw Error("The update server did not answer in time.");

        // Each hop gets a new handle and a new Transfer, so no options or body bytes carry over
        // from a redirect answer.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
        if (!handle)
            throw Error("The update check could not start a download.");
        CURL* curl = handle.get();
        Transfer transfer;
        transfer.maximumBytes = limits.maximumBytes;
        transfer.stop = stop;
        char message[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // With this on, libcurl would contact the next address before allowed() had seen it.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 requires the certificate to name the host we asked for, not just to be validly signed.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
        // Refuses early when the server announces too large a size; write() covers the other
        // cases.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maximumBytes));
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Telvane update check");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
        if (plainLoopback)
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // a proxy could not reach our loopback

        CURLcode code = curl_easy_perform(curl);
        // Checked before the result code, since an aborted transfer would otherwise be reported as
        // an unreachable server.
        if (stop.stop_requested())
            throw CancellationError();
        // A refusal by write() arrives as a general write error, so the flag has to be read before
        // the switch.
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            throw Error("The update feed is larger than " + sizeText(limits.maximumBytes) + ".");
        switch (code) {
        case CURLE_OK:
            break;
        case CURLE_OPERATION_TIMEDOUT:
            throw Error("The update server did not answer in time.");
        case CURLE_PEER_FAILED_VERIFICATION:
            throw Error("The update server's certificate could not be verified.");
        case CURLE_COULDNT_RESOLVE_HOST:
            throw Error("The update server could not be found. Check the network connection.");
        case CURLE_SSL_CONNECT_ERROR:
            throw Error("A secure connection to the update server could not be made.");
        default:
            throw Error(std::string("The update server could not be reached: ") +
                (*message ? message : curl_easy_strerror(code)) + ".");
        }

        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            // libcurl gives the target as an absolute address, also for a relative Location. The
            // string belongs to the handle, so it is copied into `current` before the handle goes.
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            if (!location)
                throw Error("The update server answered with HTTP status " + std::to_string(status) + ".");
            auto next = parse(location);
            // Judged by how the fetch began: a start on https refuses every http target, while a
            // start on http loopback may still move to https.
            if (!next || !allowed(*next, plainLoopback))
                throw Error("The update server redirected to an address that is not https.");
            // With a maximum of 5, five redirects are followed and the sixth throws, so at most
            // six requests are sent.
            if (redirects >= limits.maximumRedirects)
                throw Error("The update server redirected too many times.");
            current = location;
            continue;
        }
        if (status != 200)
            throw Error("The update server answered with HTTP status " + std::to_string(status) + ".");
        return std::move(transfer.body);
    }
}

}  // namespace telvane::Fetch
