#include "relay/program/RelayServerPlugins.h"

#include <memory>

#include "download/DownloadRequestPlugIn.h"
#include "downloadplugins/DownloadMirrorPlugIn.h"
#include "gather/GatherMirrorNewPlugIn.h"
#include "gather/KIVGatherMirrorPlugIn.h"
#include "gather/MastheadPlugIn.h"
#include "http/client/RelayHTTPRequester.h"
#include "mailbox/MailboxPlugIn.h"
#include "notify/IncomingNotificationPlugIn.h"
#include "notify/PersistentConnectionPlugIn.h"
#include "plugins/ClientCertUpdatePlugIn.h"
#include "plugins/DeleteExpiredDevicesPlugin.h"
#include "plugins/FastQuestionPlugIn.h"
#include "plugins/PostFastResultsForwarder.h"
#include "plugins/RelayChainVersionPlugIn.h"
#include "plugins/SiteFileDownloadPlugIn.h"
#include "registration/ClientRegisterPlugIn.h"
#include "registration/KeyExchangePlugIn.h"
#include "registration/RelayRegistrationList.h"
#include "relay/ServiceType.h"
#include "relay/program/RelayDiagnosticsRegistration.h"
#include "relay/program/RelayDownloadWiring.h"
#include "relay/program/RelayRegistrationNeighbours.h"
#include "results/PostFilePlugIn.h"
#include "results/PostResultsPlugIn.h"

void RegisterRelayRunPlugins(HTTPPlugInRegistry& registry, const RelayServerObjects& o, bool authenticating)
{
    registry.Register(std::make_unique<RelayGatherMirrorNewPlugIn>(o.siteNumbers, o.gatherState));
    // Sets the download manager's budget of active downloads; the gather thread, which spends it, starts later.
    registry.Register(std::make_unique<DownloadMirrorPlugIn>(o.options, o.downloadCache, o.downloadManager));
    registry.Register(std::make_unique<RelayKeyExchangePlugIn>(authenticating, o.requester));
    registry.Register(std::make_unique<RelayClientCertUpdatePlugIn>(authenticating, &o.registrations, o.requester));
    registry.Register(std::make_unique<RelayPostFilePlugIn>(o.postFileOptions));
    registry.Register(std::make_unique<RelayFastQuestionPlugIn>(authenticating, o.requester));
    registry.Register(std::make_unique<RelayDeleteExpiredDevicesPlugin>(o.requester));
}

void RegisterRelayServerPlugins(HTTPPlugInRegistry& registry, const RelayServerObjects& o, bool authenticating)
{
    registry.Register(std::make_unique<RelayChainVersionPlugIn>(GetKIVServiceType(), authenticating, o.requester));
    registry.Register(std::make_unique<ClientRegisterPlugIn>(o.registrations, o.registrationNeighbours, o.requester,
                                                             authenticating));
    // Starts the gather thread, which runs the download work pass; it ends with the plug-in.
    registry.Register(std::make_unique<KIVGatherMirrorPlugIn>(o.options, o.gatherWork, o.requester, o.gatherRequests));
    // Starts the two result forwarders; they end when the plug-in goes.
    registry.Register(std::make_unique<PostResultsPlugIn>(o.reportBufferCounter, o.fastBufferCounter,
                                                          o.postResultsStop, o.requester, o.options,
                                                          o.fastResultsParts));
    registry.Register(std::make_unique<DownloadRequestPlugIn>(o.options, o.downloadCache, o.downloadManager));
    registry.Register(o.downloadWiring.MirrorRequestPlugIn());
    registry.Register(std::make_unique<MastheadPlugIn>(o.gatherState));
    registry.Register(std::make_unique<MailboxPlugIn>(o.mailbox));
    registry.Register(MakeRelayDiagnosticsPlugIn(o.options, o.postFileOptions, o.configuration, o.siteNumbers,
                                                 o.reportBufferCounter, o.fastBufferCounter, authenticating));
    registry.Register(std::make_unique<IncomingNotificationPlugIn>(o.incomingNotifications));
    registry.Register(std::make_unique<IncomingRelayStatusPlugIn>(o.relayStatus, authenticating, o.registrations));
    registry.Register(std::make_unique<SiteFileDownloadPlugIn>());
    registry.Register(std::make_unique<PersistentConnectionPlugIn>(o.requester));
}
