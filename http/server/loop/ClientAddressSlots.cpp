/*
 * Keeps the number of open connections per client address under one mutex, in two structures that
 * change together: a map from the address text to its element, and a set of count and element
 * pairs sorted largest first. Take raises a count and returns a shared pointer whose deleter calls
 * Give, which lowers it and drops the element at zero.
 */
#include "http/server/loop/ClientAddressSlots.h"

#include "http/server/HTTPText.h"

std::shared_ptr<ClientAddressSlots> ClientAddressSlots::Make(uint32_t cap)
{
    return std::shared_ptr<ClientAddressSlots>(new ClientAddressSlots(cap));
}

std::shared_ptr<void> ClientAddressSlots::Take(const IPAddressUnified& address)
{
    std::string key = HTTPText::AddressText(address);
    Address* entry;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Creates the element with count 0 for a new address. The cap test cannot refuse that one,
        // as a nonzero cap is at least 1, so a refusal leaves no empty element behind.
        entry = &m_counts[key];
        if (m_cap != 0 && entry->count >= m_cap) return nullptr;
        if (entry->count == 0) {
            entry->key = std::move(key);
        } else {
            // The count is part of the sort key, so the old pair must go before it changes: from 2
            // to 3, {2, entry} is erased and {3, entry} inserted.
            m_byCount.erase({entry->count, entry});
        }
        ++entry->count;
        m_byCount.insert({entry->count, entry});
    }
    // The slot keeps the counts alive: a connection may outlive the server that accepted it.
    auto self = shared_from_this();
    return std::shared_ptr<void>(static_cast<void*>(entry), [self](void* a) { self->Give(static_cast<Address*>(a)); });
}

void ClientAddressSlots::Give(Address* address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_byCount.erase({address->count, address});
    if (--address->count == 0) {
        // Copied first: the key the lookup compares with is the element's own.
        const std::string key = address->key;
        m_counts.erase(key);
        return;
    }
    m_byCount.insert({address->count, address});
}

uint32_t ClientAddressSlots::Count(const IPAddressUnified& address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_counts.find(HTTPText::AddressText(address));
    return found == m_counts.end() ? 0 : found->second.count;
}

uint32_t ClientAddressSlots::CountOf(const void* slot) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<const Address*>(slot)->count;
}

void ClientAddressSlots::Largest(std::size_t n, std::vector<std::pair<const void*, uint32_t>>& into) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Appends to what the vector already holds; it is not cleared first.
    for (auto i = m_byCount.begin(); i != m_byCount.end() && n > 0; ++i, --n) into.emplace_back(i->second, i->first);
}
