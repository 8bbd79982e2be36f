/*
 * Pins the binary form of a mailbox response. Write and Read wrap the real writer and reader
 * around a string, and the tests compare exact bytes, round trips and refusals. Replacement
 * operators new and delete count allocations while the counting flag is set, which lets a test
 * show that a forged element count reserves no memory. A last test puts the seed corpus through
 * every truncation and a set of byte changes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <new>

#include "MailboxTestSupport.h"
#include "core/NoMoreData.h"
#include "core/RequiredValueWouldOverflow.h"
#include "core/StringReceiver.h"
#include "formats/FormatError.h"
#include "mailbox/MailboxResponseFormat.h"

using namespace mailboxtest;

// Counts the program's allocations while a test asks, to show that a forged count sizes nothing.
namespace {
// The operators below serve the whole program, the test framework included, so counting stays off
// except around the calls being measured. Both variables are atomic because any thread may
// allocate.
std::atomic<bool> counting{false};
std::atomic<unsigned> allocations{0};
}  // namespace

// Out of line, so that the compiler does not pair the malloc and free inside them with new and delete.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    // malloc(0) may return null, which operator new must not do, so a request for zero bytes asks
    // for one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced along with the plain one, so that memory from malloc goes back
// to free whichever the compiler calls.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string Write(const MailboxResponse& response)
{
    std::string bytes;
    StringReceiver out(bytes);
    WriteMailboxResponse(out, response);
    return bytes;
}

MailboxResponse Read(const std::string& bytes)
{
    ConstDataReader reader(ConstData(bytes.data(), bytes.size()));
    return ReadMailboxResponse(reader);
}

// The ID and time have a different value in each byte, so the expected hex shows their order:
// 0x1122334455667788 is written as 8877665544332211.
MailboxResponse WithComputer(uint32_t version, const ManyVersion& v, int32_t algorithm)
{
    MailboxResponse r;
    r.version = version;
    r.computers.emplace_back(0x1122334455667788ull, v, Instant(0x0102030405060708ll), Bytes("S"), algorithm, 5,
                             std::vector<MailboxFileReference>{{9, Bytes("E")}});
    return r;
}

}  // namespace

TEST(MailboxResponseFormat, GoldenBytes)
{
    MailboxResponse withEpoch(NullOr<Instant>(Instant(0x0102030405060708ll)));
    MailboxResponse oneFile;
    // The key 3 and the file ID 4 differ here so that the bytes show both being written, key
    // first.
    oneFile.files[3] = MailboxFile(4, SHA1("00112233445566778899aabbccddeeff00112233"), {});
    MailboxResponse oneAttribute;
    oneAttribute.files[3] = MailboxFile(3, SHA1("00112233445566778899aabbccddeeff00112233"), {{U8("N"), U8("ab")}});
    const std::string computer = "8877665544332211";
    const std::string tail = "0807060504030201 01000000 53";
    // Integers are least significant byte first, so 14000000 is the hash length 20 and a0020000 is
    // algorithm 672. The byte after the format version is 01 for no epoch, or 00 followed by the
    // eight bytes of one. Version 1,2,0,0 loses its trailing zeros and becomes the count 02 and
    // two four-byte parts.
    const struct {
        const char* name;
        MailboxResponse response;
        std::string hex;
    } cases[] = {
        {"empty, no epoch", MailboxResponse(), "02 01 00000000 00000000"},
        {"epoch, least significant first", withEpoch, "02 00 0807060504030201 00000000 00000000"},
        {"file without attributes", oneFile,
         "02 01 01000000 0300000000000000 0400000000000000 14000000 00112233445566778899aabbccddeeff00112233 "
         "00000000 00000000"},
        {"file with one attribute", oneAttribute,
         "02 01 01000000 0300000000000000 0300000000000000 14000000 00112233445566778899aabbccddeeff00112233 "
         "01000000 01000000 4e 02000000 6162 00000000"},
        {"version 1,2,0,0 as two parts", WithComputer(2, Version({1, 2, 0, 0}), 672),
         "02 01 00000000 01000000 " + computer + " 02 01000000 02000000 " + tail +
             " a0020000 05000000 01000000 0900000000000000 01000000 45"},
        {"zero version as one byte, version 1 without algorithm", WithComputer(1, ManyVersion(), 64),
         "01 01 00000000 01000000 " + computer + " 00 " + tail + " 05000000 01000000 0900000000000000 01000000 45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Write(c.response);
        // Unhex and Hex bring the spaced text of the table to the same form as the output.
        EXPECT_EQ(Hex(bytes), Hex(Unhex(c.hex)));
        const MailboxResponse back = Read(bytes);
        EXPECT_TRUE(back == c.response);
        EXPECT_EQ(Write(back), bytes);
    }
}

TEST(MailboxResponseFormat, VersionOneReadsSHA1AndRewritesTheSameBytes)
{
    MailboxResponse response = SampleResponse();
    // Format version 1 has no field for the algorithm, so the reader has to supply 64 itself.
    response.version = 1;
    const std::string bytes = Write(response);
    const MailboxResponse back = Read(bytes);
    ASSERT_EQ(back.computers.size(), 2u);
    for (const auto& c : back.computers)
        EXPECT_EQ(c.signatureAlgorithm, 64);
    EXPECT_EQ(Hex(Write(back)), Hex(bytes));
    // Version 2 carries the algorithm through.
    EXPECT_TRUE(Read(Write(SampleResponse())) == SampleResponse());
}

TEST(MailboxResponseFormat, RefusesBeforeReadingOrSizing)
{
    for (const char* version : {"00", "03", "ff"}) {
        SCOPED_TRACE(version);
        EXPECT_THROW(Read(Unhex(version)), UnknownMailboxResponseVersion);
    }
    // A forged count in a 20-byte body fails at once without sizing anything.
    const std::string forgedFiles = Unhex("02 01 ffffffff") + std::string(14, '\0');
    const std::string forgedComputers = Unhex("01 01 00000000 ffffffff") + std::string(10, '\0');
    const std::string sample = Write(SampleResponse());
    allocations = 0;
    counting = true;
    // A valid body is read first as a control: if the counter missed the reader's allocations, the
    // zeros expected below would prove nothing.
    Read(sample);
    counting = false;
    EXPECT_GT(allocations.load(), 0u);  // the counter sees the reader's allocations
    for (const std::string& body : {forgedFiles, forgedComputers}) {
        ASSERT_EQ(body.size(), 20u);
        allocations = 0;
        counting = true;
        bool refused = false;
        try {
            Read(body);
        } catch (const NoMoreData&) {
            refused = true;
        }
        // Switched off before the assertions, whose own allocations must not be counted.
        counting = false;
        EXPECT_TRUE(refused);
        EXPECT_EQ(allocations.load(), 0u);
    }
    // The hash length 0x41 is 65 and 80 bytes follow, so the length itself is refused and not a
    // shortage of data.
    EXPECT_THROW(Read(Unhex("02 01 01000000 0100000000000000 0100000000000000 41000000") + std::string(80, '\0')),
                 FormatError);
    // 0x81 announces 129 version parts, which need 516 bytes. The 600 supplied are enough, so it
    // is the count that is refused.
    EXPECT_THROW(Read(Unhex("02 01 00000000 01000000 0100000000000000 81") + std::string(600, '\0')),
                 RequiredValueWouldOverflow);
    EXPECT_THROW(Read(Unhex("02 01 01000000 0100000000000000 0100000000000000 ffffffff 00000000 00000000")),
                 OpenSSLBadHashValueAlgorithm);
}

TEST(MailboxResponseFormat, LaterDuplicateFileKeyWinsAndTrailingBytesAreIgnored)
{
    // Key 5 appears twice, with file IDs 1 and 2 and empty hashes. The two ff bytes lie past the
    // computer count of zero and are not read.
    const std::string bytes = Unhex(
        "02 01 02000000 0500000000000000 0100000000000000 00000000 00000000"
        " 0500000000000000 0200000000000000 00000000 00000000 00000000 ffff");
    const MailboxResponse r = Read(bytes);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files.at(5).fileID, 2u);
}

// The reader over the seed corpus (the same seeds a fuzz target starts from): every seed reads back to its
// own bytes, and every truncation and single-byte change either reads or fails with the format's own errors.
TEST(MailboxResponseFormat, SeedCorpusTruncationsAndMutationsFailCleanly)
{
    const std::string dir = std::string(KIV_SOURCE_DIR) + "/tests/fuzz/mailbox/corpus/MailboxResponse";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> seeds;
    // Skips the entries "." and ".." along with any hidden file.
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            seeds.push_back(ReadFile(dir + "/" + e->d_name));
    closedir(d);
    // Without this an empty corpus directory would let the loops below pass without testing
    // anything.
    ASSERT_GE(seeds.size(), 3u);
    // Swallows only the errors that the format is meant to raise. Any other exception escapes and
    // fails the EXPECT_NO_THROW below.
    auto readsOrRefuses = [](const std::string& bytes) {
        try {
            Read(bytes);
        } catch (const NoMoreData&) {
        } catch (const UnknownMailboxResponseVersion&) {
        } catch (const RequiredValueWouldOverflow&) {
        } catch (const FormatError&) {
        } catch (const OpenSSLBadHashValueAlgorithm&) {
        }
    };
    for (const std::string& seed : seeds) {
        EXPECT_EQ(Write(Read(seed)), seed);
        // Every proper prefix must fail, from the empty one to the seed less its last byte. This
        // holds only for seeds without spare bytes at the end, since the reader ignores those.
        for (size_t n = 0; n < seed.size(); ++n)
            EXPECT_THROW(Read(seed.substr(0, n)), DebuggableException);
        for (size_t i = 0; i < seed.size(); ++i)
            for (unsigned char x : {0x01, 0x80, 0xff}) {
                std::string mutated = seed;
                // XOR with 0x01, 0x80 and 0xff flips the lowest bit, the highest bit and all bits,
                // so the byte differs from the seed each time.
                mutated[i] = static_cast<char>(mutated[i] ^ x);
                EXPECT_NO_THROW(readsOrRefuses(mutated));
            }
    }
}
