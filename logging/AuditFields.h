#pragma once

// The five enumerations that classify an audit log line, and their texts in the audit form of the log
// file. Each is an unsigned 32-bit value; a value without a text gives the empty text (the priority gives
// "INFO"), so the relay's lines (source 6, label 8, type 6) show empty fields.

#include <cstdint>

#include "text/UStringRef.h"

enum AuditMessageVersion : uint32_t { AuditMessageVersion1 = 0 };

enum AuditMessagePriority : uint32_t {
    AuditPriorityEmergency = 0,
    AuditPriorityError = 1,
    AuditPriorityInfo = 2,
    AuditPriorityWarning = 3,
};

enum AuditEventSource : uint32_t {
    AuditSourceConsole = 0,
    AuditSourceRestAPI = 1,
    AuditSourceWebUI = 2,
    AuditSourceServer = 3,
    AuditSourceRelay = 4,
    AuditSourceClient = 5,
};

enum AuditEventLabel : uint32_t {
    AuditLabelAction = 0,
    AuditLabelAuthorization = 1,
    AuditLabelComputer = 2,
    AuditLabelRole = 3,
    AuditLabelSite = 4,
    AuditLabelUser = 5,
    AuditLabelSetting = 6,
    AuditLabelDatabase = 7,
};

enum AuditEventType : uint32_t {
    AuditTypeLogin = 0,
    AuditTypeLogout = 1,
    AuditTypeCreate = 2,
    AuditTypeDelete = 3,
    AuditTypeUpdate = 4,
    AuditTypeSearch = 5,
};

// The views refer to constants and stay valid for the life of the process.
namespace AuditEnum {
UStringRef<UTF8> ToUTF8Ref(const AuditMessageVersion version);
UStringRef<UTF8> ToUTF8Ref(const AuditMessagePriority priority);
UStringRef<UTF8> ToUTF8Ref(const AuditEventSource source);
UStringRef<UTF8> ToUTF8Ref(const AuditEventLabel label);
UStringRef<UTF8> ToUTF8Ref(const AuditEventType type);
}  // namespace AuditEnum
