#pragma once

// What the notification senders need of subsystems built above them (the mailbox's gather URL of one
// computer, the deployment masthead's gather URL). The relay installs the real functions when it starts;
// until then both throw NotifyHookMissing, and tests install doubles.

#include <cstdint>

#include "core/DebuggableException.h"
#include "formats/URL.h"

class NotifyHookMissing : public DebuggableException {};

// The gather URL of one computer's mailbox site under the deployment's gather URL.
using MailboxSiteGatherURLHook = URL (*)(const URL& gatherURL, uint64_t computerID);
// The deployment masthead's gather URL.
using DeploymentGatherURLHook = URL (*)();

// Each returns the previous function.
MailboxSiteGatherURLHook SetMailboxSiteGatherURLHook(MailboxSiteGatherURLHook hook);
DeploymentGatherURLHook SetDeploymentGatherURLHook(DeploymentGatherURLHook hook);

URL HookedMailboxSiteGatherURL(const URL& gatherURL, uint64_t computerID);
URL DeploymentGatherURL();
