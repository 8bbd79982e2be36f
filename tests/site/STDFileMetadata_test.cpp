/*
 * Checks the binary record that carries a file's transform, size and hash: first as written bytes,
 * then through the reader, and last as ciphertext held by an STDFileItem. The expected bytes are
 * spelled out by hand, so writer and reader are not merely compared with each other. The
 * decryption test gets its ciphertext from the openssl command and its key pair from the source
 * tree, located through Source. InitializeOpenSSL comes first in each test, before a hash is
 * built.
 */
#include "site/STDFileMetadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SiteTestSupport.h"
#include "crypto/Keys.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/AutoBIO.h"
#include "site/STDFileItem.h"

using namespace sitetest;

namespace {

std::string Source(const std::string& path)
{
    // Without the variable the path is relative to the current directory, which works when the
    // tests run from the source root.
    const char* source = std::getenv("KIV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/" + path;
}

OpenSSLHashValue Hash(const char* algorithm, size_t bytes, unsigned char fill)
{
    const std::string digest(bytes, static_cast<char>(fill));
    // The name is passed as a begin and end pointer, so its closing NUL stays outside the range.
    return OpenSSLHashValue(ConstData(digest.data(), digest.size()),
                            UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(algorithm),
                                             reinterpret_cast<const uint8_t*>(algorithm) + std::char_traits<char>::length(algorithm)));
}

std::string Error(const std::string& record)
{
    // These outputs are dropped: only the outcome counts, either the exception's text or "read".
    // An exception of another type passes through and fails the calling test.
    STDFileTransform transform;
    uint64_t size = 0;
    std::vector<OpenSSLHashValue> hashes;
    try {
        ReadSTDFileMetadata(ConstData(record.data(), record.size()), transform, size, hashes);
    } catch (const InvalidSTDFileMetadata& e) {
        const UStringRef<UTF8> text = e.uwhat();
        return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
    }
    return "read";
}

}  // namespace

TEST(STDFileMetadata, RecordLayout)
{
    InitializeOpenSSL(false);
    // A sha1 hash gives version 1: the version byte, 00 01 for compressed, the size in eight bytes
    // with the highest first, then the bare digest. That is 11 + 20 = 31 bytes.
    const std::string sha1 = WriteSTDFileMetadata(STDFileTransform::Compressed(), 0x0102030405060708ull,
                                                  Hash("sha1", 20, 0xAB));
    EXPECT_EQ(sha1, std::string("\x01\x00\x01\x01\x02\x03\x04\x05\x06\x07\x08", 11) + std::string(20, '\xAB'));
    // A sha256 hash gives version 2, where the algorithm name and a colon precede the digest: 11 +
    // 7 + 32 = 50 bytes.
    const std::string sha256 = WriteSTDFileMetadata(STDFileTransform::Plain(), 5, Hash("sha256", 32, 0x11));
    EXPECT_EQ(sha256, std::string("\x02\x00\x00\0\0\0\0\0\0\0\x05", 11) + "sha256:" + std::string(32, '\x11'));

    STDFileTransform transform;
    uint64_t size = 0;
    // Two stale hashes go in, so the single hash expected afterwards proves that the reader
    // replaces the vector's content instead of appending to it.
    std::vector<OpenSSLHashValue> hashes{Hash("md5", 16, 1), Hash("md5", 16, 2)};
    ReadSTDFileMetadata(ConstData(sha256.data(), sha256.size()), transform, size, hashes);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0], Hash("sha256", 32, 0x11));
    EXPECT_EQ(transform.Type(), STDFileTransform::cPlain);
}

TEST(STDFileMetadata, BadRecords)
{
    InitializeOpenSSL(false);
    // Both heads are complete, 3 + 8 = 11 bytes with a size of zero, so a row built on them can
    // fail only in its hash part. Version 1 needs exactly 20 digest bytes, hence the rows with 19
    // and 21; version 2 needs a name, a colon and a digest.
    const std::string head = std::string("\x01\x00\x00", 3) + std::string(8, '\0');
    const std::string head2 = std::string("\x02\x00\x00", 3) + std::string(8, '\0');
    struct {
        std::string record;
        const char* error;
    } cases[] = {
        {"", "Invalid file-metadata (missing version)"},
        {std::string("\x03", 1), "Invalid file-metadata (incompatible version)"},
        {std::string("\x00", 1), "Invalid file-metadata (incompatible version)"},
        {std::string("\x01\x00\x00\x01", 4), "Invalid file-metadata (file size is missing or invalid)"},
        {head + std::string(19, 'x'), "Invalid file-metadata (file sha1 is missing or invalid)"},
        {head + std::string(21, 'x'), "Invalid file-metadata (file sha1 is missing or invalid)"},
        {head2 + "sha256", "Invalid file-metadata (bad hash format))"},
        {head2 + ":abc", "Invalid file-metadata (bad hash format))"},
        {head2 + "sha256:", "Invalid file-metadata (bad hash format))"},
        {head + std::string(20, 'x'), "read"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Error(c.record), c.error) << c.error;
}

TEST(STDFileMetadata, DecryptWithTheRecipientsKey)
{
    InitializeOpenSSL(false);
    TempDir dir;
    const std::string record = WriteSTDFileMetadata(STDFileTransform::Compressed(), 77, Hash("sha256", 32, 0x42));
    WriteBytes(dir / "record", record);
    // Encrypted by the openssl command with the relay certificate's public key (OAEP).
    const std::string command = "openssl pkeyutl -encrypt -certin -inkey '" + Source("tools/pki/dev/relay.cert.pem") +
                                "' -pkeyopt rsa_padding_mode:oaep -in '" + dir / "record" + "' -out '" + dir / "enc" +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    STDFileItem item(U8("FILE"), URL(U8("http://h/a")), U8("a"), Instant(), 1, {}, ManyVersion(), ManyVersion(), U8(""));
    // A null key is accepted here because the item holds no ciphertext yet.
    item.Decrypt(nullptr);  // nothing to decrypt
    EXPECT_FALSE(item.decrypted);
    item.encryptedMetadata = ReadBytes(dir / "enc");
    const std::string pem = ReadBytes(Source("tools/pki/dev/relay.key.pem"));
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    AutoEVP_PKEY key = ReadPrivateKey(bio, ConstData());
    item.Decrypt(key.Get());
    EXPECT_TRUE(item.decrypted);
    EXPECT_TRUE(item.encryptedMetadata.empty());
    EXPECT_EQ(item.agentSize, 77u);
    EXPECT_EQ(item.agentTransform.Type(), STDFileTransform::cCompressed);
    ASSERT_EQ(item.agentHashes.size(), 1u);
    item.Decrypt(key.Get());  // a second call does nothing
    EXPECT_EQ(item.agentSize, 77u);
}
