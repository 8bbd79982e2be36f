/*
 * Matches records to bursts in a bounded queue; lookups drop passed bursts, so records must come
 * in ascending offset order.
 */
#include "downloadplugins/DataBurst.h"

void DataBurstQueue::Push(const DataBurst& burst)
{
    if (m_bursts.size() >= m_capacity && !m_bursts.empty()) m_bursts.pop_front();
    m_bursts.push_back(burst);
}

DataBurst DataBurstQueue::FindBurstContaining(const DataBurst& record)
{
    // This check also makes the loop below stop before the queue empties.
    if (m_bursts.empty() || record.offset >= m_bursts.back().End()) return DataBurst();
    while (record.offset >= m_bursts.front().End()) m_bursts.pop_front();
    const DataBurst& front = m_bursts.front();
    if (front.offset <= record.offset && record.End() <= front.End()) return front;
    return DataBurst();
}
