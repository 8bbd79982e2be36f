#include "results/RepeatedFailureLine.h"

std::string RepeatedFailureLine::Line(const std::string& failure, Instant now)
{
    if (m_said && failure == m_last && (now - m_lastSaid).Microseconds() < m_period.Microseconds()) {
        ++m_heldBack;
        return std::string();
    }
    std::string line = failure;
    if (m_said && failure == m_last && m_heldBack > 0)
        line += " (" + std::to_string(m_heldBack) + " more since the last such line)";
    m_said = true;
    m_last = failure;
    m_lastSaid = now;
    m_heldBack = 0;
    return line;
}
