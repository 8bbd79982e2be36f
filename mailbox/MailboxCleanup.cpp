// The periodic clean-up: mailboxes of computers no longer registered below the relay, and the mailbox files no
// mailbox references.

#include <string>

#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxLog.h"
#include "mailbox/MailboxRecords.h"
#include "mailbox/MailboxState.h"
#include "mailbox/MailboxText.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "registration/ClientRegistrationList.h"

namespace {

std::string NameText(const FileLocation& location)
{
    const FileName name = location.Name();
    const ConstData bytes = MailboxBytes(name.NameURef());
    return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.Length());
}

void Delete(const FileLocation& location, const std::string& name, bool isLink)
{
    try {
        // A link is unlinked, whatever it points at.
        if (isLink)
            UnixPlatform::DeleteFile(location);
        else
            ForceNonexistence(location);
        MailboxDebug("Mailbox cleanup: deleted " + name);
    } catch (...) {
        MailboxDebug("Mailbox cleanup: error deleting " + name + ": " + MailboxDiagnostic());
    }
}

// Whether the name before its last extension is the SHA-1 of a referenced file.
bool IsReferencedName(const FileLocation& location, const std::string& name, MailboxDatabase& database)
{
    OpenSSLHashValue sha1;
    try {
        const AutoUString<UTF8> base = location.Name().BaseNameString();
        sha1 = MakeOpenSSLHashValueFromHex(MailboxBytes(base.Ref()), kMailboxSHA1Algorithm);
    } catch (...) {
        MailboxDebug("Mailbox cleanup: error getting hash from " + name + ": " + MailboxDiagnostic());
        return false;
    }
    return database.IsFileReferenced(sha1);
}

}  // namespace

void MailboxState::GarbageCollect(const UnixPlatform::Event& stop)
{
    MailboxDebug("Mailbox cleanup: beginning cleanup");
    try {
        const std::vector<uint64_t> gone = m_registrations.SelectNonDescendants(m_database.AllComputerIDs());
        if (!gone.empty())
            m_database.Delete(gone);
        GarbageCollectFiles(stop, MailboxFileDirectory(m_baseDirectory), m_database);
    } catch (...) {
        MailboxDebug("Mailbox cleanup: cleanup error: " + MailboxDiagnostic());
    }
    MailboxDebug("Mailbox cleanup: cleanup complete");
}

uint32_t MailboxState::GarbageCollectFiles(const UnixPlatform::Event& stop, const FileLocation& directory,
                                           MailboxDatabase& database)
{
    uint32_t kept = 0;
    for (FileLoop loop(directory, U8(""), true); loop.Unfinished(); ++loop) {
        if (stop.IsSet())
            break;
        const FileItem& entry = *loop;
        const FileLocation& location = entry.Location();
        const std::string name = NameText(location);
        // The entry itself (lstat): a link to a directory is never descended into.
        const mode_t mode = entry.Info().own.st_mode;
        const bool isLink = S_ISLNK(mode);
        if (S_ISDIR(mode)) {
            const uint32_t below = GarbageCollectFiles(stop, location, database);
            // A sweep the stop cut short may have missed kept files: the directory stays, and so does the walk.
            if (stop.IsSet())
                break;
            if (below == 0)
                Delete(location, name, false);
            kept += below;
        } else if (S_ISREG(mode) || isLink) {
            if (IsReferencedName(location, name, database))
                ++kept;
            else
                Delete(location, name, isLink);
        }
    }
    return kept;
}
