#include "logging/RepeatedFailureLine.h"

std::string RepeatedFailureLine::Line(const std::string& key, const std::string& text, Instant now)
{
    const bool again = m_said && key == m_last;
    if (again && (now - m_lastSaid).Microseconds() < m_period.Microseconds()) {
        ++m_heldBack;
        return std::string();
    }
    std::string line = text;
    if (again && m_heldBack > 0) line += " (" + std::to_string(m_heldBack) + " more since the last such line)";
    m_said = true;
    m_last = key;
    m_lastSaid = now;
    m_heldBack = 0;
    return line;
}
