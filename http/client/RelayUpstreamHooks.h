#pragma once

// What the parent requester needs of the subsystems built above it, declared here and supplied by the relay
// when it starts (the relay body wires the real objects; tests use doubles): the download throttle of the
// gather options, the queue of notifications pushed by the parent, and the deployment masthead's TLS 1.2
// requirement.

#include <cstdint>

#include "text/CopiedUString.h"
#include "text/UStringRef.h"

// Its values are settings: a requester keeps them while the settings store's generation stands (KeptAtGeneration).
class DownloadThrottleSource {
public:
    virtual ~DownloadThrottleSource() = default;
    virtual uint64_t GetDownloadLimitBytesPerSecond() const = 0;  // 0: no limit
    virtual CopiedUString<UTF8> GetThrottleGroup() const = 0;
    virtual bool GetDynamicThrottleEnabled() const = 0;
    virtual uint64_t GetDynamicThrottleMaxBytesPerSecond() const = 0;
    virtual uint64_t GetDynamicThrottleMinBytesPerSecond() const = 0;
    virtual uint32_t GetDynamicThrottlePercentage() const = 0;
};

// The incoming notification queue as the persistent connection feeds it.
class IncomingNotificationSink {
public:
    virtual ~IncomingNotificationSink() = default;
    // One notification pushed by the parent: its JSON text, already inflated. Throws when it is refused
    // (bad JSON included); the caller logs that and goes on.
    virtual void QueueNotification(const UStringRef<UTF8>& json) = 0;
};

// Whether the deployment masthead requires TLS 1.2; false until the relay installs its answer.
using DeploymentRequiresTLS12Hook = bool (*)();
DeploymentRequiresTLS12Hook SetDeploymentRequiresTLS12Hook(DeploymentRequiresTLS12Hook hook);
bool DeploymentRequiresTLS12();

// The notification port of the local "ProxyAgent" component: its PortOverride when not 0, else the relay's
// HTTP port plus 3.
uint32_t GetProxyPortNumber();
// The local client's parent relay URL (Relay / Control / Server1) as stored, empty when it is not set; the
// settings files are not re-read (registration/ParentURLs.h has the URL form that re-reads them first).
CopiedUString<UTF8> ReadLocalClientParentURLText();
// The settings reads the two above have made in this process: each is kept while the settings store's generation
// stands (see KeptAtGeneration).
uint64_t UpstreamSettingsReads();
