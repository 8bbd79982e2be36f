#include "notify/NotifyHooks.h"

#include <atomic>

namespace {

URL NoMailboxSiteGatherURL(const URL&, uint64_t) { throw NotifyHookMissing(); }
URL NoDeploymentGatherURL() { throw NotifyHookMissing(); }

std::atomic<MailboxSiteGatherURLHook> g_mailboxHook{&NoMailboxSiteGatherURL};
std::atomic<DeploymentGatherURLHook> g_deploymentHook{&NoDeploymentGatherURL};

}  // namespace

MailboxSiteGatherURLHook SetMailboxSiteGatherURLHook(MailboxSiteGatherURLHook hook)
{
    return g_mailboxHook.exchange(hook != nullptr ? hook : &NoMailboxSiteGatherURL);
}

DeploymentGatherURLHook SetDeploymentGatherURLHook(DeploymentGatherURLHook hook)
{
    return g_deploymentHook.exchange(hook != nullptr ? hook : &NoDeploymentGatherURL);
}

URL HookedMailboxSiteGatherURL(const URL& gatherURL, uint64_t computerID) { return g_mailboxHook.load()(gatherURL, computerID); }

URL DeploymentGatherURL() { return g_deploymentHook.load()(); }
