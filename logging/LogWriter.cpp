#include "logging/LogWriter.h"

#include "text/MakeUString.h"

AutoUString<UTF8> LogWriter::Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message, bool)
{
    return Format(category, message);
}

AutoUString<UTF8> LogWriter::Format(const UStringRef<UTF8>&, AuditMessageVersion, AuditMessagePriority,
                                    const UStringRef<UTF8>&, AuditEventSource, AuditEventLabel, AuditEventType,
                                    const NullOr<IPAddressUnified>&, const UStringRef<UTF8>&)
{
    return MakeUString(U8("Not implemented ... "));
}
