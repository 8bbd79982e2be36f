/*
 * Runs a queued site gather on its own thread and turns the way it ends into a recorded status.
 * ProcessOneSiteGatherRequest pops one request and hands it to a SiteGatherThreadBody, which calls
 * ProcessSiteGatherRequest. When the gather throws, that function first calls ShowParentOutcome
 * for the road on the diagnostics page, then Record for the gather state. Both learn what happened
 * by rethrowing the exception in flight, so they work only while a handler is active.
 */
#include "gather/SiteGatherThreads.h"

#include <exception>
#include <string>

#include "crypto/AllowableHashAlgorithms.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherTransport.h"
#include "gather/SiteGatherContext.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "text/EncodingCast.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/Callable.h"
#include "text/ICUResult.h"

namespace {

void Log(const char* category, const std::string& text)
{
    const UStringRef<UTF8> name = EncodingCast<UTF8>(category);
    if (IsLogging(name)) LogStreamHandler(name, U8("")) << HTTPText::Ref(text);
}

// The request is shared and so lives as long as the body. Options, stop event, state and requester
// are plain references, so the caller must keep them alive until the thread has ended.
class SiteGatherThreadBody : public Callable {
public:
    SiteGatherThreadBody(std::shared_ptr<const SiteGatherParams> request, const GatherOptionsManager& options,
                         const UnixPlatform::Event& stop, GatherState& state, const HTTPRequester& requester)
        : m_request(std::move(request)), m_options(options), m_stop(stop), m_state(state), m_requester(requester)
    {
    }
    void operator()() override { ProcessSiteGatherRequest(m_request, m_options, m_stop, m_state, m_requester); }

private:
    std::shared_ptr<const SiteGatherParams> m_request;
    const GatherOptionsManager& m_options;
    const UnixPlatform::Event& m_stop;
    GatherState& m_state;
    const HTTPRequester& m_requester;
};

// The gather road as the diagnostics page shows it; each failed gather is logged by the gather state.
ParentRoad& GatherRoad()
{
    // Made on first use, once even when several gather threads arrive together, and shared from
    // then on.
    static ParentRoad road("Gathers");
    return road;
}

// In a handler of a failed gather: the parent's failure (no answer, a status) shown for the road; an answer that
// ends the gather early is the parent answering.
void ShowParentOutcome(const SiteGatherParams& request, const GatherOptionsManager& options)
{
    try {
        // Rethrows the exception the caller is handling so that it can be sorted by type. With
        // none in flight, a bare throw ends the process through std::terminate.
        throw;
    } catch (const GatherFinishedEarly&) {
        GatherRoad().Succeeded();
        return;
    } catch (...) {
    }
    // The inner handler has ended here but the caller's has not, so the gather's exception is the
    // current one again. An empty key means it was no failure of the parent, and the road is left
    // as it was.
    if (CaughtParentFailureKey().empty()) return;
    GatherRoad().FailedSaidElsewhere("Gathering " + HTTPText::Std(request.url.Ref()) + " from the parent " +
                                         HTTPText::Std(options.GetRelayUrl().UText()) +
                                         " (from _KIVGather_Comm_ParentRelayURL) failed: " +
                                         HTTPText::Std(MakeDiagnosticMessage().Ref()),
                                     Instant::Now());
}

// Maps the exception in flight to at most one call on the gather state. Types with their own
// handling must stand before catch (...). expectedVersionOrCRC goes along as the key, because one
// site can have several gathers pending.
void Record(const SiteGatherParams& request, GatherState& state)
{
    const uint32_t id = request.siteID;
    try {
        throw;
    } catch (const GatherFilesInUse&) {
        // Files in use leads to another try, not to a recorded failure.
        state.RetrySiteGather(id, request.expectedVersionOrCRC,
                              U8("Files in use by some other process.  Will try again later."));
    } catch (const InvalidActionSiteEpoch&) {
        const std::string text =
            "Discarding site (id " + std::to_string(id) + ") because it has an invalid action site epoch.";
        state.FailedSiteGather(id, request.expectedVersionOrCRC, HTTPText::Ref(text), request.requester);
    } catch (const EpochReset&) {
    } catch (const GatherCancelled&) {
        state.FailedSiteGather(id, request.expectedVersionOrCRC, U8("Gather cancelled by stop request."),
                               request.requester);
    } catch (const GatherFinishedEarly&) {
        state.GatheredSameVersion(id, request.expectedVersionOrCRC, U8("Already have latest version of site."));
    } catch (const ICUResult&) {
        const std::string text = "WARNING: gathering attempt of site with id: " + std::to_string(id) +
                                 " failed due to an encoding error. If forcibly gathered, this site version could "
                                 "result unreliable.\r\n" +
                                 HTTPText::Std(MakeDiagnosticMessage().Ref());
        state.FailedSiteGather(id, request.expectedVersionOrCRC, HTTPText::Ref(text), request.requester);
    } catch (...) {
        state.FailedSiteGather(id, request.expectedVersionOrCRC, MakeDiagnosticMessage().Ref(), request.requester);
    }
}

}  // namespace

void ProcessOneSiteGatherRequest(ThreadGroup& group, const GatherOptionsManager& options,
                                 const UnixPlatform::Event& stop, GatherState& state, const HTTPRequester& requester)
{
    // A call starts at most one request; a null result means there is nothing to start, and no
    // thread is made.
    std::unique_ptr<SiteGatherParams> popped = state.PopSiteGatherRequest();
    if (!popped) return;
    std::shared_ptr<const SiteGatherParams> request(std::move(popped));
    group.CreateThread(std::make_unique<SiteGatherThreadBody>(std::move(request), options, stop, state, requester));
}

void ProcessSiteGatherRequest(const std::shared_ptr<const SiteGatherParams>& request,
                              const GatherOptionsManager& options, const UnixPlatform::Event& stop, GatherState& state,
                              const HTTPRequester& requester)
{
    // A recording call that throws would end the process from a thread: it is caught and logged here.
    try {
        Log("debug", "Beginning gather of site " + HTTPText::Std(request->url.Ref()));
        try {
            // Inside the inner try, so that a failure to get the algorithms or build the context
            // is recorded against the site like a failed gather.
            const HashAlgorithms algorithms = AllowableHashAlgorithms::The().GetSignatureAlgorithms();
            SiteGatherContext context(*request, options, stop, state, requester, algorithms);
            context.ProcessSiteGatherRequest();
            // Reached only when the gather returned normally; one that finished early is counted
            // in ShowParentOutcome.
            GatherRoad().Succeeded();
        } catch (...) {
            ShowParentOutcome(*request, options);
            Record(*request, state);
        }
    } catch (...) {
        Log("critical", "Exception recording the gather of site " + HTTPText::Std(request->url.Ref()) + ": " +
                            HTTPText::Std(MakeDiagnosticMessage().Ref()));
    }
}
