// Reading the release feed's JSON into a checked release.
#include "support/UpdateFeed.h"

#include "support/VersionNumber.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace telvane::UpdateFeed {

namespace {

const std::string& text(const nlohmann::json& feed, const char* field)
{
    auto found = feed.find(field);
    if (found == feed.end() || !found->is_string())
        throw Error(std::string("The update feed has no \"") + field + "\" text.");
    return found->get_ref<const std::string&>();
}

// What of the feed's own text goes into a message: short, so a bad feed cannot fill the dialog.
std::string shortQuote(const std::string& value)
{
    constexpr std::size_t shown = 40;
    if (value.size() <= shown)
        return "\"" + value + "\"";
    std::size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return "\"" + value.substr(0, cut) + "…\"";
}

bool isDate(const std::string& value)
{
    if (value.size() != 10 || value[4] != '-' || value[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (value[i] < '0' || value[i] > '9')
            return false;
    int month = std::stoi(value.substr(5, 2)), day = std::stoi(value.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

Release parse(std::string_view body)
{
    nlohmann::json feed = nlohmann::json::parse(body, nullptr, false);
    if (feed.is_discarded())
        throw Error("The update feed is not valid JSON.");
    if (!feed.is_object())
        throw Error("The update feed is not a JSON object.");
    Release release{text(feed, "version"), text(feed, "date"), text(feed, "notes"), text(feed, "url")};
    if (!VersionNumber::isValid(release.version))
        throw Error("The update feed's version " + shortQuote(release.version) + " is not a version number.");
    if (!isDate(release.date))
        throw Error("The update feed's date " + shortQuote(release.date) + " is not a date (YYYY-MM-DD).");
    // The page is opened in the browser: only a web page, never a file or a script.
    bool plain = std::none_of(release.url.begin(), release.url.end(),
        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
    if (release.url.rfind("https://", 0) != 0 || release.url.size() == 8 || !plain)
        throw Error("The update feed's release page is not an https address.");
    return release;
}

}  // namespace telvane::UpdateFeed
