#pragma once
// The optional periodic self-check of what the relay keeps on disk (task "HealthCheck", off by default). A run
// looks at three areas, in this order: every file list of the mirrored site folders must parse and every other
// "__" file there must unpack as an archive; every mailbox file must have the SHA-1 its name states and every
// mailbox certificate must read as PEM; the current folder and full-site files that the gather state records for
// each site must exist. Damaged sites go to the gather state, which gathers them again; damaged mailbox files
// and certificates go to the mailbox state, which gathers the mailboxes again or deletes what none references.
// The check itself deletes only mailbox files and certificates it cannot check at all.
//
// Settings (client form, KIVRelay / HealthCheck): Enable and EnableAtStartup (0/1, default 0), DelayedStartUpMinutes
// (default 3, 0 counts as 1), IntervalMinutes (default 60, 0 counts as 1: a run never follows the last at once),
// and HealthCheckIntervalMinutes, the period the scheduler reads before every run, which despite its name counts
// SECONDS (stored values rely on that; its default is IntervalMinutes x 60).

#include <cstdint>
#include <vector>

#include "crypto/OpenSSLHashValue.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"
#include "platform/TaskScheduler.h"

class GatherOptionsManager;
class GatherState;
class MailboxState;

class RelayHealthCheck {
public:
    // Keeps the references; no file or settings access. The stop event is kept but no step consults it: a run that
    // has started goes to its end.
    RelayHealthCheck(GatherOptionsManager& options, const UnixPlatform::Event& stopEvent, GatherState& gatherState,
                     MailboxState& mailbox);

    // Registers "HealthCheck" unless it is switched off.
    void ScheduleTasks(TaskScheduler& scheduler);

    // One run.
    void Check();
    void CheckMirroredSites();
    void CheckMailbox();
    void CheckGatherStateDirectories();

    // The digests named by the damaged files of the folder and its subfolders (links skipped); a file whose name
    // or content cannot be checked is deleted.
    static std::vector<OpenSSLHashValue> CheckMailboxFiles(const FileLocation& folder);
    // The IDs of the damaged certificates of the folder (not its subfolders); one whose name is no decimal ID is
    // deleted.
    static std::vector<uint32_t> CheckMailboxCertificates(const FileLocation& folder);

private:
    GatherOptionsManager& m_options;
    const UnixPlatform::Event& m_stopEvent;
    GatherState& m_gatherState;
    MailboxState& m_mailbox;
};

// Reports the site to the gather state when the folder, or else the file in it, does not exist.
void CheckSiteFolderAndFile(const FileLocation& folder, const FileLocation& file, GatherState& gatherState,
                            uint32_t expectedVersion, const uint32_t& siteID);
