// The shared desktop services, and the stand-in used where there is no desktop.
#include "platform/Workspace.h"

#include "support/Scheduler.h"

namespace telvane {

namespace {

class NoWorkspace final : public Workspace {
public:
    void noteNewRecentDocument(const std::filesystem::path&) override {}
    void activateFileViewerSelecting(const std::filesystem::path&) override {}
};

std::shared_ptr<Workspace>& current()
{
    static std::shared_ptr<Workspace> workspace = std::make_shared<NoWorkspace>();
    return workspace;
}

}  // namespace

Workspace& Workspace::shared()
{
    assertMainThread();
    return *current();
}

void Workspace::install(std::shared_ptr<Workspace> workspace)
{
    assertMainThread();
    current() = workspace ? std::move(workspace) : std::make_shared<NoWorkspace>();
}

}  // namespace telvane
