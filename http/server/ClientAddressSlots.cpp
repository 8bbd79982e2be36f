/*
 * Counts open connections by the text form of the client address, under one mutex. Take raises the
 * count and returns a handle whose deleter calls Give, so the handle's lifetime is the slot's
 * lifetime.
 */
#include "http/server/ClientAddressSlots.h"

#include "http/server/HTTPText.h"

std::shared_ptr<ClientAddressSlots> ClientAddressSlots::Make(uint32_t cap)
{
    return std::shared_ptr<ClientAddressSlots>(new ClientAddressSlots(cap));
}

std::shared_ptr<void> ClientAddressSlots::Take(const IPAddressUnified& address)
{
    std::string key = HTTPText::AddressText(address);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A new address starts at 0, which is below any nonzero cap, so a refusal leaves no zero
        // entry behind.
        uint32_t& count = m_counts[key];
        if (m_cap != 0 && count >= m_cap) return nullptr;
        ++count;
    }
    // The slot keeps the counts alive: a connection may outlive the server that accepted it.
    auto self = shared_from_this();
    // The pointer is just a non-null token; the deleter frees nothing and gives the slot back.
    return std::shared_ptr<void>(static_cast<void*>(this), [self, key = std::move(key)](void*) { self->Give(key); });
}

void ClientAddressSlots::Give(const std::string& key)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_counts.find(key);
    if (found == m_counts.end()) return;
    if (--found->second == 0) m_counts.erase(found);
}

uint32_t ClientAddressSlots::Count(const IPAddressUnified& address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_counts.find(HTTPText::AddressText(address));
    return found == m_counts.end() ? 0 : found->second;
}
