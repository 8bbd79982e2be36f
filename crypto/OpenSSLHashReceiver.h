#pragma once
// Receivers that digest a byte stream as it passes: OpenSSLHashReceiver with one algorithm, HashSet with
// several at once (a stream is read once whatever the number of algorithms), and HashFile over a file.

#include "core/DataReceiver.h"
#include "crypto/AutoBIO.h"
#include "crypto/HashAlgorithmSet.h"
#include "crypto/OpenSSLHashValue.h"
#include "platform/FileLocation.h"

#include <map>
#include <memory>
#include <set>

class OpenSSLHashReceiver : public DataReceiver {
public:
    using DataReceiver::Receive;

    OpenSSLHashReceiver() = default;

    // Binds the digest (or the digest of a NID, null for an unknown one) and clears the result.
    DataReceiver& operator()(const EVP_MD* digest);
    DataReceiver& operator()(int32_t nid);

    // A new digest filter for the bound digest in front of a null sink (NewDigestBIOFailed for none).
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

    // The digest filter at the chain's head.
    BIO* Bio() const { return m_chain.Head(); }
    // The digest, read from the filter once and cached (reading finishes the library's digest).
    const OpenSSLHashValue& Value() const;

private:
    const EVP_MD* m_digest = nullptr;
    AutoBIODeque m_chain;
    mutable OpenSSLHashValue m_value;
};

class HashSet : public DataReceiver {
public:
    using DataReceiver::Receive;

    // Drops the receivers of an earlier arming and makes one receiver per algorithm of the set.
    DataReceiver& operator()(const HashAlgorithmSet& algorithms);
    // The receiver of the algorithm, null when the set was not armed with it.
    const OpenSSLHashReceiver* Get(int32_t nid) const;
    const HashAlgorithmSet& Algorithms() const { return m_algorithms; }

    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    HashAlgorithmSet m_algorithms;
    std::map<int32_t, std::unique_ptr<OpenSSLHashReceiver>> m_receivers;
};

// The digest of the file's bytes from the start offset to the end, or up to (not including) the end offset.
OpenSSLHashValue HashFile(const FileLocation& file, const EVP_MD* digest, uint64_t start);
OpenSSLHashValue HashFile(const FileLocation& file, const EVP_MD* digest, uint64_t start, uint64_t end);
// Arms the set with the algorithms and feeds it the whole file in one pass.
void HashFile(const FileLocation& file, const HashAlgorithmSet& algorithms, HashSet& hashes);
