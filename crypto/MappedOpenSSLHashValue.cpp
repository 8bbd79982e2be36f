/*
 * Fills the pair of digests from a file, a known digest or a stream, and answers lookups by
 * algorithm. Either field can stay null, so the getters throw NoSuchMappedHash for an absent
 * digest, while Contains just answers false.
 */
#include "crypto/MappedOpenSSLHashValue.h"

#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "formats/DataSerialize.h"

MappedOpenSSLHashValue::MappedOpenSSLHashValue(const FileLocation& file, const NullOr<OpenSSLHashValue>& known)
{
    // A known value lacking its data or its algorithm counts as not known, and both digests are
    // computed below.
    if (!known.IsNull() && known.Value().HasData() && known.Value().HasAlgorithm()) {
        const OpenSSLHashValue& given = known.Value();
        if (given.AlgorithmOrZero() == kNID_sha256) {
            m_sha256 = given;
            m_sha1 = HashFile(file, EVPDigests::SHA1(), 0);
        } else if (given.AlgorithmOrZero() == kNID_sha1) {
            m_sha1 = given;
            m_sha256 = HashFile(file, EVPDigests::SHA256(), 0);
        }
        return;
    }
    HashSet hashes;
    HashFile(file, HashAlgorithmSet(kNID_sha1, kNID_sha256), hashes);
    m_sha256 = hashes.Get(kNID_sha256)->Value();
    m_sha1 = hashes.Get(kNID_sha1)->Value();
}

const OpenSSLHashValue& MappedOpenSSLHashValue::GetSHA256() const
{
    if (m_sha256.IsNull())
        throw NoSuchMappedHash();
    return m_sha256.Value();
}

const OpenSSLHashValue& MappedOpenSSLHashValue::GetSHA1() const
{
    if (m_sha1.IsNull())
        throw NoSuchMappedHash();
    return m_sha1.Value();
}

const OpenSSLHashValue& MappedOpenSSLHashValue::GetHash(const OpenSSLHashValue& value) const
{
    // The value only selects the algorithm; the digest returned may differ from it. Use Contains
    // to compare.
    switch (value.GetAlgorithm()) {
    case kNID_sha256:
        return GetSHA256();
    case kNID_sha1:
        return GetSHA1();
    default:
        throw NoSuchMappedHash();
    }
}

bool MappedOpenSSLHashValue::Contains(const OpenSSLHashValue& value) const
{
    const NullOr<OpenSSLHashValue>* held = nullptr;
    // AlgorithmOrZero lets a value without an algorithm match neither branch and give false, where
    // GetHash would throw.
    if (value.AlgorithmOrZero() == kNID_sha256)
        held = &m_sha256;
    else if (value.AlgorithmOrZero() == kNID_sha1)
        held = &m_sha1;
    return held != nullptr && !held->IsNull() && held->Value() == value;
}

void DataSerialize(ByteSink& out, const MappedOpenSSLHashValue& value)
{
    // The order is part of the stored format: the reader below expects SHA-256 first.
    DataSerialize(out, value.SHA256OrNull());
    DataSerialize(out, value.SHA1OrNull());
}

void DataSerialize(DataReader& in, MappedOpenSSLHashValue& value)
{
    // Both are read into locals first, so a read that throws midway leaves the target unchanged.
    NullOr<OpenSSLHashValue> sha256;
    NullOr<OpenSSLHashValue> sha1;
    DataSerialize(in, sha256);
    DataSerialize(in, sha1);
    if (!sha256.IsNull())
        value.m_sha256 = sha256;
    if (!sha1.IsNull())
        value.m_sha1 = sha1;
}
