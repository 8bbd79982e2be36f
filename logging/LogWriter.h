#pragma once

// The interfaces of a log destination as LogManager calls them. The manager holds plain pointers and never
// deletes a writer; it calls IsWriting while it rebuilds its category table, Format on the producing thread
// while it queues a line, and Write on the logging thread with a batch, always with its mutex held: a
// writer must not call back into the manager.

#include <utility>
#include <vector>

#include "core/IPAddressUnified.h"
#include "core/NullOr.h"
#include "logging/AuditFields.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class LogWriter {
public:
    virtual ~LogWriter() = default;
    // Whether this writer takes the category now.
    virtual bool IsWriting(const UStringRef<UTF8>& category) = 0;
    // The text to queue for a plain line.
    virtual AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) = 0;
    // The form the manager calls for plain lines; the base ignores the flag.
    virtual AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message, bool flag);
    // The text to queue for an audit line; the base gives "Not implemented ... ".
    virtual AutoUString<UTF8> Format(const UStringRef<UTF8>& category, AuditMessageVersion version,
                                     AuditMessagePriority priority, const UStringRef<UTF8>& user,
                                     AuditEventSource source, AuditEventLabel label, AuditEventType type,
                                     const NullOr<IPAddressUnified>& address, const UStringRef<UTF8>& message);
    // A batch of formatted lines, oldest first.
    virtual void Write(const std::vector<CopiedUString<UTF8>>& lines) = 0;
};

// A destination that also receives a folder name with each line.
class FolderLogWriter {
public:
    virtual ~FolderLogWriter() = default;
    virtual bool IsWriting(const UStringRef<UTF8>& category) = 0;
    virtual AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) = 0;
    virtual AutoUString<UTF8> Format(const UStringRef<UTF8>& category, AuditMessageVersion version,
                                     AuditMessagePriority priority, const UStringRef<UTF8>& user,
                                     AuditEventSource source, AuditEventLabel label, AuditEventType type,
                                     const NullOr<IPAddressUnified>& address, const UStringRef<UTF8>& message) = 0;
    virtual void Write(const std::vector<std::pair<FileName, CopiedUString<UTF8>>>& lines) = 0;
};
