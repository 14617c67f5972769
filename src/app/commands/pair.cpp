// `telvane pair DEVICE [--pin-file F] [--method hap|legacy]`: pairs with an Apple TV once, with
// the PIN it shows, and keeps the pairing for later plays. DEVICE is a name the network
// announces (any case), or HOST[:PORT] (7000 when left out).
#include "app/Commands.h"
#include "app/Headless.h"
#include "airplay/discovery/Discovery.h"
#include "airplay/discovery/Receivers.h"
#include "routing/RouteMenu.h"

#include "airplay/pairing/Pairing.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <arpa/inet.h>
#include <unistd.h>

namespace telvane::app {

using namespace telvane::pairing;

namespace {

// Pairs with one receiver and stores the resulting credentials. The argument is split into host
// and port, then matched by browsing unless it is a numeric address; without a match, the host
// itself is probed. Either way the endpoint ends up with the device id, and the features that help
// choose the pairing method. Then an attempt is started, the PIN is read and the attempt is
// finished against the credential store, with a limited number of retries for a wrong PIN.
std::optional<Endpoint> parseDevice(const std::string& text)
{
    Endpoint endpoint;
    std::string host = text, port;
    // Brackets separate an IPv6 address from its port: "[H]:7000" has its close at 2, so the host
    // is "H" and the port text begins at 4. Anything but a colon after the bracket is refused.
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return std::nullopt;
            port = text.substr(close + 2);
        }
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        // Reached only with exactly one colon, so "tv.local:7001" splits while a bare IPv6
        // address, which has several, stays whole as the host.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    endpoint.host = host;
    // No port, or nothing after the colon, keeps the endpoint's default.
    if (!port.empty()) {
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), endpoint.port);
        // The whole text must be a number from 1 to 65535. A name such as "Den: TV" fails here,
        // and the caller can still look it up as a name.
        if (error != std::errc() || end != port.data() + port.size() || endpoint.port <= 0 || endpoint.port > 65535)
            return std::nullopt;
    }
    return endpoint;
}

// A numeric IPv4 or IPv6 address needs no browsing.
bool isAddress(const std::string& host)
{
    // Sized for IPv6, the larger of the two results; only the return value is used.
    unsigned char buffer[sizeof(in6_addr)];
    // inet_pton does not accept a zone such as "%eth0", so it is cut off first. Without a "%" the
    // whole text is kept.
    std::string bare = host.substr(0, host.find('%'));
    return inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

// Whether text not found as a name can still be tried as a host name ("appletv.local").
bool isHostName(const std::string& host)
{
    // Tested first because the colons of an IPv6 address would fail the character check below.
    if (isAddress(host))
        return true;
    // A space rules a text out, so "Living Room" is only ever a receiver's name.
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    return !host.empty();
}

// Browses for up to `seconds` until a receiver of that name (or id) shows up.
Task<int> browseFor(std::string text, double seconds, std::shared_ptr<std::optional<airplay::DiscoveredReceiver>> found)
{
    auto discovery = airplay::Discovery::start();
    // The sleep comes before each look, which gives discovery time to hear answers. At 3 seconds
    // this makes about thirty looks and stops at the first match. The result is exitOk even when
    // nothing matched, so the caller must check `found`.
    for (double waited = 0; waited < seconds && !*found; waited += 0.1) {
        co_await sleepFor(0.1);
        *found = airplay::findReceiver(discovery->receivers(), text);
    }
    co_return exitOk;
}

// Takes one line from the file or, after a prompt, from standard input, and passes it through
// normalizePin. An empty result means that the caller has to give up; the prompt and messages go
// to standard error, apart from the final result on standard output.
std::optional<std::string> readPin(const std::optional<std::string>& pinFile)
{
    std::string line;
    if (pinFile) {
        std::ifstream in(*pinFile);
        if (!in || !std::getline(in, line)) {
            std::fprintf(stderr, "telvane: cannot read the PIN from %s\n", pinFile->c_str());
            return std::nullopt;
        }
    } else {
        std::fprintf(stderr, "Enter the PIN that the TV shows: ");
        std::fflush(stderr);
        if (!std::getline(std::cin, line))
            return std::nullopt;
    }
    auto pin = normalizePin(line);
    if (!pin)
        std::fprintf(stderr, "telvane: the PIN is four digits\n");
    return pin;
}

}  // namespace

int runPairCommand(const Invocation& invocation)
{
    const std::string& device = invocation.arguments.front();
    auto endpoint = parseDevice(device);
    auto methodText = invocation.value("--method");
    if (methodText && *methodText != "hap" && *methodText != "legacy") {
        std::fprintf(stderr, "telvane: --method is hap or legacy\n");
        return exitUsage;
    }
    // An unparsable text may still be a name, so only one that starts with a bracket, or has an
    // address before its last colon, is a usage error. An address with port 99999 ends here.
    if (!endpoint && (device.starts_with("[") || isAddress(device.substr(0, device.rfind(':'))))) {
        std::fprintf(stderr, "telvane: DEVICE is a name, HOST or HOST:PORT, not \"%s\"\n", device.c_str());
        return exitUsage;
    }
    // A name is looked up on the network; an address is asked who it is.
    auto named = std::make_shared<std::optional<airplay::DiscoveredReceiver>>();
    // A text that parsed as a host is browsed for too, because a plain name like "Den" also parses
    // as one. The full argument is searched for, port included.
    if (!endpoint || !isAddress(endpoint->host)) {
        int browsed = runHeadless([device, named] { return browseFor(device, 3, named); });
        if (browsed != exitOk)
            return browsed;
    }
    std::uint64_t features = 0;
    std::uint32_t flags = 0;
    if (*named) {
        const auto& receiver = **named;
        // The announced host and port replace what was parsed from the argument.
        endpoint = Endpoint{receiver.endpoint.host, receiver.endpoint.port, receiver.id, receiver.name};
        features = receiver.features;
        flags = receiver.flags;
        logger().notice("pair: " + device + " is " + receiver.id + " at " + receiver.endpoint.text());
    } else if (!endpoint || !isHostName(endpoint->host)) {
        // Stops a name that was not found, such as one with spaces, from being tried as a host.
        std::fprintf(stderr, "telvane: no AirPlay receiver named \"%s\" was found on the network (DEVICE is its name, "
                             "HOST or HOST:PORT)\n", device.c_str());
        return exitFailure;
    } else {
        // Asked as `telvane play --to HOST:PORT` asks, so that both find the pairing under the
        // same key: the receiver's deviceid.
        std::string host = endpoint->host.find(':') != std::string::npos ? "[" + endpoint->host + "]" : endpoint->host;
        std::string text = host + ":" + std::to_string(endpoint->port);
        auto address = airplay::parseEndpoint(text);
        // Stays as the reason when parseEndpoint gives nothing, since the probe is then not
        // called.
        std::string why = "cannot find the host";
        auto probed = address ? airplay::probeReceiver(*address, 10, why) : std::nullopt;
        if (!probed) {
            logger().notice("pair: GET /server-info on " + text + " failed: " + why);
            std::fprintf(stderr, "telvane: cannot ask %s who it is: %s\n", text.c_str(), why.c_str());
            logger().flush();
            return exitFailure;
        }
        logger().notice("pair: " + text + " is " + probed->id + " (model " + probed->model + ", features " +
                        std::to_string(probed->features) + ")");
        endpoint->deviceId = probed->id;
        // A name equal to the endpoint's own text says nothing new, so the model is used instead,
        // or the host when the model is empty.
        endpoint->name = probed->name != probed->endpoint.text() ? probed->name
            : probed->model.empty()                              ? endpoint->host
                                                                 : probed->model;
        features = probed->features;
    }
    // An explicit --method wins over what the features and flags suggest.
    PairingMethod method = methodText ? (*methodText == "hap" ? PairingMethod::hap : PairingMethod::legacy)
                                      : PairingNeed::from(features, flags).method;
    logger().notice(std::string("pair: ") + methodName(method) + " pairing with " + endpoint->deviceId);

    auto store = CredentialStore::open();
    auto pinFile = invocation.value("--pin-file");
    // On a terminal a mistyped PIN gets two more tries, each with a fresh PIN on the TV.
    int tries = pinFile ? 1 : 3;
    for (int attempt = 1;; ++attempt) {
        try {
            // Started before the PIN is asked for and again on each pass, since the PIN belongs to
            // this attempt.
            auto pairing = PairingAttempt::start(*endpoint, method);
            auto pin = readPin(pinFile);
            // Unreadable or malformed input ends the command at once; only a PIN that the receiver
            // rejects leads to another pass.
            if (!pin)
                return exitFailure;
            Credentials credentials = pairing->finish(*pin, *store);
            for (const auto& notice : store->takeNotices())
                std::fprintf(stderr, "telvane: %s\n", notice.c_str());
            std::printf("Paired with %s (%s). The pairing is kept in %s.\n", Text::printable(endpoint->name).c_str(),
                Text::printable(credentials.deviceId).c_str(), store->where().c_str());
            logger().flush();
            return exitOk;
        } catch (const PairingError& e) {
            logger().error(std::string("pair: ") + PairingError::kindName(e.kind()) + ": " + e.what());
            std::fprintf(stderr, "telvane: %s\n", Text::printable(e.userMessage()).c_str());
            // With three tries, a wrong PIN on passes 1 and 2 loops again and on pass 3 fails.
            // Other pairing errors fail on the first pass, as does a wrong PIN from a file.
            if (e.kind() != PairingError::Kind::wrongPin || attempt >= tries) {
                logger().flush();
                return exitFailure;
            }
        }
    }
}

}  // namespace telvane::app
