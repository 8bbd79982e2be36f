#pragma once

// ClientAddressSlots: how many connections each client address holds, against a cap. The server takes a slot
// at the accept and the connection holds it until it closes, on whichever thread that happens, so one
// address cannot fill the connection table however its connections are spread over reading, request
// threads and the writing pool.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/IPAddressUnified.h"

class ClientAddressSlots : public std::enable_shared_from_this<ClientAddressSlots> {
public:
    // cap 0: no cap (the counts are kept all the same).
    static std::shared_ptr<ClientAddressSlots> Make(uint32_t cap);

    // A slot for one more connection of the address, or null when the address holds cap already. Dropping the
    // last copy of the result gives the slot back, from any thread.
    std::shared_ptr<void> Take(const IPAddressUnified& address);
    uint32_t Count(const IPAddressUnified& address) const;

private:
    explicit ClientAddressSlots(uint32_t cap) : m_cap(cap) {}
    void Give(const std::string& key);

    const uint32_t m_cap;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, uint32_t> m_counts;
};
