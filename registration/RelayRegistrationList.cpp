#include "registration/RelayRegistrationList.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/RequirementFailure.h"
#include "platform/TaskScheduler.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/RegisterMeRequest.h"
#include "registration/RelayRegistrationRows.h"
#include "settings/RegistryImplementation.h"

namespace {

const int64_t cMicrosecondsPerSecond = 1000000;

Instant WholeSeconds(Instant t)
{
    const int64_t us = t.Microseconds();
    return Instant(us - us % cMicrosecondsPerSecond);
}

void Critical(const UStringRef<UTF8>& text, const UStringRef<UTF8>& detail)
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << text << detail;
}

}  // namespace

RelayRegistrationList::RelayRegistrationList(const FileLocation& database, const TimeInterval& expirationPeriod,
                                             RegistrationClock clock)
    : ClientRegistrationList(expirationPeriod), m_database(database), m_clock(std::move(clock))
{
    Init();
}

RelayRegistrationList::RelayRegistrationList(const FileLocation& database)
    : RelayRegistrationList(database, ClientRegisterConfiguration().ExpirationPeriod())
{
}

RelayRegistrationList::~RelayRegistrationList()
{
    try {
        CommitUpdatedRegistrations();
    } catch (...) {
        Critical(U8("Failed to commit pending registrations: "), MakeDiagnosticMessage().Ref());
    }
}

Instant RelayRegistrationList::Now() const { return WholeSeconds(m_clock ? m_clock() : Instant::Now()); }

void RelayRegistrationList::Init()
{
    RegistryImplementation::ReadInteger(cConfigurationClient, ClientRegisterConfiguration::cComponent,
                                        ClientRegisterConfiguration::cSection, U8("PermanentExpirationPeriodDays"),
                                        m_permanentExpirationDays);
    {
        SQLite::AutoDatabase db = RelayRegistrationRows::Open(m_database);
        SQLite::AutoStmt select = SQLite::prepare(db, RelayRegistrationRows::cSelectAll);
        AutoMutexAquisition hold(m_lock);
        for (SQLite::Stepper row(select); row.HasRow(); row.step()) {
            // One unreadable row must not keep every other computer out of the list.
            try {
                ClientRegistration registration = RelayRegistrationRows::Read(select);
                Store(std::move(registration));
            } catch (...) {
                if (IsLogging(U8("critical")))
                    LogStreamHandler(U8("critical"), U8(""))
                        << "Skipping unreadable computer registration " << SQLite::column<uint64_t>(select, 0)
                        << ": " << MakeDiagnosticMessage();
            }
        }
    }
    if (m_permanentExpirationDays != 0)
        RemoveExpiredRegistrations();
}

void RelayRegistrationList::ScheduleTasks(TaskScheduler& scheduler)
{
    scheduler.Every("Trennavar Server", "ClientRegister", "RegistrationListWritePeriod")
        .Units(TimeInterval::Second())
        .Default(10 * TimeInterval::Second())
        .Name("CommitUpdatedRegistrations")
        .Run([this](const UnixPlatform::Event&) { CommitUpdatedRegistrations(); });
    if (m_permanentExpirationDays != 0)
        scheduler.Every("Trennavar Server", "ClientRegister", "ExpiredRegistrationCleanupPeriod")
            .Units(60 * TimeInterval::Second())
            .Default(360 * 60 * TimeInterval::Second())
            .Name("RemoveExpiredRegistrations")
            .Run([this](const UnixPlatform::Event&) { RemoveExpiredRegistrations(); });
}

uint64_t RelayRegistrationList::Register(RegisterMeRequest& request, const IPAddressUnified& peer, bool*, uint32_t*,
                                         uint32_t*, bool*)
{
    const ClientRegistration registration(request, peer, Now());
    AutoMutexAquisition hold(m_lock);
    m_pending[registration.m_ComputerID] = registration;
    Store(registration);
    return request.m_ComputerID;
}

void RelayRegistrationList::Invalidate(uint64_t id)
{
    std::lock_guard<std::mutex> write(m_writeLock);
    {
        SQLite::AutoDatabase db = RelayRegistrationRows::Open(m_database);
        SQLite::AutoStmt remove = SQLite::prepare(db, "DELETE FROM COMPUTER_REGISTRATIONS WHERE ComputerID = ?");
        SQLite::bind(remove, 1, id);
        SQLite::Stepper run(remove);
    }
    // The pending entry goes too, or the next commit would write the computer back.
    AutoMutexAquisition hold(m_lock);
    const auto found = m_registrations.find(id);
    if (found != m_registrations.end()) Erase(found);
    m_pending.erase(id);
}

void RelayRegistrationList::CommitUpdatedRegistrations()
{
    std::lock_guard<std::mutex> write(m_writeLock);
    Registrations batch;
    {
        AutoMutexAquisition hold(m_lock);
        batch.swap(m_pending);
    }
    if (batch.empty())
        return;
    try {
        SQLite::AutoDatabase db = RelayRegistrationRows::Open(m_database);
        SQLite::AutoStmt insert = SQLite::prepare(db, RelayRegistrationRows::cInsertOrReplace);
        SQLite::Transaction transaction(db, SQLite::Transaction::deferred);
        for (const auto& entry : batch) {
            RelayRegistrationRows::Bind(insert, entry.second);
            SQLite::Stepper run(insert);
            sqlite3_reset(insert);
        }
        transaction.Commit();
    } catch (...) {
        // The batch waits for the next period rather than being lost; a newer registration of the same
        // computer, or one forgotten meanwhile, wins.
        AutoMutexAquisition hold(m_lock);
        for (auto& entry : batch)
            if (m_registrations.count(entry.first) && !m_pending.count(entry.first))
                m_pending.emplace(entry.first, std::move(entry.second));
        throw;
    }
}

void RelayRegistrationList::RemoveExpiredRegistrations()
{
    AutoMutexAquisition hold(m_lock);
    if (m_registrations.empty())
        return;
    const Instant cutoff = Now() - static_cast<long long>(m_permanentExpirationDays) * TimeInterval::Day();
    for (auto it = m_registrations.begin(); it != m_registrations.end();) {
        if (it->second.m_RegistrationTime < cutoff)
            it = Erase(it);
        else
            ++it;
    }
    SQLite::AutoDatabase db = RelayRegistrationRows::Open(m_database);
    SQLite::AutoStmt remove = SQLite::prepare(db, "DELETE FROM COMPUTER_REGISTRATIONS WHERE RegistrationTime < ?");
    SQLite::bind(remove, 1, cutoff);
    SQLite::Stepper run(remove);
}

bool RelayRegistrationList::IsExpired(Instant registrationTime) const { return registrationTime < ExpiryCutoff(); }

Instant RelayRegistrationList::ExpiryCutoff() const
{
    const int64_t periodSeconds = m_ExpirationPeriod.Microseconds() / cMicrosecondsPerSecond;
    return Now() - TimeInterval(periodSeconds * cMicrosecondsPerSecond);
}

void RelayRegistrationList::Store(ClientRegistration registration)
{
    const auto found = m_registrations.find(registration.m_ComputerID);
    if (found == m_registrations.end()) {
        CountRelayAddress(registration, 1);
        m_registrations.emplace(registration.m_ComputerID, std::move(registration));
        return;
    }
    CountRelayAddress(found->second, -1);
    CountRelayAddress(registration, 1);
    found->second = std::move(registration);
}

RelayRegistrationList::Registrations::iterator RelayRegistrationList::Erase(Registrations::iterator at)
{
    CountRelayAddress(at->second, -1);
    return m_registrations.erase(at);
}

void RelayRegistrationList::CountRelayAddress(const ClientRegistration& registration, int change)
{
    if (!registration.m_IsRelay) return;
    if (change > 0) {
        ++m_relayAddresses[registration.m_IPAddress];
        return;
    }
    const auto found = m_relayAddresses.find(registration.m_IPAddress);
    if (found == m_relayAddresses.end()) return;
    if (found->second <= 1)
        m_relayAddresses.erase(found);
    else
        --found->second;
}

bool RelayRegistrationList::IsChildRelay(const IPAddressUnified& address)
{
    AutoMutexAquisition hold(m_lock);
    return m_relayAddresses.count(address) != 0;
}

size_t RelayRegistrationList::PendingCount()
{
    AutoMutexAquisition hold(m_lock);
    return m_pending.size();
}

uint32_t RelayRegistrationList::LocalServerID() { ShowRequirementFailure(__FILE__, __LINE__, "false"); }

uint32_t RelayRegistrationList::ChildCount(uint64_t) { ShowRequirementFailure(__FILE__, __LINE__, "false"); }

uint32_t RelayRegistrationList::ChildRelayCount(uint64_t) { ShowRequirementFailure(__FILE__, __LINE__, "false"); }

void RelayRegistrationList::GetReplicationServerList(ReplicationServerList&)
{
    ShowRequirementFailure(__FILE__, __LINE__, "false");
}

bool RelayRegistrationList::TryServerURL(uint8_t, URL&) { return false; }
