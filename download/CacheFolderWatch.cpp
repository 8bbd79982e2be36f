/*
 * Answers from m_present after Drain has applied the queued reports, both under m_mutex. A caller
 * asks Known, stats the names it did not know, then gives those it found to Confirm with the turn
 * Known returned.
 */
#include "download/CacheFolderWatch.h"

CacheFolderWatch::CacheFolderWatch(std::string folder) : m_entries(std::move(folder)) {}

bool CacheFolderWatch::Watching()
{
    uint64_t turn = 0;
    return Turn(turn);
}

bool CacheFolderWatch::Turn(uint64_t& turn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Drain();
    turn = m_turn;
    return m_watching;
}

void CacheFolderWatch::Drain()
{
    m_reported.clear();
    const FileChangeWatch::FolderEntries::Report report = m_entries.Changes(m_reported);
    if (report != FileChangeWatch::FolderEntries::Report::followed) {
        // Made anew, or no watch: only what is found from now on is known.
        m_present.clear();
        m_watching = report == FileChangeWatch::FolderEntries::Report::fresh;
        // Also raised here, so names found before the reset cannot be confirmed into the new set.
        ++m_turn;
        return;
    }
    for (const std::string& name : m_reported) {
        ++m_turn;
        m_present.erase(name);
    }
}

uint64_t CacheFolderWatch::Known(const std::vector<std::string_view>& names, std::vector<bool>& known)
{
    known.assign(names.size(), false);
    std::lock_guard<std::mutex> lock(m_mutex);
    Drain();
    if (m_watching && !m_present.empty()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            m_probe.assign(names[i].data(), names[i].size());
            known[i] = m_present.count(m_probe) != 0;
        }
    }
    return m_turn;
}

void CacheFolderWatch::Confirm(const std::vector<std::string_view>& names, uint64_t turn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Drain();
    // Known gave 7, a report came during the stats and made it 8: the names are dropped and get a
    // stat next time.
    if (!m_watching || m_turn != turn)
        return;
    for (const std::string_view name : names)
        m_present.emplace(name);
}
