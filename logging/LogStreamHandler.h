#pragma once

// One log line being built on the caller's stack. Callers stream text and numbers into it as into any
// output stream (UTF-8 text through UStringRef<UTF8>); its destructor queues the line in LogManager::The().
// Test IsLogging(category) first: a line that no writer takes is built for nothing.
//
//     if (IsLogging(U8("debug")))
//         LogStreamHandler(U8("debug"), U8("")) << "DownloadCache: removed " << count << " files";
//
// The line starts with two blanks per logging depth of the calling thread.

#include <cstdint>
#include <sstream>

#include "core/IPAddressUnified.h"
#include "core/NullOr.h"
#include "logging/AuditFields.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class LogStreamHandler {
public:
    // A plain line; a non-empty folder sends it to the folder writers.
    LogStreamHandler(const UStringRef<UTF8>& category, const UStringRef<UTF8>& folder);
    // A plain line whose flag reaches the writers' three-argument Format.
    LogStreamHandler(const UStringRef<UTF8>& category, bool flag);
    // A C string would silently pick the flag form.
    LogStreamHandler(const UStringRef<UTF8>& category, const char* folder) = delete;
    // An audit line; the address is copied when present.
    LogStreamHandler(const UStringRef<UTF8>& category, AuditMessageVersion version, AuditMessagePriority priority,
                     const UStringRef<UTF8>& user, AuditEventSource source, AuditEventLabel label,
                     AuditEventType type, const NullOr<IPAddressUnified>& address, const UStringRef<UTF8>& folder);
    // Queues the line. A failing writer's Format loses the line: a destructor cannot pass the failure on.
    ~LogStreamHandler();
    LogStreamHandler(const LogStreamHandler&) = delete;
    LogStreamHandler& operator=(const LogStreamHandler&) = delete;

    template <class T>
    LogStreamHandler& operator<<(const T& value)
    {
        m_stream << value;
        return *this;
    }
    LogStreamHandler& operator<<(const UStringRef<UTF8>& text)
    {
        m_stream << text;
        return *this;
    }
    LogStreamHandler& operator<<(const AutoUString<UTF8>& text) { return *this << text.Ref(); }
    LogStreamHandler& operator<<(const CopiedUString<UTF8>& text) { return *this << text.Ref(); }

    std::ostream& Stream() { return m_stream; }

private:
    void Indent();

    std::ostringstream m_stream;
    CopiedUString<UTF8> m_category;
    CopiedUString<UTF8> m_folder;
    CopiedUString<UTF8> m_user;
    AuditMessageVersion m_version = AuditMessageVersion1;
    AuditMessagePriority m_priority = AuditPriorityInfo;
    AuditEventSource m_source = AuditSourceConsole;
    AuditEventLabel m_label = AuditLabelAction;
    AuditEventType m_type = AuditTypeLogin;
    NullOr<IPAddressUnified> m_address;
    bool m_audit = false;
    bool m_flag = false;
};
