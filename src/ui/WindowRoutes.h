// A window's receivers for its route menu: the AirPlay discovery's receivers through a RouteMenu
// over the window's output context, as the movie screen's RouteList, and the prompt that asks
// for a receiver's password in the movie screen's dialog.
//
//   WindowRoutes routes(discovery, session->airplay->context, store, [&](auto request, auto answer) {
//       screen.askPassword(request.deviceName, request.refused, std::move(answer));
//   });
//   model.routes()->setRouteList(&routes);
//
// Main thread only.
#pragma once

#include "airplay/pairing/CredentialStore.h"
#include "airplay/pairing/PairingPrompt.h"
#include "airplay/playback/Passwords.h"
#include "routing/RouteMenu.h"
#include "ui/movie/RouteList.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace telvane::ui {

// Answers a receiver's password request with what was typed when the receiver was chosen, and
// asks through `ask` (the window's dialog) when nothing was typed or the receiver refused it.
class WindowPasswordPrompt final : public airplay::PasswordPrompt {
public:
    using Ask = std::function<void(const Request&, std::function<void(std::optional<std::string>)>)>;
    explicit WindowPasswordPrompt(Ask ask) : ask_(std::move(ask)) {}

    void ask(const Request& request, std::function<void(std::optional<std::string>)> answer) override;
    // The password typed in the route menu for the device; used once.
    void offer(const std::string& deviceID, std::string password) { offered_[deviceID] = std::move(password); }

private:
    Ask ask_;
    std::map<std::string, std::string> offered_;
};

// Asks for the code a TV shows while it is paired from the route menu, in the window's dialog,
// and says there why a pairing stopped.
class WindowPairingPrompt final : public pairing::PairingPrompt {
public:
    using Ask = std::function<void(const Request&, std::function<void(std::optional<std::string>)>)>;
    using Failed = std::function<void(const std::string& deviceName, const std::string& message)>;
    using Ended = std::function<void()>;
    WindowPairingPrompt(Ask ask, Failed failed, Ended ended)
        : ask_(std::move(ask)), failed_(std::move(failed)), ended_(std::move(ended))
    {
    }

    void askPin(const Request& request, std::function<void(std::optional<std::string>)> answer) override;
    void failed(const std::string& deviceName, const std::string& message) override;
    void ended(const std::string& deviceName) override;

private:
    Ask ask_;
    Failed failed_;
    Ended ended_;
};

class WindowRoutes final : public RouteList {
public:
    // `discovery` may be null (no Avahi daemon: this computer and manual receivers only);
    // `context` null or not an OutputContext: only this computer, which cannot be chosen.
    // Without `pairing` a TV that needs pairing cannot be chosen.
    WindowRoutes(std::shared_ptr<airplay::Discovery> discovery, const std::shared_ptr<RuntimeObject>& context,
        std::shared_ptr<airplay::PasswordStore> store, WindowPasswordPrompt::Ask ask,
        std::shared_ptr<WindowPairingPrompt> pairingPrompt = nullptr,
        std::function<std::unique_ptr<pairing::CredentialStore>()> pairings = nullptr);
    ~WindowRoutes() override;

    std::vector<Route> routes() const override;
    [[nodiscard]] Subscription observe(std::function<void()> observer) override;
    void choose(std::size_t index, std::optional<std::string> password) override;

    airplay::RouteMenu& menu() { return *menu_; }
    WindowPasswordPrompt& prompt() { return *prompt_; }

    // "This Computer" is a choice of its own, not only the route without a TV: `choose` runs
    // when it is chosen, before the context leaves a TV, and the entry is checked only while
    // `chosen` answers true. Call thisComputerChanged when that answer changes.
    void setThisComputer(std::function<void()> choose, std::function<bool()> chosen);
    void thisComputerChanged() { observers_.notify(); }

private:
    std::shared_ptr<WindowPasswordPrompt> prompt_;
    std::shared_ptr<WindowPairingPrompt> pairing_;
    std::unique_ptr<airplay::RouteMenu> menu_;
    ObserverList observers_;
    Subscription menuSubscription_;
    std::function<void()> chooseHere_;
    std::function<bool()> chosenHere_;
};

}  // namespace telvane::ui
