// `telvane devices [--wait SECONDS] [--json]`: browses for AirPlay receivers for a few seconds
// and lists them: name, host:port, model, whether it takes video, password and pairing.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "platform/airplay/Discovery.h"

#include <charconv>
#include <cstdio>

namespace telvane::app {

namespace {

Task<int> browse(double seconds, bool json)
{
    auto discovery = airplay::Discovery::start();
    co_await sleepFor(seconds);
    const auto& receivers = discovery->receivers();
    if (json) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& receiver : receivers)
            list.push_back({{"name", receiver.name}, {"id", receiver.id}, {"host", receiver.endpoint.host},
                {"port", receiver.endpoint.port}, {"model", receiver.model}, {"video", receiver.takesVideo},
                {"password", receiver.needsPassword}, {"pairing", receiver.needsPairing}});
        printJson(list);
        co_return exitOk;
    }
    if (receivers.empty())
        printText(discovery->daemonRunning() ? "no AirPlay receivers found\n"
                                             : "no AirPlay receivers found (no Avahi daemon is running)\n");
    for (const auto& receiver : receivers) {
        std::string line = receiver.name + "  " + receiver.endpoint.text() + "  "
            + (receiver.model.empty() ? "?" : receiver.model) + "  " + (receiver.takesVideo ? "video" : "no video");
        if (receiver.needsPassword)
            line += "  password";
        if (receiver.needsPairing)
            line += "  pairing";
        if (receiver.unavailableReason)
            line += "  (" + *receiver.unavailableReason + ")";
        printText(line + "\n");
    }
    co_return exitOk;
}

}  // namespace

int runDevicesCommand(const Invocation& invocation)
{
    double seconds = 3;
    if (auto text = invocation.value("--wait")) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
        if (error != std::errc() || end != text->data() + text->size() || !(seconds >= 0) || seconds > 3600) {
            std::fprintf(stderr, "telvane: --wait needs a number of seconds, not %s\n", text->c_str());
            return exitUsage;
        }
    }
    bool json = invocation.has("--json");
    return runHeadless([seconds, json] { return browse(seconds, json); });
}

}  // namespace telvane::app
