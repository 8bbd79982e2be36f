#pragma once
// The file-metadata record an entry's encrypted metadata holds once decrypted: version (1 for a SHA-1 hash,
// else 2), the binary agent transform, the size (8 bytes big-endian), then the SHA-1 digest (version 1) or the
// algorithm name, ":" and the digest bytes (version 2).

#include <cstdint>
#include <string>
#include <vector>

#include "core/ConstData.h"
#include "crypto/OpenSSLHashValue.h"
#include "text/ExceptionPL.h"
#include "trust/STDFileTransform.h"

class InvalidSTDFileMetadata : public ExceptionPL {
public:
    explicit InvalidSTDFileMetadata(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

std::string WriteSTDFileMetadata(const STDFileTransform& transform, uint64_t size, const OpenSSLHashValue& hash);
// Replaces the transform and the size as it goes, then the hash list with the one digest.
void ReadSTDFileMetadata(ConstData record, STDFileTransform& transform, uint64_t& size,
                         std::vector<OpenSSLHashValue>& hashes);
