#pragma once
// Bytes of a secret (a private key's PEM, a password) held in memory: room for 16 KiB is reserved up front so
// that appending never moves them and leaves a copy behind in freed memory, and they are wiped before release.

#include <string.h>

#include <vector>

#include "core/ConstData.h"

struct SecretBytes {
    SecretBytes() { bytes.reserve(16384); }
    ~SecretBytes() { Wipe(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    ConstData Data() const { return ConstData(bytes.data(), bytes.size()); }
    // Zeroes the bytes (a store the compiler may not drop) and empties the vector, keeping its room.
    void Wipe()
    {
        if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
        bytes.clear();
    }

    std::vector<unsigned char> bytes;
};
