#include "plugins/RelayStatusTask.h"

#include "formats/URLBuilder.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/client/RelayHTTPRequester.h"
#include "platform/Interruptor.h"
#include "platform/TaskScheduler.h"
#include "platform/ZlibFilter.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/ClientRegistrationList.h"

void ScheduleRelayStatusTask(TaskScheduler& scheduler, SharedRelayStatusMap& map,
                             const ClientRegistrationList& registrations, RelayOwnSites ownSites,
                             const RelayHTTPRequester& requester)
{
    scheduler.Every("KIVRelay", "IncomingRelayStatusPlugIn", "UpdateAndSendRelayStatus")
        .Units(TimeInterval(60000000))
        .Default(TimeInterval(900000000))
        .Name("UpdateAndSendRelayStatus")
        .Run([&map, &requester, &registrations, ownSites](const UnixPlatform::Event& stop) {
            UpdateAndSendRelayStatusMap(map, requester, registrations, ownSites, stop);
        });
}

void UpdateAndSendRelayStatusMap(SharedRelayStatusMap& map, const RelayHTTPRequester& requester,
                                 const ClientRegistrationList& registrations, const RelayOwnSites& ownSites,
                                 const UnixPlatform::Event& stop)
{
    auto shared = map.Acquire();
    (*shared)[registrations.LocalComputerID()] = ownSites ? ownSites() : RelaySiteVersions();
    const AutoUString<UTF8> json = JSONSerialize(*shared);
    const std::string body = Compress(ConstData(json.Ref().begin(), json.Ref().end()));
    HTTPHeaders headers;
    headers.Add(U8("Content-Encoding"), U8("deflate"));
    headers.Add(U8("Content-Type"), U8("application/json"));
    const EventInterruptor interruptor(stop);
    URLBuilder builder(ClientRegisterConfiguration().ParentRelayURL());
    builder.Path("/relay-status").RemoveQuery().RemoveFragment();
    requester.Post(builder.Finish(), ConstData(body.data(), body.data() + body.size()), headers,
                   NullOrConstRef<Interruptor>(interruptor), true, HTTPRequestOptions());
    shared->clear();
}
