#include "logging/LogStreamHandler.h"

#include <string>

#include "logging/LogManager.h"

LogStreamHandler::LogStreamHandler(const UStringRef<UTF8>& category, const UStringRef<UTF8>& folder)
    : m_category(category), m_folder(folder)
{
    Indent();
}

LogStreamHandler::LogStreamHandler(const UStringRef<UTF8>& category, bool flag) : m_category(category), m_flag(flag)
{
    Indent();
}

LogStreamHandler::LogStreamHandler(const UStringRef<UTF8>& category, AuditMessageVersion version,
                                   AuditMessagePriority priority, const UStringRef<UTF8>& user,
                                   AuditEventSource source, AuditEventLabel label, AuditEventType type,
                                   const NullOr<IPAddressUnified>& address, const UStringRef<UTF8>& folder)
    : m_category(category),
      m_folder(folder),
      m_user(user),
      m_version(version),
      m_priority(priority),
      m_source(source),
      m_label(label),
      m_type(type),
      m_address(address),
      m_audit(true)
{
    Indent();
}

void LogStreamHandler::Indent()
{
    if (const uint32_t* depth = LoggingDepth()) {
        for (uint32_t i = 0; i < *depth; ++i)
            m_stream << "  ";
    }
}

LogStreamHandler::~LogStreamHandler()
{
    try {
        const std::string text = m_stream.str();
        const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
        const UStringRef<UTF8> message(begin, begin + text.size());
        LogManager& manager = LogManager::The();
        const bool hasFolder = !m_folder.Ref().IsEmpty();
        if (m_audit && !hasFolder)
            manager.QueueMessage(m_category, m_version, m_priority, m_user, m_source, m_label, m_type, m_address, message);
        else if (m_audit)
            manager.QueueFolderMessage(m_category, m_version, m_priority, m_user, m_source, m_label, m_type, m_address,
                                       message, m_folder);
        else if (hasFolder)
            manager.QueueFolderMessage(m_category, message, m_folder);
        else
            manager.QueueMessage(m_category, message, m_flag);
    } catch (...) {
        // The line is lost.
    }
}
