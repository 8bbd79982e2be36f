/*
 * Computes digests by writing a stream through an OpenSSL digest BIO. A receiver is armed with a
 * digest through operator(), driven by Start(), Receive() and ReceiveEnd(), and then asked for its
 * Value(). HashSet forwards the same calls to one receiver per algorithm, and the HashFile
 * functions arm a receiver and let ReadFile() drive it.
 */
#include "crypto/OpenSSLHashReceiver.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "platform/FileReading.h"

DataReceiver& OpenSSLHashReceiver::operator()(const EVP_MD* digest)
{
    m_digest = digest;
    // The chain of an earlier run stays in place until Start() replaces it.
    m_value = OpenSSLHashValue();
    return *this;
}

DataReceiver& OpenSSLHashReceiver::operator()(int32_t nid)
{
    return (*this)(EVPInitializer::The().Get(nid));
}

void OpenSSLHashReceiver::Start()
{
    AutoBIODeque chain(NewDigestBIO(m_digest));
    // A digest filter hashes only the bytes that the next BIO accepts, so it needs this sink,
    // which accepts everything. Building the chain in a local leaves m_chain untouched if a step
    // throws.
    chain.PushBack(NewBIO(KIV_CRYPTO(BIO_s_null)()));
    m_chain = std::move(chain);
    m_value = OpenSSLHashValue();
}

void OpenSSLHashReceiver::Receive(ConstData data)
{
    // More input makes a digest cached by Value() stale.
    m_value = OpenSSLHashValue();
    m_chain.Head() << data;
}

void OpenSSLHashReceiver::ReceiveEnd()
{
    m_value = OpenSSLHashValue();
    FlushBIO(m_chain.Head());
}

const OpenSSLHashValue& OpenSSLHashReceiver::Value() const
{
    if (m_value.HasData() && m_value.HasAlgorithm())
        return m_value;
    if (m_chain.Empty() || m_digest == nullptr)
        throw BIOReadFailed(); // nothing was started: there is no digest to read
    m_value = MakeOpenSSLHashValue(Bio(), KIV_CRYPTO(EVP_MD_type)(m_digest));
    return m_value;
}

DataReceiver& HashSet::operator()(const HashAlgorithmSet& algorithms)
{
    m_receivers.clear();
    m_algorithms = algorithms;
    for (int32_t nid : algorithms) {
        auto receiver = std::make_unique<OpenSSLHashReceiver>();
        (*receiver)(GetEVP_MD(nid));
        m_receivers[nid] = std::move(receiver);
    }
    return *this;
}

const OpenSSLHashReceiver* HashSet::Get(int32_t nid) const
{
    const auto found = m_receivers.find(nid);
    return found != m_receivers.end() ? found->second.get() : nullptr;
}

void HashSet::Start()
{
    for (auto& entry : m_receivers)
        entry.second->Start();
}

void HashSet::Receive(ConstData data)
{
    for (auto& entry : m_receivers)
        entry.second->Receive(data);
}

void HashSet::ReceiveEnd()
{
    for (auto& entry : m_receivers)
        entry.second->ReceiveEnd();
}

OpenSSLHashValue HashFile(const FileLocation& file, const EVP_MD* digest, uint64_t start)
{
    OpenSSLHashReceiver receiver;
    ReadFile(file, receiver(digest), start, nullptr);
    return receiver.Value();
}

OpenSSLHashValue HashFile(const FileLocation& file, const EVP_MD* digest, uint64_t start, uint64_t end)
{
    OpenSSLHashReceiver receiver;
    ReadFile(file, receiver(digest), start, end, nullptr);
    return receiver.Value();
}

void HashFile(const FileLocation& file, const HashAlgorithmSet& algorithms, HashSet& hashes)
{
    // The results stay in the set: the caller fetches them with Get(nid)->Value(), after checking
    // Get() for null.
    ReadFile(file, hashes(algorithms), 0, nullptr);
}
