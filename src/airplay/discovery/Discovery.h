// Browses `_airplay._tcp` with the Avahi daemon and keeps the list of receivers on the network,
// one entry per device, classified and ordered (Receivers::merge).
//
//   auto discovery = Discovery::start();
//   Subscription s = discovery->observe([&] { show(discovery->receivers()); });
//
// Main thread: start, the list and its observers. Avahi's callbacks run on its own poll thread
// and post what they learn to Scheduler::main(). Without a daemon: one log line, no receivers.
#pragma once

#include "airplay/discovery/Receivers.h"
#include "support/Observable.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace telvane::airplay {

class Discovery : public std::enable_shared_from_this<Discovery> {
public:
    static std::shared_ptr<Discovery> start();
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Every reachable device, speakers included (takesVideo false).
    const std::vector<DiscoveredReceiver>& receivers() const { return receivers_; }
    // False while no Avahi daemon answers.
    bool daemonRunning() const { return daemonRunning_; }
    [[nodiscard]] Subscription observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }

    // Re-classifies after Receivers::markRefusesURLs.
    void refresh();

    struct Browser;  // the Avahi side

private:
    Discovery() = default;
    using Key = std::tuple<int, int, std::string>;  // interface, protocol, instance
    void found(const Key& key, ServiceRecord record);
    void removed(const Key& key);
    void daemon(bool running);

    std::map<Key, ServiceRecord> records_;
    std::vector<DiscoveredReceiver> receivers_;
    bool daemonRunning_ = false;
    ObserverList observers_;
    std::unique_ptr<Browser> browser_;
};

}  // namespace telvane::airplay
