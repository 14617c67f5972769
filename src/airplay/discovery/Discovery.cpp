// Avahi browsing with resolvers kept open (they report TXT changes), on Avahi's threaded poll.
#include "airplay/discovery/Discovery.h"

#include "support/Diagnostics.h"
#include "support/Scheduler.h"
#include "support/Text.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

namespace telvane::airplay {

// Lives on Avahi's thread: every callback runs there with the poll's lock held.
struct Discovery::Browser {
    AvahiThreadedPoll* poll = nullptr;
    // Also set by onClient, because avahi_client_new can run that callback before it returns, when
    // start() has not stored the client yet.
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    std::map<Key, AvahiServiceResolver*> resolvers;
    std::shared_ptr<Mailbox> mailbox;
    // Weak, so that a queued message neither keeps the Discovery alive nor touches one that is
    // gone.
    std::weak_ptr<Discovery> owner;
    // Limits the no-daemon notice to one per outage: set when it is logged, cleared once the
    // client runs again.
    bool saidNoDaemon = false;

    // Carries a change from Avahi's side to the thread of the list. The function runs later, so it
    // must capture its data by value: the pointers a callback gets from Avahi are valid only
    // during that callback.
    void post(std::function<void(Discovery&)> fn)
    {
        mailbox->post([weak = owner, fn = std::move(fn)] {
            if (auto discovery = weak.lock())
                fn(*discovery);
        });
    }

    // Frees the resolvers and the browser but keeps the client. Emptying the map and nulling the
    // pointer matter: onClient makes a new browser only when it is null, and the destructor calls
    // this again after an outage.
    void dropAll()
    {
        for (auto& [key, resolver] : resolvers)
            avahi_service_resolver_free(resolver);
        resolvers.clear();
        if (browser)
            avahi_service_browser_free(browser);
        browser = nullptr;
    }

    static void onClient(AvahiClient* client, AvahiClientState state, void* data)
    {
        auto* self = static_cast<Browser*>(data);
        self->client = client;
        if (state == AVAHI_CLIENT_S_RUNNING) {
            // The running state can be reported again while a browser exists; a second one would
            // take over the pointer and dropAll would lose hold of the first.
            if (!self->browser) {
                self->browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, "_airplay._tcp",
                    nullptr, AvahiLookupFlags(0), onBrowse, self);
                if (!self->browser)
                    logger().error(std::string("airplay: cannot browse for receivers: ")
                        + avahi_strerror(avahi_client_errno(client)));
            }
            self->saidNoDaemon = false;
            self->post([](Discovery& discovery) { discovery.daemon(true); });
        } else if (state == AVAHI_CLIENT_CONNECTING || state == AVAHI_CLIENT_FAILURE) {
            // The daemon is missing or went away; with NO_FAIL the client waits for it to come back.
            self->dropAll();
            if (!self->saidNoDaemon) {
                self->saidNoDaemon = true;
                logger().notice("airplay: no Avahi daemon; receivers are not discovered (HOST:PORT still works)");
            }
            self->post([](Discovery& discovery) { discovery.daemon(false); });
        }
    }

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
        AvahiBrowserEvent event, const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
        void* data)
    {
        auto* self = static_cast<Browser*>(data);
        if (!name)
            return;
        // A device seen on two interfaces, or over IPv4 and IPv6, gets separate keys and records
        // here; Receivers::merge joins them later by device id.
        Key key{interface, protocol, name};
        if (event == AVAHI_BROWSER_NEW) {
            if (self->resolvers.count(key))
                return;
            auto* resolver = avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), onResolve, self);
            if (resolver)
                self->resolvers[key] = resolver;
        } else if (event == AVAHI_BROWSER_REMOVE) {
            // Freeing the resolver stops its answers, so it cannot post found() after the removal
            // posted below.
            if (auto found = self->resolvers.find(key); found != self->resolvers.end()) {
                avahi_service_resolver_free(found->second);
                self->resolvers.erase(found);
            }
            self->post([key](Discovery& discovery) { discovery.removed(key); });
        } else if (event == AVAHI_BROWSER_FAILURE) {
            logger().error(std::string("airplay: browsing failed: ")
                + avahi_strerror(avahi_client_errno(self->client)));
        }
    }

    static void onResolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
        AvahiResolverEvent event, const char* name, const char*, const char*, const char*, const AvahiAddress* address,
        uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data)
    {
        auto* self = static_cast<Browser*>(data);
        if (event != AVAHI_RESOLVER_FOUND || !name || !address)
            return;  // a failed resolve keeps its resolver: a later answer may still come
        ServiceRecord record;
        record.interfaceIndex = interface;
        // Taken from the resolved address, not from the browse protocol: the resolver is opened
        // for either family, so the two can differ. The key keeps the browse protocol, which is
        // what a removal reports.
        record.protocol = address->proto == AVAHI_PROTO_INET6 ? 1 : 0;
        record.instance = name;
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        record.address = text;
        // A link-local address needs its interface to be reachable, so the interface name is
        // appended. Receivers::merge recognises such addresses by the percent sign.
        if (address->proto == AVAHI_PROTO_INET6 && record.address.starts_with("fe80")) {
            char scope[IF_NAMESIZE];
            if (if_indextoname(static_cast<unsigned>(interface), scope))
                record.address += std::string("%") + scope;
        }
        record.port = port;
        for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
            char* key = nullptr;
            char* value = nullptr;
            // On success Avahi allocates key and value, which are freed below once copied. The
            // value is null for an item without an equals sign; an equals sign with nothing after
            // it gives an empty string. Of two items with the same lower-cased key, the later in
            // this list wins.
            if (avahi_string_list_get_pair(item, &key, &value, nullptr) != 0)
                continue;
            record.txt[Text::asciiLower(key)] = value ? std::optional<std::string>(value) : std::nullopt;
            avahi_free(key);
            avahi_free(value);
        }
        self->post([key = Key{interface, protocol, name}, record](Discovery& discovery) { discovery.found(key, record); });
    }
};

std::shared_ptr<Discovery> Discovery::start()
{
    assertMainThread();
    std::shared_ptr<Discovery> discovery(new Discovery());
    auto browser = std::make_unique<Browser>();
    browser->mailbox = Scheduler::main().mailbox();
    browser->owner = discovery;
    browser->poll = avahi_threaded_poll_new();
    if (!browser->poll) {
        logger().error("airplay: cannot start Avahi's poll thread");
        return discovery;
    }
    int error = 0;
    // The poll thread is not running yet, so the first state callback can run right here on the
    // calling thread. Mailbox and owner must therefore be set before this call. Avahi keeps the
    // raw Browser pointer, which stays valid when the unique_ptr moves into browser_.
    browser->client = avahi_client_new(avahi_threaded_poll_get(browser->poll), AVAHI_CLIENT_NO_FAIL, Browser::onClient,
        browser.get(), &error);
    if (!browser->client) {
        logger().notice(std::string("airplay: no Avahi client (") + avahi_strerror(error) + "); receivers are not discovered");
        avahi_threaded_poll_free(browser->poll);
        return discovery;
    }
    avahi_threaded_poll_start(browser->poll);
    discovery->browser_ = std::move(browser);
    return discovery;
}

Discovery::~Discovery()
{
    if (!browser_)
        return;
    // The order matters: stopping ends the poll thread, so no callback runs while the rest is
    // freed; resolvers and browser belong to the client and go before it; the client uses the
    // poll, which goes last.
    avahi_threaded_poll_stop(browser_->poll);
    browser_->dropAll();
    avahi_client_free(browser_->client);
    avahi_threaded_poll_free(browser_->poll);
}

void Discovery::found(const Key& key, ServiceRecord record)
{
    auto& slot = records_[key];
    if (slot == record)
        return;
    slot = std::move(record);
    refresh();
}

void Discovery::removed(const Key& key)
{
    if (records_.erase(key))
        refresh();
}

void Discovery::daemon(bool running)
{
    if (daemonRunning_ == running)
        return;
    daemonRunning_ = running;
    // dropAll posts no removals, so the records of the lost daemon are cleared here; a returning
    // daemon announces its services afresh to the new browser.
    if (!running)
        records_.clear();
    refresh();
}

void Discovery::refresh()
{
    assertMainThread();
    std::vector<ServiceRecord> records;
    for (const auto& [key, record] : records_)
        records.push_back(record);
    auto merged = Receivers::merge(records);
    // The comparison covers all fields, and merge gives the same order for the same records, so
    // observers are called only when the list differs.
    if (merged == receivers_)
        return;
    // Stored before notifying, because observers read receivers() from within the call.
    receivers_ = std::move(merged);
    observers_.notify();
}

}  // namespace telvane::airplay
