// `telvane devices [--wait SECONDS] [--json]`: browses for AirPlay receivers for a few seconds
// and lists them: name, host:port, model, whether it takes video, password and pairing.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "app/commands/DeviceList.h"
#include "airplay/discovery/Discovery.h"
#include "airplay/pairing/CredentialStore.h"
#include "support/Diagnostics.h"

#include <charconv>
#include <cstdio>
#include <set>

namespace telvane::app {

namespace {

Task<int> browse(double seconds, bool json)
{
    auto discovery = airplay::Discovery::start();
    co_await sleepFor(seconds);
    const auto receivers = discovery->receivers();
    // Which of them hold a stored pairing (the keyring answers on D-Bus: off the main thread).
    std::vector<std::string> wanting;
    for (const auto& receiver : receivers)
        if (receiver.needsPairing || pairing::PairingNeed::from(receiver.features, receiver.flags).supported)
            wanting.push_back(receiver.id);
    auto lookUp = [wanting] {
        std::set<std::string> paired;
        if (wanting.empty())
            return paired;
        auto store = pairing::CredentialStore::open();
        // One unreadable pairing does not hide the others.
        for (const auto& id : wanting) {
            try {
                if (auto stored = store->load(id); stored && stored->complete())
                    paired.insert(id);
            } catch (const std::exception& e) {
                logger().error(std::string("devices: cannot read the stored pairing of ") + id + ": " + e.what());
            }
        }
        return paired;
    };
    const std::set<std::string> paired = co_await background(lookUp);
    auto stored = [&paired](const std::string& id) { return paired.count(id) > 0; };
    if (json) {
        printJson(deviceListJson(receivers, stored));
        co_return exitOk;
    }
    if (receivers.empty())
        printText(discovery->daemonRunning() ? "no AirPlay receivers found\n"
                                             : "no AirPlay receivers found (no Avahi daemon is running)\n");
    for (const auto& receiver : receivers)
        printText(deviceLine(receiver, stored(receiver.id)) + "\n");
    co_return exitOk;
}

}  // namespace

int runDevicesCommand(const Invocation& invocation)
{
    double seconds = 3;
    if (auto text = invocation.value("--wait")) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
        // from_chars also accepts "nan" and "inf": the negated comparison rejects the first and
        // the upper limit the second. The end check refuses trailing text such as "5s".
        if (error != std::errc() || end != text->data() + text->size() || !(seconds >= 0) || seconds > 3600) {
            std::fprintf(stderr, "telvane: --wait needs a number of seconds, not %s\n", text->c_str());
            return exitUsage;
        }
    }
    bool json = invocation.has("--json");
    // The values are captured by copy and passed by value into the coroutine, so the task does not
    // depend on this function's locals.
    return runHeadless([seconds, json] { return browse(seconds, json); });
}

}  // namespace telvane::app
