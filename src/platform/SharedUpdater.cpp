// This build's update checker: its version and feed address from the build settings, the last
// check remembered in the application's own defaults store.
#include "platform/SqliteDefaults.h"
#include "support/Fetch.h"
#include "support/Reachability.h"
#include "support/Scheduler.h"
#include "support/Updater.h"
#include "Version.h"

namespace telvane {

Updater::Configuration Updater::buildConfiguration()
{
    Configuration configuration;
    configuration.version = TELVANE_VERSION;
    configuration.feed = TELVANE_UPDATE_FEED;
    if (!isDevelopmentBuild()) {
        configuration.defaults = &SqliteDefaults::standard();
        // A feed on this computer is reachable without a route out.
        if (!Fetch::isLoopbackAddress(configuration.feed))
            configuration.networkReachable = [] { return Reachability::hasDefaultRoute(); };
    }
    return configuration;
}

Updater& Updater::shared()
{
    assertMainThread();
    static const std::shared_ptr<Updater> instance = make(buildConfiguration());
    return *instance;
}

}  // namespace telvane
