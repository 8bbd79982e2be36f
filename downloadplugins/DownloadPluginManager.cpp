#include "downloadplugins/DownloadPluginManager.h"

#include <limits>

#include "download/DownloadRequestText.h"
#include "downloadplugins/DownloadPluginFileChecks.h"
#include "downloadplugins/DownloadPluginText.h"
#include "formats/JSONParser.h"
#include "formats/URLInfo.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "text/time/Instant.h"

using downloadplugin::View;

namespace {

using TextBinder = SQLite::Binder<UStringRef<UTF8>>;

void Debug(const std::string& line)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << View(line);
}

}  // namespace

int64_t NowUnixTime() { return Instant::Now().Microseconds() / 1000000; }

DownloadPluginManager::DownloadPluginManager(const DownloadSettingsProvider& settings, const FileLocation& inbox,
                                             ServiceDownloadManager& manager)
    : m_inbox(inbox),
      m_ownReports(std::make_unique<ServiceDownloadReports>(manager)),
      m_reports(*m_ownReports),
      m_db(OpenSQLiteDatabase(settings.DownloadPluginDatabaseLocation(),
                              TimeInterval(std::numeric_limits<int64_t>::max()))),
      m_nextBatchID(NowUnixTime()),
      m_inboxTrusted(CheckInbox(inbox))
{
    Initialize();
}

DownloadPluginManager::DownloadPluginManager(const DownloadSettingsProvider& settings, const FileLocation& inbox,
                                             DownloadPluginReports& reports)
    : m_inbox(inbox),
      m_reports(reports),
      m_db(OpenSQLiteDatabase(settings.DownloadPluginDatabaseLocation(),
                              TimeInterval(std::numeric_limits<int64_t>::max()))),
      m_nextBatchID(NowUnixTime()),
      m_inboxTrusted(CheckInbox(inbox))
{
    Initialize();
}

DownloadPluginManager::~DownloadPluginManager() = default;

void DownloadPluginManager::Initialize()
{
    SQLite::exec(m_db, "create table if not exists DBINFO (    Version            INTEGER )");
    const NullOr<uint32_t> version = GetSchemaVersion();
    if (version.IsNull()) {
        const SQLite::AutoStmt store =
            SQLite::prepare(m_db, "replace into DBINFO ( VERSION ) values              (       ? ) ");
        SQLite::Binder<uint32_t>::Bind(store, 1, 1);
        SQLite::Stepper(store.Get());
    } else if (version.Value() != 1) {
        throw DownloadPluginException(U8("Invalid download plugin SQLite database version"));
    }
    SQLite::exec(m_db, "create table if not exists PLUGINS (     Protocol TEXT NOT NULL,     Plugin   TEXT NOT "
                       "NULL,     PRIMARY KEY ( Protocol ) )");
}

NullOr<uint32_t> DownloadPluginManager::GetSchemaVersion()
{
    const SQLite::AutoStmt read = SQLite::prepare(m_db, "select Version from DBINFO");
    const SQLite::Stepper step(read.Get());
    if (!step.HasRow()) return NullOr<uint32_t>();
    return NullOr<uint32_t>(SQLite::Binder<uint32_t>::Column(read, 0));
}

NullOr<FileLocation> DownloadPluginManager::PluginFor(const UStringRef<UTF8>& protocol)
{
    const SQLite::AutoStmt lookup = SQLite::prepare(m_db, "select Plugin from PLUGINS where Protocol = ?");
    TextBinder::Bind(lookup, 1, protocol);
    const SQLite::Stepper step(lookup.Get());
    if (!step.HasRow()) return NullOr<FileLocation>();
    return NullOr<FileLocation>(FileLocation(CopiedUString<UTF8>(TextBinder::Column(lookup, 0)).Ref()));
}

NullOr<FileLocation> DownloadPluginManager::PluginFor(ConstData protocol)
{
    const SQLite::AutoStmt lookup = SQLite::prepare(m_db, "select Plugin from PLUGINS where Protocol = ?");
    SQLite::bind_text(lookup, 1, protocol.Chars(), static_cast<int>(protocol.Length()), SQLITE_TRANSIENT);
    const SQLite::Stepper step(lookup.Get());
    if (!step.HasRow()) return NullOr<FileLocation>();
    return NullOr<FileLocation>(FileLocation(CopiedUString<UTF8>(TextBinder::Column(lookup, 0)).Ref()));
}

NullOr<FileLocation> DownloadPluginManager::PluginFor(const URL& url)
{
    const URLInfo info(url);
    if (!info.HasScheme()) return NullOr<FileLocation>();
    return PluginFor(info.Scheme());
}

bool DownloadPluginManager::HasPluginFor(const URL& url) { return !PluginFor(url).IsNull(); }

void DownloadPluginManager::AddPlugin(const UStringRef<UTF8>& protocol, const FileLocation& program)
{
    LogStreamHandler(U8("critical"), U8("")) << "DownloadPluginManager: Adding plugin for protocol: \"" << protocol
                                             << "\" Plugin file: " << program.PathRef();
    const SQLite::AutoStmt add = SQLite::prepare(
        m_db, "replace into PLUGINS ( Protocol, Plugin ) values               (        ?,      ? ) ");
    TextBinder::Bind(add, 1, protocol);
    TextBinder::Bind(add, 2, program.PathRef());
    SQLite::Stepper(add.Get());
}

void DownloadPluginManager::RemovePlugin(const UStringRef<UTF8>& protocol)
{
    LogStreamHandler(U8("critical"), U8("")) << "DownloadPluginManager: Removing plugin for protocol: " << protocol;
    for (auto batch = m_running.begin(); batch != m_running.end();) {
        if (batch->second.Name().Ref() == protocol) {
            batch->second.Suspend(m_reports);
            batch = m_running.erase(batch);
        } else {
            ++batch;
        }
    }
    const SQLite::AutoStmt remove = SQLite::prepare(m_db, "delete from PLUGINS where Protocol = ?");
    TextBinder::Bind(remove, 1, protocol);
    SQLite::Stepper(remove.Get());
}

void DownloadPluginManager::ReceiveMessage(const FileLocation& file)
{
    if (!m_inboxTrusted)
        throw DownloadPluginFileRefused(U8("DownloadPluginManager: plugin messages are refused: the inbox is not private"));
    const std::string bytes = ReadInboxMessage(file);
    const DownloadPluginMessage message = DownloadPluginMessage::Read(ParseJSONToTree(View(bytes)));
    switch (message.kind) {
    case DownloadPluginMessage::Add:
        if (message.protocol.IsNull() || message.location.IsNull())
            throw DownloadPluginException(U8("DownloadPluginManager: add message without protocol or location"));
        CheckPluginLocation(message.location.Value());
        AddPlugin(message.protocol.Value().Ref(), message.location.Value());
        break;
    case DownloadPluginMessage::Remove:
        if (message.protocol.IsNull())
            throw DownloadPluginException(U8("DownloadPluginManager: remove message without protocol"));
        RemovePlugin(message.protocol.Value().Ref());
        break;
    case DownloadPluginMessage::Status:
        if (message.batchID.IsNull())
            throw DownloadPluginException(U8("DownloadPluginManager: status message without batch id"));
        UpdateDownloadStatus(message.batchID.Value(), message.statuses);
        break;
    case DownloadPluginMessage::Unrecognized:
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8(""))
                << "DownloadPluginManager: Unrecognized plugin message in inbox; discarding " << file.PathRef();
        break;
    }
}

void DownloadPluginManager::UpdateDownloadStatus(int64_t batchID, const std::vector<DownloadPluginStatus>& statuses)
{
    Debug("DownloadPluginManager: received status update from plugin " + std::to_string(batchID));
    const auto batch = m_running.find(batchID);
    if (batch == m_running.end()) return;
    batch->second.Update(m_reports, statuses);
    if (batch->second.Finished()) m_running.erase(batch);
}

void DownloadPluginManager::AddToBatch(const DownloadRequestTarget& target, const FileLocation& destination)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "DownloadPluginManager: Adding download to batch "
                                              << DownloadRequestTargetToText(target);
    const int64_t downloadID = m_nextDownloadID++;
    const URLInfo info(target.GetURL().Value());
    m_pending[CopiedUString<UTF8>(info.Scheme())].Add(downloadID, target, destination);
}

void DownloadPluginManager::StartBatch()
{
    if (!m_pending.empty()) {
        size_t count = 0;
        for (const auto& entry : m_pending) count += entry.second.Downloads().size();
        Debug("DownloadPluginManager: About to start plugins for batch of " + std::to_string(count) + " downloads");
    }
    std::map<CopiedUString<UTF8>, DownloadPluginBatch> pending;
    pending.swap(m_pending);
    for (auto& [protocol, batch] : pending) {
        const int64_t batchID = m_nextBatchID++;
        const NullOr<FileLocation> program = PluginFor(protocol.Ref());
        if (program.IsNull()) {
            batch.FailAll(m_reports, U8("The download plugin has been deleted."));
            continue;
        }
        DownloadPluginBatch& running = m_running[batchID] = batch;
        running.SetID(batchID, protocol.Ref());
        running.Start(m_reports, program.Value(), m_inbox);
    }
}

void DownloadPluginManager::MarkDeadPlugins()
{
    for (auto& entry : m_running)
        if (!entry.second.Running()) entry.second.dead = true;
}

void DownloadPluginManager::SweepDeadPlugins()
{
    for (auto batch = m_running.begin(); batch != m_running.end();) {
        if (batch->second.dead) {
            batch->second.FailAll(m_reports, U8("The download plugin exited unexpectedly"));
            batch = m_running.erase(batch);
        } else {
            ++batch;
        }
    }
}

void DownloadPluginManager::Suspend()
{
    for (auto& entry : m_running) entry.second.Suspend(m_reports);
}
