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

WindowRoutes::WindowRoutes(std::shared_ptr<airplay::Discovery> discovery, const std::shared_ptr<RuntimeObject>& context,
    std::shared_ptr<airplay::PasswordStore> store, WindowPasswordPrompt::Ask ask)
    : prompt_(std::make_shared<WindowPasswordPrompt>(std::move(ask)))
{
    assertMainThread();
    airplay::AirPlayDevice::Environment environment;
    environment.prompt = prompt_;
    environment.store = std::move(store);
    menu_ = std::make_unique<airplay::RouteMenu>(std::move(discovery),
        std::dynamic_pointer_cast<OutputContext>(context), std::move(environment));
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
        // Pairing asks for the PIN the TV shows, which a window cannot ask for yet: rather than a
        // choice that does nothing, the entry says how to pair it. While its stored pairing is
        // still being looked up it can be chosen: the menu routes it once the answer is in.
        if (entry.pairing == pairing::PairingState::needed && !entry.lookingUp) {
            route.enabled = false;
            route.reason = "Needs pairing: telvane pair \"" + entry.title + "\"";
        }
        route.needsPassword = entry.locked;
        route.checked = entry.selected;
        routes.push_back(std::move(route));
    }
    return routes;
}

Subscription WindowRoutes::observe(std::function<void()> observer) { return menu_->observe(std::move(observer)); }

void WindowRoutes::choose(std::size_t index, std::optional<std::string> password)
{
    assertMainThread();
    const auto& entries = menu_->entries();
    if (index >= entries.size() || !entries[index].enabled)
        return;
    if (password && entries[index].locked && entries[index].device)
        prompt_->offer(entries[index].device->receiver().id, std::move(*password));
    menu_->choose(index);
}

}  // namespace telvane::ui
