// TXT parsing, merging and classification of AirPlay receivers.
#include "airplay/discovery/Receivers.h"

#include "airplay/wire/ControlChannel.h"
#include "airplay/wire/Plist.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

namespace telvane::airplay {

namespace {

// Reads one 32-bit word. The 0x prefix is required, and removed by hand because from_chars does
// not accept it. More than eight digits, or anything left after the digits, makes the whole text
// invalid.
std::optional<std::uint32_t> hexWord(std::string_view text)
{
    if (!text.starts_with("0x") && !text.starts_with("0X"))
        return std::nullopt;
    text.remove_prefix(2);
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An absent key and a key without a value look the same to callers: both give nullopt. An empty
// value is still a value.
std::optional<std::string> txtValue(const ServiceRecord& record, const std::string& key)
{
    auto found = record.txt.find(key);
    if (found == record.txt.end() || !found->second)
        return std::nullopt;
    return *found->second;
}

// The whole value must be a number: "1" gives 1, while "1x" or an empty value gives nullopt, which
// judge takes as not stated.
std::optional<long> txtInteger(const ServiceRecord& record, const std::string& key)
{
    auto text = txtValue(record, key);
    if (!text)
        return std::nullopt;
    long value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool bit(std::uint64_t features, int number) { return (features >> number) & 1; }

// The steps that depend on features, flags and model, shared by TXT and /server-info.
void judge(DiscoveredReceiver& receiver, std::optional<long> acl, std::optional<long> act, bool passwordFlag)
{
    // Without video nothing further is judged: needsPassword and needsPairing stay false and no
    // reason is given, so takesVideo alone makes such a device unselectable.
    receiver.takesVideo = bit(receiver.features, 0) || bit(receiver.features, 49);
    if (!receiver.takesVideo)
        return;
    bool airPlay2 = bit(receiver.features, 38) || bit(receiver.features, 48);
    // Either bit is enough: flags 0x244 contain 0x200, so pairing is true, while 0x80 is not among
    // them and these flags ask for no password.
    bool pairing = (receiver.flags & (0x8 | 0x200)) != 0;
    receiver.needsPassword = passwordFlag || (receiver.flags & 0x80) != 0 || Receivers::isMarkedNeedsPassword(receiver.id);
    // The first matching reason wins, and needsPairing is set only when none does. It is not a
    // reason itself, so a device that must pair first stays selectable.
    if (receiver.model.starts_with("Mac") || Receivers::isMarkedRefusesURLs(receiver.id))
        receiver.unavailableReason = Receivers::refusesURLs;
    else if (acl == 1)
        receiver.unavailableReason = Receivers::pairingRefused;
    else if (act == 2)
        receiver.unavailableReason = Receivers::currentUserOnly;
    else if (airPlay2 || pairing || Receivers::isMarkedNeedsPairing(receiver.id))
        receiver.needsPairing = true;  // chosen, it pairs first (or plays over its stored pairing)
}

int rank(const DiscoveredReceiver& receiver)
{
    if (receiver.selectable())
        return 0;
    return receiver.takesVideo ? 1 : 2;
}

// Guards the three sets below. Their accessors return plain references and do not lock, so a
// caller must hold this mutex for as long as it uses a set.
std::mutex markedLock;
std::set<std::string>& marked()
{
    static std::set<std::string> ids;
    return ids;
}
std::set<std::string>& lockedIDs()
{
    static std::set<std::string> ids;
    return ids;
}
std::set<std::string>& pairingIDs()
{
    static std::set<std::string> ids;
    return ids;
}

}  // namespace

namespace Receivers {

std::optional<std::uint64_t> parseFeatures(std::string_view text)
{
    auto comma = text.find(',');
    // Without a comma, substr takes the whole text. For "0x1,0x2" the low word is 1 and the high
    // word 2, which gives 0x200000001. One bad half makes the whole value invalid.
    auto low = hexWord(text.substr(0, comma));
    if (!low)
        return std::nullopt;
    if (comma == std::string_view::npos)
        return *low;
    auto high = hexWord(text.substr(comma + 1));
    if (!high)
        return std::nullopt;
    // Numerically: joining the hex texts goes wrong when the low word is short.
    return static_cast<std::uint64_t>(*low) | (static_cast<std::uint64_t>(*high) << 32);
}

std::optional<DiscoveredReceiver> classify(const ServiceRecord& record)
{
    if (record.address.empty() || record.port == 0)
        return std::nullopt;
    DiscoveredReceiver receiver;
    receiver.name = record.instance;
    // The id joins records in merge and finds the run-time marks, so its case is made uniform. The
    // instance name that stands in for a missing id keeps its case.
    receiver.id = upper(txtValue(record, "deviceid").value_or(""));
    if (receiver.id.empty())
        receiver.id = record.instance;
    receiver.endpoint = {record.address, record.port};
    receiver.model = txtValue(record, "model").value_or("");
    auto featuresText = txtValue(record, "features");
    // The short key is consulted only when the long one has no value; an unreadable long one does
    // not fall back to it. Unreadable features stay 0, so the receiver counts as one without
    // video.
    if (!featuresText)
        featuresText = txtValue(record, "ft");
    if (featuresText) {
        auto features = parseFeatures(*featuresText);
        if (features)
            receiver.features = *features;
        else
            logger().notice("airplay: " + record.instance + " has unreadable features \"" + *featuresText + "\"");
    }
    auto flagsText = txtValue(record, "flags");
    if (!flagsText)
        flagsText = txtValue(record, "sf");
    if (flagsText) {
        // Both notations are accepted: "0x244" and "580" give the same flags. Text that is neither
        // gives 0.
        auto flags = hexWord(*flagsText);
        if (!flags) {
            std::uint32_t decimal = 0;
            auto [end, error] = std::from_chars(flagsText->data(), flagsText->data() + flagsText->size(), decimal);
            if (error == std::errc() && end == flagsText->data() + flagsText->size())
                flags = decimal;
        }
        receiver.flags = flags.value_or(0);
    }
    bool passwordFlag = Text::asciiLower(txtValue(record, "pw").value_or("")) == "true";
    judge(receiver, txtInteger(record, "acl"), txtInteger(record, "act"), passwordFlag);
    return receiver;
}

std::vector<DiscoveredReceiver> merge(const std::vector<ServiceRecord>& records)
{
    // Per device id, the record to use: IPv4 first, then global IPv6, link-local last.
    auto preference = [](const ServiceRecord& record) {
        if (record.protocol == 0)
            return 0;
        return record.address.find('%') == std::string::npos ? 1 : 2;
    };
    std::map<std::string, std::pair<int, DiscoveredReceiver>> byID;
    for (const auto& record : records) {
        auto receiver = classify(record);
        if (!receiver)
            continue;
        int score = preference(record);
        // Copied first, because the receiver is moved into the map below.
        std::string id = receiver->id;
        auto found = byID.find(id);
        // The lower score wins. With equal scores the host that sorts first as text wins, so the
        // chosen address does not depend on the order of the records.
        if (found == byID.end() || score < found->second.first
            || (score == found->second.first && receiver->endpoint.host < found->second.second.endpoint.host))
            byID[id] = {score, std::move(*receiver)};
    }
    std::vector<DiscoveredReceiver> merged;
    for (auto& [id, entry] : byID)
        merged.push_back(std::move(entry.second));
    // byID yields the devices in order of id, and the stable sort keeps that order for equal rank
    // and name. Discovery::refresh relies on this steady order when it compares two lists.
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return Text::asciiLower(a.name) < Text::asciiLower(b.name);
    });
    return merged;
}

DiscoveredReceiver fromServerInfo(const Endpoint& endpoint, std::string_view body)
{
    DiscoveredReceiver receiver;
    receiver.endpoint = endpoint;
    // Name and id start as the endpoint's text and are replaced only by non-empty values from the
    // body. A body that does not parse leaves features at 0, so the receiver counts as one without
    // video.
    receiver.name = endpoint.text();
    receiver.id = endpoint.text();
    if (auto plist = Plist::parse(body)) {
        // Upper-cased as in classify, so that marks set for a device found by browsing also apply
        // when it is asked directly.
        if (auto id = plist->text("deviceid"); id && !id->empty())
            receiver.id = upper(*id);
        if (auto name = plist->text("name"); name && !name->empty())
            receiver.name = *name;
        receiver.model = plist->text("model").value_or("");
        if (auto features = plist->integer("features"))
            receiver.features = static_cast<std::uint64_t>(*features);
        else if (auto text = plist->text("features"))
            receiver.features = parseFeatures(*text).value_or(0);
    }
    judge(receiver, std::nullopt, std::nullopt, false);
    return receiver;
}

// Counts from the next classification on; entries already built do not change. The id must be the
// receiver's own id field, or the lookup in judge misses it.
void markRefusesURLs(const std::string& id)
{
    std::lock_guard guard(markedLock);
    marked().insert(id);
}

bool isMarkedRefusesURLs(const std::string& id)
{
    std::lock_guard guard(markedLock);
    return marked().count(id) > 0;
}

// Leaves the device selectable: needsPassword is shown but plays no part in selectable().
void markNeedsPassword(const std::string& id)
{
    std::lock_guard guard(markedLock);
    lockedIDs().insert(id);
}

bool isMarkedNeedsPassword(const std::string& id)
{
    std::lock_guard guard(markedLock);
    return lockedIDs().count(id) > 0;
}

// A reason in judge outranks this mark: a device also marked as refusing URLs stays greyed and
// does not get needsPairing.
void markNeedsPairing(const std::string& id)
{
    std::lock_guard guard(markedLock);
    pairingIDs().insert(id);
}

bool isMarkedNeedsPairing(const std::string& id)
{
    std::lock_guard guard(markedLock);
    return pairingIDs().count(id) > 0;
}

}  // namespace Receivers

std::optional<DiscoveredReceiver> probeReceiver(const Endpoint& endpoint, double seconds, std::string& error,
    std::function<std::optional<std::string>(bool refused)> passwords)
{
    ControlChannel control(endpoint, "00000000-0000-0000-0000-000000000000");
    bool refused = false;
    if (passwords)
        control.setPasswordSource([&](bool wrong) {
            // Once true it stays true, so the message below can tell a refused password from one
            // that was not given, even if the source is asked again and gives none.
            refused = refused || wrong;
            return passwords(wrong);
        });
    auto answer = control.request("GET", "/server-info", {}, {}, seconds, seconds);
    if (!answer.response) {
        error = answer.failure;
        return std::nullopt;
    }
    // Tested before the status, so that the error speaks of the password and not of a bare status
    // number.
    if (answer.passwordGivenUp) {
        error = endpoint.text() + (refused ? " refused the AirPlay password it was given"
                                           : " asks for its AirPlay password (give it with --password-file)");
        return std::nullopt;
    }
    if (answer.response->status != 200) {
        error = endpoint.text() + " answered " + std::to_string(answer.response->status) + " to /server-info";
        return std::nullopt;
    }
    return Receivers::fromServerInfo(endpoint, answer.response->body);
}

}  // namespace telvane::airplay
