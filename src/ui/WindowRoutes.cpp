// The route menu's receivers for a window, and its password prompt.
#include "ui/WindowRoutes.h"

#include "support/Scheduler.h"

namespace telvane::ui {

void WindowPasswordPrompt::ask(const Request& request, std::function<void(std::optional<std::string>)> answer)
{
    assertMainThread();
    auto offered = offered_.find(request.deviceID);
    if (offered != offered_.end()) {
        std::string password = std::move(offered->second);
        offered_.erase(offered);
        // A refused password is not offered again: the person types another.
        if (!request.refused) {
            answer(std::move(password));
            return;
        }
    }
    if (ask_)
        ask_(request, std::move(answer));
    else
        answer(std::nullopt);
}

void WindowPairingPrompt::askPin(const Request& request, std::function<void(std::optional<std::string>)> answer)
{
    assertMainThread();
    if (ask_)
        ask_(request, std::move(answer));
    else
        answer(std::nullopt);
}

void WindowPairingPrompt::failed(const std::string& deviceName, const std::string& message)
{
    assertMainThread();
    if (failed_)
        failed_(deviceName, message);
}

void WindowPairingPrompt::ended(const std::string&)
{
    assertMainThread();
    if (ended_)
        ended_();
}

WindowRoutes::WindowRoutes(std::shared_ptr<airplay::Discovery> discovery, const std::shared_ptr<RuntimeObject>& context,
    std::shared_ptr<airplay::PasswordStore> store, WindowPasswordPrompt::Ask ask,
    std::shared_ptr<WindowPairingPrompt> pairingPrompt, std::function<std::unique_ptr<pairing::CredentialStore>()> pairings)
    : prompt_(std::make_shared<WindowPasswordPrompt>(std::move(ask))), pairing_(std::move(pairingPrompt))
{
    assertMainThread();
    airplay::AirPlayDevice::Environment environment;
    environment.prompt = prompt_;
    environment.store = std::move(store);
    environment.pairingPrompt = pairing_;
    environment.openPairings = std::move(pairings);
    menu_ = std::make_unique<airplay::RouteMenu>(std::move(discovery),
        std::dynamic_pointer_cast<OutputContext>(context), std::move(environment));
    menuSubscription_ = menu_->observe([this] { observers_.notify(); });
}

void WindowRoutes::setThisComputer(std::function<void()> choose, std::function<bool()> chosen)
{
    chooseHere_ = std::move(choose);
    chosenHere_ = std::move(chosen);
    observers_.notify();
}

WindowRoutes::~WindowRoutes() = default;

std::vector<RouteList::Route> WindowRoutes::routes() const
{
    std::vector<Route> routes;
    for (const auto& entry : menu_->entries()) {
        Route route;
        route.name = entry.title;
        route.kind = !entry.device ? Route::Kind::thisComputer
            : entry.device->receiver().takesVideo ? Route::Kind::video : Route::Kind::audio;
        route.enabled = entry.enabled;
        route.reason = entry.reason.value_or("");
        // Choosing a TV that needs pairing asks for the code it shows; without a way to ask, the
        // entry says how to pair it instead of being a choice that does nothing. While its stored
        // pairing is still being looked up it can be chosen: the menu routes it once the answer is in.
        if (entry.pairing == pairing::PairingState::needed && !pairing_ && !entry.lookingUp) {
            route.enabled = false;
            route.reason = "Needs pairing: telvane pair \"" + entry.title + "\"";
        } else if (entry.pairingNow) {
            route.reason = "Pairing…";
        } else if (entry.pairing == pairing::PairingState::needed && !entry.lookingUp) {
            route.reason = "Needs pairing";
        }
        route.needsPassword = entry.locked;
        // Before any choice nothing is checked: this computer is then only where the movie waits.
        route.checked = entry.selected && (entry.device || !chosenHere_ || chosenHere_());
        routes.push_back(std::move(route));
    }
    return routes;
}

Subscription WindowRoutes::observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }

void WindowRoutes::choose(std::size_t index, std::optional<std::string> password)
{
    assertMainThread();
    const auto& entries = menu_->entries();
    if (index >= entries.size() || !entries[index].enabled)
        return;
    if (password && entries[index].locked && entries[index].device)
        prompt_->offer(entries[index].device->receiver().id, std::move(*password));
    if (!entries[index].device && chooseHere_)
        chooseHere_();
    menu_->choose(index);
}

}  // namespace telvane::ui
