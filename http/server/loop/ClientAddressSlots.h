#pragma once

// ClientAddressSlots: how many connections each client address holds, against a cap. The server takes a slot
// at the accept and the connection holds it until it closes, on whichever thread that happens, so one
// address cannot fill the connection table however its connections are spread over reading, request
// threads and the writing pool. The addresses are also kept in order of what they hold: when the table is
// full, the one holding most gives up a connection for a newcomer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/IPAddressUnified.h"

class ClientAddressSlots : public std::enable_shared_from_this<ClientAddressSlots> {
public:
    // cap 0: no cap (the counts are kept all the same).
    static std::shared_ptr<ClientAddressSlots> Make(uint32_t cap);

    // A slot for one more connection of the address, or null when the address holds cap already. Dropping the
    // last copy of the result gives the slot back, from any thread. Every slot of one address has the same
    // get(), which names the address (below) while any of its slots is held.
    std::shared_ptr<void> Take(const IPAddressUnified& address);
    uint32_t Count(const IPAddressUnified& address) const;
    // The count of the address a slot (its get()) is of.
    uint32_t CountOf(const void* slot) const;
    // The addresses holding most, most first, at most n of them: each as its slots' get() and its count.
    void Largest(std::size_t n, std::vector<std::pair<const void*, uint32_t>>& into) const;

private:
    struct Address {
        std::string key;
        uint32_t count = 0;
    };
    using ByCount = std::set<std::pair<uint32_t, const Address*>, std::greater<std::pair<uint32_t, const Address*>>>;

    explicit ClientAddressSlots(uint32_t cap) : m_cap(cap) {}
    void Give(Address* address);

    const uint32_t m_cap;
    mutable std::mutex m_mutex;
    // Elements keep their place in memory: a slot refers to its address's.
    std::unordered_map<std::string, Address> m_counts;
    ByCount m_byCount;
};
