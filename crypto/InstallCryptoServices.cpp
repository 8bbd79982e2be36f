/*
 * Adapts the crypto layer's checksum and random functions to the signatures the lower layers'
 * hooks take, then registers them. The adapters share no state: each checksum run has a
 * ChecksumReceiver of its own.
 */
#include "crypto/InstallCryptoServices.h"

#include "core/ManyVersion.h"
#include "crypto/ASN1Decode.h"
#include "crypto/ChecksumReceiver.h"
#include "crypto/MultipartSigned.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/SecureRandom.h"
#include "formats/MultipartBoundary.h"
#include "platform/FileItem.h"
#include "platform/RetryTimer.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

uint32_t VersionCRC32(ConstData bytes)
{
    ChecksumReceiver crc;
    crc.Start();
    crc.Receive(bytes);
    crc.ReceiveEnd();
    return crc.Checksum();
}

uint32_t RetryRandom32()
{
    return SecureRandom32();
}

// FileItem reads the register and complements it itself.
class FileChecksum : public FileChecksumReceiver {
public:
    using DataReceiver::Receive;
    void Start() override { m_crc.Start(); }
    void Receive(ConstData data) override { m_crc.Receive(data); }
    void ReceiveEnd() override { m_crc.ReceiveEnd(); }
    // Checksum() is the finished, complemented value, so complementing it again gives back the
    // register: a checksum of 0x0000FFFF is reported as 0xFFFF0000.
    uint32_t Register() const override { return ~m_crc.Checksum(); }

private:
    ChecksumReceiver m_crc;
};

std::unique_ptr<FileChecksumReceiver> MakeFileChecksum()
{
    return std::make_unique<FileChecksum>();
}

void BoundaryRandomBytes(unsigned char* buffer, int count)
{
    // Must come before the cast below, where a count of -1 would turn into 4294967295 bytes.
    if (count <= 0)
        return;
    const std::vector<unsigned char> bytes = SecureRandomBytes(static_cast<unsigned>(count));
    std::memcpy(buffer, bytes.data(), bytes.size());
}

} // namespace

void InstallCryptoServices()
{
    // Comes first so that a throw leaves every hook as it was.
    CheckOpenSSLInitialized();
    SetManyVersionCRC32(&VersionCRC32);
    InstallASN1DecodeFailureThrower();
    SetRetryTimerRandomSource(&RetryRandom32);
    SetFileChecksumReceiverMaker(&MakeFileChecksum);
    InstallMIMEHashAlgorithmLookup();
    SetBoundaryRandomSource(&BoundaryRandomBytes);
}
