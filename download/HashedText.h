#pragma once

// A text viewed where it lies, with its hash worked out once: a table's shard is picked from the hash's bits
// and the shard's set asked with the same hash, not a second pass over the text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

struct HashedText {
    uint64_t hash;
    std::string_view text;

    static HashedText Of(std::string_view text)
    {
        static_assert(sizeof(std::size_t) == 8, "shards are picked from 64 bits");
        return HashedText{static_cast<uint64_t>(std::hash<std::string_view>()(text)), text};
    }
    bool operator==(const HashedText& other) const { return hash == other.hash && text == other.text; }

    struct Hash {
        std::size_t operator()(const HashedText& h) const { return static_cast<std::size_t>(h.hash); }
    };
};
