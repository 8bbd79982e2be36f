#pragma once
// The relay's HTTP plug-ins and what they are built on. The HTTP-server run function registers its own seven
// first, then RegisterRelayServerPlugins the other thirteen, in a fixed order: a path two plug-ins register
// belongs to the later one, so the order is part of what the relay answers.
//
// This belongs to the server core by its role, but every plug-in it builds lives in a subsystem above the core,
// so it sits with the relay body, which links them all.

#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPServerConfiguration.h"
#include "platform/Event.h"
#include "plugins/RelayStatusMap.h"

class BufferDirCounter;
class DownloadCache;
class GatherLoopWork;
class GatherOptionsManager;
class GatherRequestHandler;
class GatherState;
class IncomingNotificationQueue;
class MailboxState;
class OutgoingNotificationQueue;
class PersistentConnectionRegistry;
class PostFastResultsParts;
class PostFileOptionsManager;
class RelayDownloadWiring;
class RelayHTTPRequester;
class RelayRegistrationList;
class RelayRegistrationNeighbours;
class ServiceDownloadManager;
class URLToGatherIDMap;

// The relay body's long-lived objects (each outlives the server and its plug-ins) and the adapters through
// which the plug-ins reach the rest of the relay.
struct RelayServerObjects {
    HTTPServerConfiguration& configuration;
    UnixPlatform::Event& stopEvent;
    RelayRegistrationList& registrations;
    IncomingNotificationQueue& incomingNotifications;
    OutgoingNotificationQueue& outgoingNotifications;
    SharedRelayStatusMap& relayStatus;
    GatherOptionsManager& options;
    GatherState& gatherState;
    MailboxState& mailbox;
    URLToGatherIDMap& siteNumbers;
    DownloadCache& downloadCache;
    ServiceDownloadManager& downloadManager;
    // The download pings, the state upgrader and the mirror status page attached to the manager.
    RelayDownloadWiring& downloadWiring;
    // The download plug-in manager joins here when its subsystem is built.
    PostFileOptionsManager& postFileOptions;
    BufferDirCounter& reportBufferCounter;
    BufferDirCounter& fastBufferCounter;
    RelayHTTPRequester& requester;
    PersistentConnectionRegistry& persistentConnections;

    // What the registration plug-in asks of the other subsystems.
    RelayRegistrationNeighbours& registrationNeighbours;
    // The gather loop's work and the gather requests' handler of the gather plug-in.
    GatherLoopWork& gatherWork;
    GatherRequestHandler& gatherRequests;
    // The stop event of the result forwarders (set when their plug-in goes) and the fast-result half.
    UnixPlatform::Event& postResultsStop;
    PostFastResultsParts& fastResultsParts;
};

// The run function's own seven, in their order.
void RegisterRelayRunPlugins(HTTPPlugInRegistry& registry, const RelayServerObjects& objects, bool authenticating);

// The thirteen built on the long-lived objects, in their order. The gather plug-in starts the gather thread, the
// posted-results plug-in its two forwarders. An exception from a constructor passes on; the plug-ins registered
// before it stay the registry's.
void RegisterRelayServerPlugins(HTTPPlugInRegistry& registry, const RelayServerObjects& objects, bool authenticating);
