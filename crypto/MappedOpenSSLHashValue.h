#pragma once
// A file's SHA-256 and SHA-1 digests side by side. Given one of them, only the other is computed.

#include "core/ByteSink.h"
#include "core/DataReader.h"
#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "platform/FileLocation.h"

class NoSuchMappedHash : public DebuggableException {};

class MappedOpenSSLHashValue {
public:
    MappedOpenSSLHashValue() = default;
    // With a known SHA-256 or SHA-1 digest (taken as it is, not checked against the file) the other one is
    // computed; a known digest of another algorithm leaves both absent and the file unread; without a known
    // digest both are computed in one pass.
    MappedOpenSSLHashValue(const FileLocation& file, const NullOr<OpenSSLHashValue>& known);

    const OpenSSLHashValue& GetSHA256() const;
    const OpenSSLHashValue& GetSHA1() const;
    // The held digest of the value's algorithm (OpenSSLNoAlgorithm when it has none).
    const OpenSSLHashValue& GetHash(const OpenSSLHashValue& value) const;
    // Whether the held digest of the value's algorithm is present and equal to it.
    bool Contains(const OpenSSLHashValue& value) const;

    const NullOr<OpenSSLHashValue>& SHA256OrNull() const { return m_sha256; }
    const NullOr<OpenSSLHashValue>& SHA1OrNull() const { return m_sha1; }

private:
    friend void DataSerialize(DataReader& in, MappedOpenSSLHashValue& value);
    NullOr<OpenSSLHashValue> m_sha256;
    NullOr<OpenSSLHashValue> m_sha1;
};

// The SHA-256 digest then the SHA-1 digest, each as a NullOr<OpenSSLHashValue>; reading assigns each one
// that is present and leaves the target's field alone for an absent one.
void DataSerialize(ByteSink& out, const MappedOpenSSLHashValue& value);
void DataSerialize(DataReader& in, MappedOpenSSLHashValue& value);
