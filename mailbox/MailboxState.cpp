#include "mailbox/MailboxState.h"

#include <algorithm>
#include <map>
#include <string>

#include "core/StringReceiver.h"
#include "crypto/HashAlgorithmSet.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/X509Files.h"
#include "logging/RequirementFailure.h"
#include "mailbox/MailboxDirList.h"
#include "mailbox/MailboxGather.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxLog.h"
#include "notify/OutgoingNotificationQueue.h"
#include "settings/ConfigurationNumber.h"
#include "text/ExceptionPL.h"
#include "registration/ClientRegistrationList.h"
#include "text/time/TimeText.h"
#include "trust/OpenSSLUtility.h"

namespace {

void Log(const std::string& line) { MailboxDebug(line); }

// Announces through the outgoing notification queue, which tells the children.
class OutgoingAnnouncer : public NewMailboxListener {
public:
    explicit OutgoingAnnouncer(OutgoingNotificationQueue& outgoing) : m_outgoing(outgoing) {}
    void NewMailboxes(const std::vector<MailboxVersion>& versions) override { m_outgoing.NewMailboxes(versions); }

private:
    OutgoingNotificationQueue& m_outgoing;
};

std::string EpochText(Instant epoch)
{
    const auto stored = TimeToText(epoch, TimeZone::GMT());
    const ConstData text = stored.AsConstData();
    return std::string(reinterpret_cast<const char*>(text.begin()), text.Length());
}

bool IsZero(const ManyVersion& v) { return v == ManyVersion(); }

void NotADescendant(uint64_t id)
{
    Log("Ignoring mailbox request for computer " + std::to_string(id) + ": the client is not a descendant");
}

}  // namespace

bool SameActionSiteEpoch(Instant a, Instant b)
{
    constexpr int64_t second = 1000000;
    auto seconds = [](Instant t) {
        const int64_t us = t.Microseconds();
        return us >= 0 ? us / second : -((-us + second - 1) / second);
    };
    return seconds(a) == seconds(b);
}

MailboxState::MailboxState(const FileLocation& baseDirectory, MailboxDatabase& database,
                           ClientRegistrationList& registrations)
    : m_baseDirectory(baseDirectory), m_registrations(registrations), m_database(database)
{
    PollMailboxes();
}

MailboxState::MailboxState(const FileLocation& baseDirectory, MailboxDatabase& database,
                           ClientRegistrationList& registrations, OutgoingNotificationQueue& outgoing,
                           const HTTPRequester& requester)
    : MailboxState(baseDirectory, database, registrations)
{
    m_ownAnnouncer = std::make_unique<OutgoingAnnouncer>(outgoing);
    m_announcer = m_ownAnnouncer.get();
    m_requester = &requester;
}

MailboxState::MailboxState(const FileLocation& baseDirectory, MailboxDatabase& database,
                           ClientRegistrationList& registrations, NewMailboxListener& announcer,
                           const HTTPRequester& requester)
    : MailboxState(baseDirectory, database, registrations)
{
    m_announcer = &announcer;
    m_requester = &requester;
}

MailboxState::~MailboxState() = default;

URL MailboxState::ParentURL() const
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_parentOverride)
            return *m_parentOverride;
    }
    const ConfigurationString parent(cConfigurationClient, U8("Trennavar Server"), U8("ClientRegister"),
                                     U8("ParentRelayURL"), U8(""));
    if (parent.value.Ref().IsEmpty())
        throw ExceptionPL("parent relay URL is not set");
    return URL(parent.value.Ref());
}

void MailboxState::SetParentURL(const URL& parent)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_parentOverride = parent;
}

MailboxResponse MailboxState::ProcessRequest(const MailboxRequest& request)
{
    const NullOr<TimeObject> stored = m_database.ActionSiteEpoch();
    if (!request.actionSiteEpoch.IsNull() && !stored.IsNull()) {
        const Instant ours(stored.Value());
        if (!SameActionSiteEpoch(request.actionSiteEpoch.Value(), ours)) {
            Log("Ignoring mailbox request: the actionsite epoch in the request " +
                EpochText(request.actionSiteEpoch.Value()) + " does not match our actionsite epoch " +
                EpochText(ours));
            return MailboxResponse(NullOr<Instant>(ours));
        }
    }

    const std::vector<uint64_t> ids = Computers(request.mailboxVersions);
    const std::set<uint64_t> descendants = m_registrations.SelectDescendants(ids);
    const std::vector<MailboxVersion> local = m_database.GetVersions(ids);
    std::map<uint64_t, ManyVersion> clientVersions;
    for (const MailboxVersion& v : request.clientVersions)
        clientVersions.emplace(v.m_ComputerID, v.m_Version);

    std::vector<uint64_t> serve, gather;
    std::vector<MailboxVersion> newer;
    auto next = local.begin();
    for (const MailboxVersion& child : request.mailboxVersions) {
        const uint64_t id = child.m_ComputerID;
        const ManyVersion* localVersion = nullptr;
        if (next != local.end() && next->m_ComputerID == id)
            localVersion = &(next++)->m_Version;
        if (descendants.count(id) == 0) {
            NotADescendant(id);
            continue;
        }
        if (localVersion == nullptr) {
            Log("Queueing gather of computer " + std::to_string(id) +
                " mailbox in response to a request from a child relay");
            gather.push_back(id);
            continue;
        }
        if (!Dominates(child.m_Version, *localVersion))
            serve.push_back(id);
        const auto client = clientVersions.find(id);
        const ManyVersion clientVersion = client == clientVersions.end() ? ManyVersion() : client->second;
        if (!IsZero(clientVersion) && StrictlyDominates(clientVersion, child.m_Version)) {
            if (StrictlyDominates(clientVersion, *localVersion)) {
                newer.emplace_back(id, clientVersion);
                gather.push_back(id);
            }
        } else if (StrictlyDominates(child.m_Version, *localVersion)) {
            newer.emplace_back(id, child.m_Version);
            gather.push_back(id);
        }
    }

    if (!gather.empty()) {
        m_database.CreateMailboxesIfNotExist(gather);
        Queue(gather, std::move(newer));
    }
    return m_database.GetMailboxes(serve);
}

void MailboxState::QueueGather(uint64_t computerID)
{
    if (!m_registrations.IsDescendant(computerID)) {
        NotADescendant(computerID);
        return;
    }
    if (m_database.HasGathered(computerID)) {
        Log("Ignoring mailbox request for computer " + std::to_string(computerID) +
            ": the mailbox will be gathered at the next polling interval");
        return;
    }
    m_database.CreateMailboxIfNotExists(computerID);
    Log("Queueing gather of computer " + std::to_string(computerID) +
        " mailbox in response to a request from a child agent");
    Queue({computerID}, {});
}

void MailboxState::SetClientVersion(const ManyVersion& clientVersion, uint64_t computerID)
{
    Queue({computerID}, {MailboxVersion(computerID, clientVersion)});
}

ManyVersion MailboxState::LocalVersion(uint64_t computerID) { return m_database.GetVersion(computerID); }

void MailboxState::WriteSignedDirList(DataReceiver& out, uint64_t computerID, const IANANamedTextEncoding& encoding)
{
    const MailboxResponse response = m_database.GetMailbox(computerID);
    // A record created only to be gathered (zero version, time 0, certificate 0) has no signer to read yet.
    if (response.computers.empty())
        throw NoSuchMailbox();
    const MailboxComputer& first = response.computers.front();
    if ((IsZero(first.version) && first.timestamp.Microseconds() == 0) || first.certificate == kNoMailboxCertificate)
        throw NoSuchMailbox();
    KIV_REQUIRE(!response.actionSiteEpoch.IsNull());
    const MailboxComputer& c = response.computers.front();
    const Instant epoch = response.actionSiteEpoch.Value();

    AutoX509 certificate = ReadX509File(MailboxCertificateLocation(m_baseDirectory, c.certificate));
    OpenSSLHashReceiver hash;
    HashMailboxDirList(hash, c.signatureAlgorithm, epoch, c.timestamp, c.version, c.files, response.files, encoding);
    std::string list;
    StringReceiver collect(list);
    WriteMailboxDirList(collect, epoch, c.timestamp, c.version, c.files, response.files, encoding);
    AutoPKCS7 pkcs7 = MakeMailboxPKCS7(c.computerID, hash, c.timestamp, certificate,
                                       ConstData(c.signature.data(), c.signature.size()));
    const auto* begin = reinterpret_cast<const uint8_t*>(list.data());
    OpenSSLUtility::WriteMIMESignedString(out, UStringRef<UTF8>(begin, begin + list.size()), pkcs7,
                                          HashAlgorithmSet(c.signatureAlgorithm));
}

void MailboxState::PollMailboxes() { Queue(m_registrations.AllDescendants(), {}); }

void MailboxState::Reset() { m_database.Reset(); }

std::set<uint64_t> MailboxState::PeekAll()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_gatherQueue;
}

MailboxGatherWork MailboxState::TakeWork()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    MailboxGatherWork work;
    work.computers.swap(m_gatherQueue);
    work.pendingClientVersions.swap(m_pendingClientVersions);
    work.verifyExisting = m_verifyExisting;
    m_verifyExisting = false;
    m_queueEvent.ResetEvent();
    return work;
}

void MailboxState::PutBack(MailboxGatherWork work)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_gatherQueue.insert(work.computers.begin(), work.computers.end());
    m_pendingClientVersions.insert(m_pendingClientVersions.begin(), work.pendingClientVersions.begin(),
                                   work.pendingClientVersions.end());
    m_verifyExisting = m_verifyExisting || work.verifyExisting;
    if (!m_gatherQueue.empty())
        m_queueEvent.SetEvent();
}

void MailboxState::RequestVerifyExisting()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_verifyExisting = true;
}

void MailboxState::Queue(const std::vector<uint64_t>& computerIDs, std::vector<MailboxVersion> newer)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_gatherQueue.insert(computerIDs.begin(), computerIDs.end());
    m_pendingClientVersions.insert(m_pendingClientVersions.end(), newer.begin(), newer.end());
    m_queueEvent.SetEvent();
}

bool MailboxState::GatherQueued(const UnixPlatform::Event& stop, const HTTPRequester& requester, const URL& parent,
                                NewMailboxListener& listener)
{
    return GatherQueued(stop, requester, std::function<URL()>([&parent] { return parent; }), listener);
}

bool MailboxState::GatherQueued(const UnixPlatform::Event& stop, const HTTPRequester& requester,
                                const std::function<URL()>& parentURL, NewMailboxListener& listener)
{
    MailboxGatherWork work = TakeWork();
    if (work.computers.empty())
        return false;
    Log("Mailbox gather: beginning mailbox gather");
    const std::vector<uint64_t> ids(work.computers.begin(), work.computers.end());
    std::vector<MailboxVersion> pending = work.pendingClientVersions;
    for (size_t start = 0; start < ids.size() && !stop.IsSet(); start += cGatherBatchSize) {
        const size_t end = std::min(ids.size(), start + cGatherBatchSize);
        try {
            const std::set<uint64_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                           ids.begin() + static_cast<std::ptrdiff_t>(end));
            const MailboxRequest request = m_database.MakeRequest(batch, pending);
            const URL parent = parentURL();
            const MailboxResponse response =
                ProcessMailboxGather(request, parent, m_baseDirectory, requester, stop, work.verifyExisting);
            const NullOr<TimeObject> stored = m_database.ActionSiteEpoch();
            if (!response.actionSiteEpoch.IsNull() && !stored.IsNull() &&
                !SameActionSiteEpoch(response.actionSiteEpoch.Value(), Instant(stored.Value()))) {
                Log("Mailbox gather: resetting mailbox state because our parent's actionsite epoch " +
                    EpochText(response.actionSiteEpoch.Value()) + " does not match our action site epoch " +
                    EpochText(Instant(stored.Value())));
                m_database.Reset();
                PollMailboxes();
                break;
            }
            if (!response.computers.empty()) {
                Log("Mailbox gather: committing new mailboxes");
                m_database.Commit(response);
                Log("Mailbox gather: sending notifications");
                listener.NewMailboxes(Versions(response.computers));
            }
        } catch (...) {
            MailboxGatherWork rest;
            rest.computers.insert(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.end());
            if (start == 0)
                rest.pendingClientVersions = std::move(work.pendingClientVersions);
            rest.verifyExisting = work.verifyExisting;
            PutBack(std::move(rest));
            throw;
        }
    }
    Log("Mailbox gather: gather complete");
    return true;
}
