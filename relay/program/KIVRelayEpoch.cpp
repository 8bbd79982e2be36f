/*
 * Detects that the deployment's action site epoch has moved on and clears what the relay holds
 * from the old one. KIVRelayEpochCheck limits how often the settings are read and calls
 * KIVRelayEpoch::IsChanged, which compares the client's value with the relay's copy. On a change,
 * DeleteAll queues the action deletion, waits, empties the mailboxes and stores the new epoch
 * last, so an interrupted run is still seen as a change later.
 */
#include "relay/program/KIVRelayEpoch.h"

#include "download/ServiceDownloadManager.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "mailbox/MailboxState.h"
#include "settings/ConfigurationNumber.h"
#include "site/DeploymentMasthead.h"

namespace {

const UStringRef<UTF8> cSection = U8("GlobalOptions");
const UStringRef<UTF8> cName = U8("ActionSiteEpoch");

ConfigurationString ClientEpoch()
{
    return ConfigurationString(cConfigurationServer, U8("TrennavarClient"), cSection, cName, U8(""));
}

ConfigurationString RelayCopy()
{
    return ConfigurationString(cConfigurationServer, cRelayComponentName, cSection, cName, U8(""));
}

}  // namespace

bool KIVRelayEpoch::IsChanged()
{
    TheDeploymentMasthead().Update();
    const ConfigurationString client = ClientEpoch();
    ConfigurationString copy = RelayCopy();
    if (copy.value.Ref().IsEmpty()) {
        if (!client.value.Ref().IsEmpty()) copy.Set(client.value.Ref());
        return false;
    }
    return !(copy.value.Ref() == client.value.Ref());
}

KIVRelayEpochCheck::KIVRelayEpochCheck(TimeInterval interval, Check check)
    : m_interval(interval), m_check(std::move(check))
{
}

bool KIVRelayEpochCheck::IsChanged(TimeMark now)
{
    // With an interval of one second and a check at 10.0 s, a call at 10.9 s returns false and a
    // call at 11.0 s runs the check again.
    if (m_asked && now - m_askedAt < m_interval) return false;
    // Recorded before the call, so a check that throws also uses up its interval.
    m_asked = true;
    m_askedAt = now;
    ++m_checks;
    return m_check();
}

void KIVRelayEpoch::Update()
{
    const ConfigurationString client = ClientEpoch();
    RelayCopy().Set(client.value.Ref());
}

void KIVRelayEpoch::DeleteAll(const QueueActionDeletion& deleteActions, const UnixPlatform::Event& stopEvent,
                              const std::function<void()>& resetMailboxes)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "The action site epoch changed. Deleting all actions and mailboxes.";
    // Shared with the download manager, which may set it after a stop request has ended this wait.
    const auto done = std::make_shared<UnixPlatform::Event>();
    deleteActions(done);
    // The result points to the event that ended the wait. The interval is the largest 64-bit
    // value, in effect no time limit.
    const UnixPlatform::Event* ended =
        UnixPlatform::WaitForTwoEvents(*done, stopEvent, TimeInterval(0x7FFFFFFFFFFFFFFFLL));
    // Runs whichever event ended the wait; only the storing of the epoch depends on the actions
    // being gone.
    resetMailboxes();
    if (ended == done.get())
        Update();
    else if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8(""))
            << "Stop requested before the actions of the old action site epoch were deleted; they are deleted at "
               "the next start.";
}

void KIVRelayEpoch::DeleteAllActionsAndMailboxes(ServiceDownloadManager& downloads,
                                                 const UnixPlatform::Event& stopEvent, MailboxState& mailbox)
{
    DeleteAll([&downloads](std::shared_ptr<UnixPlatform::Event> done) { downloads.QueueDeleteAllActions(done); },
              stopEvent, [&mailbox] { mailbox.Reset(); });
}
