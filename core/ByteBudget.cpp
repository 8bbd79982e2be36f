#include "core/ByteBudget.h"

#include <algorithm>

bool SharedByteBudget::TryReserve(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (bytes > m_limit || m_reserved > m_limit - bytes) return false;
    m_reserved += bytes;
    m_peak = std::max(m_peak, m_reserved);
    return true;
}

void SharedByteBudget::Release(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_reserved -= std::min(bytes, m_reserved);
}

uint64_t SharedByteBudget::Limit() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_limit;
}

void SharedByteBudget::SetLimit(uint64_t limit)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_limit = limit;
}

uint64_t SharedByteBudget::Reserved() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_reserved;
}

uint64_t SharedByteBudget::TakePeak()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    const uint64_t peak = m_peak;
    m_peak = m_reserved;
    return peak;
}

bool BudgetReservation::TryAdd(uint64_t bytes)
{
    if (!m_budget->TryReserve(bytes)) return false;
    m_held += bytes;
    return true;
}

void BudgetReservation::Release()
{
    if (m_held != 0) m_budget->Release(m_held);
    m_held = 0;
}

uint64_t BudgetReservation::Surrender()
{
    const uint64_t held = m_held;
    m_held = 0;
    return held;
}
