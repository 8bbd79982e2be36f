/*
 * Checks the text form of a mailbox list, the digest and signature made over it, and the S/MIME
 * message rebuilt from a stored record. The helpers build one record and one file, write the list
 * into a string and hash that string, so the tests compare whole bytes or hex digests. The last
 * test runs the full path: a Python signer writes list and signature, the record passes through a
 * RelayMailboxDatabase, and the openssl command verifies what is rebuilt from it. Tests that hash
 * or sign call StartOpenSSL first, and the one that narrows the shared algorithm allow-list puts
 * it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "MailboxTestSupport.h"
#include "core/StringReceiver.h"
#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/AutoBIO.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/Keys.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/X509Certificate.h"
#include "formats/MultipartErrors.h"
#include "logging/RequirementFailure.h"
#include "mailbox/MailboxDirList.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "text/IANANamedTextEncoding.h"
#include "trust/OpenSSLUtility.h"

using namespace mailboxtest;

namespace {

// An Instant counts microseconds since 1970, hence the factor of a million. This one is 1 December
// 2026, 00:00:00 UTC, and must agree with the ActionSiteEpoch line of kHeader.
const Instant kEpoch(1796083200LL * 1000000);
// 1916800 seconds after kEpoch, which is 22 days, 4 hours, 26 minutes and 40 seconds: the Date
// line of kHeader.
const Instant kSigned(1798000000LL * 1000000);
// Belongs to kSigned, version 1,2 and kEpoch together; change one and this text must change too.
// It stops after the last header line, so an expected list adds the blank line itself.
const std::string kHeader =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/x-directory2; boundary=\"koCbHE\"\r\n"
    "Date: Wed, 23 Dec 2026 04:26:40 +0000\r\n"
    "Source-versions: 1,2\r\n"
    "ActionSiteEpoch: Tue, 01 Dec 2026 00:00:00 +0000\r\n";

// Several tests need the library and each may be run alone or after another, so each calls this
// and the once_flag lets only the first call do the work.
void StartOpenSSL()
{
    static std::once_flag once;
    std::call_once(once, [] {
        InitializeOpenSSL(false);  // KIV_LIBPATH names the build's crypto libraries
        InstallCryptoServices();
    });
}

std::string DevPKIFile(const std::string& name) { return std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/" + name; }

AutoX509 ReadCertificate(const std::string& path)
{
    const std::string pem = ReadFile(path);
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return PEMReadX509(bio);
}

// Only the timestamp, version and file references of the record reach the writer; its signature,
// algorithm and certificate number have no influence on the text.
std::string List(const MailboxComputer& c, const std::map<uint64_t, MailboxFile>& files, Instant epoch = kEpoch)
{
    std::string bytes;
    StringReceiver out(bytes);
    WriteMailboxDirList(out, epoch, c.timestamp, c.version, c.files, files, IANANamedTextEncoding());
    return bytes;
}

// The map key 7 is what a record's file reference looks up. Tests change attributes by position,
// so Name must stay at index 0 and Size at index 1.
std::map<uint64_t, MailboxFile> OneFile()
{
    return {{7, MailboxFile(7, SHA1("0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"),
                            {{U8("Name"), U8("policy.fxf")}, {U8("Size"), U8("12")}})}};
}

// The signature is empty because these lists are only written or hashed. The 7 here is the
// certificate number, unrelated to file 7.
MailboxComputer Computer(std::vector<MailboxFileReference> refs)
{
    return MailboxComputer(1001, Version({1, 2}), kSigned, {}, 64, 7, std::move(refs));
}

// Hashes a finished list in one piece. The number selects the algorithm by its OpenSSL NID, 64 for
// SHA-1 and 672 for SHA-256, and the value is read only after ReceiveEnd has closed the input.
std::string Digest(const std::string& list, int32_t nid)
{
    OpenSSLHashReceiver hash;
    DataReceiver& in = hash(nid);
    in.Start();
    in.Receive(ConstData(list.data(), list.size()));
    in.ReceiveEnd();
    return hash.Value().AsHexString();
}

}  // namespace

TEST(MailboxDirList, GoldenBytes)
{
    EXPECT_EQ(List(Computer({}), {}), kHeader + "\r\n\r\n--koCbHE--\r\n");
    // The explicit length 9 is needed because the data starts with a zero byte, where a plain C
    // string would end. In Base64 the nine bytes become the twelve characters AAFzZWNyZXT/ without
    // padding.
    EXPECT_EQ(List(Computer({{7, Bytes(std::string("\x00\x01secret\xff", 9))}}), OneFile()),
              kHeader + "\r\n\r\n--koCbHE\r\n\r\nName: policy.fxf\r\nSize: 12\r\nEncrypted-Data: AAFzZWNyZXT/\r\n\r\n"
                        "\r\n--koCbHE--\r\n");
    // No Encrypted-Data line for empty data; the zero version leaves the header value empty.
    MailboxComputer zero = Computer({{7, {}}});
    zero.version = ManyVersion();
    const std::string list = List(zero, OneFile());
    EXPECT_NE(list.find("\r\nSource-versions: \r\n"), std::string::npos);
    EXPECT_EQ(list.find("Encrypted-Data"), std::string::npos);
}

TEST(MailboxDirList, DigestFollowsEveryPartOfTheRecord)
{
    StartOpenSSL();
    auto files = OneFile();
    files[8] = MailboxFile(8, SHA1("ffeeddccbbaa99887766554433221100ffeeddcc"), {{U8("Name"), U8("b")}});
    const MailboxComputer base = Computer({{7, {}}, {8, {}}});
    const std::string digest = Digest(List(base, files), 64);
    // The same input must give the same digest twice; otherwise the inequalities below would prove
    // nothing.
    EXPECT_EQ(Digest(List(base, files), 64), digest);

    MailboxComputer reordered = base;
    // The list follows the order of the record's references, not of the file IDs, so 8 before 7 is
    // a different text with a different digest.
    std::swap(reordered.files[0], reordered.files[1]);
    MailboxComputer later = base;
    later.timestamp = later.timestamp + TimeInterval::Second();
    auto changed = files;
    changed[8].attributes[0].value = CopiedUString<UTF8>(U8("c"));
    EXPECT_NE(Digest(List(reordered, files), 64), digest);
    EXPECT_NE(Digest(List(later, files), 64), digest);
    EXPECT_NE(Digest(List(base, changed), 64), digest);

    OpenSSLHashReceiver hash;
    // Hashing the list directly must give the same result as hashing its written text. A signature
    // is checked against the text, so any difference between the two paths would break it.
    HashMailboxDirList(hash, 672, kEpoch, base.timestamp, base.version, base.files, files, IANANamedTextEncoding());
    EXPECT_EQ(hash.Value().AsHexString(), Digest(List(base, files), 672));
}

TEST(MailboxDirList, RefusesWhatItCannotWriteAsSigned)
{
    // The map holds only file 7, so reference 99 cannot be resolved; the writer throws instead of
    // leaving the entry out.
    EXPECT_THROW(List(Computer({{99, {}}}), OneFile()), RequirementFailure);
    auto files = OneFile();
    // A line break inside a value would end its line early and make the rest read as a line of its
    // own, so the value is refused.
    files[7].attributes[0].value = CopiedUString<UTF8>(U8("two\r\nlines"));
    EXPECT_THROW(List(Computer({{7, {}}}), files), LineContainsLineBreak);
}

TEST(MailboxDirList, EffectiveHashFollowsTheSignatureAllowList)
{
    StartOpenSSL();
    // The allow-list is one object shared by the whole process. Both lists are copied before the
    // change so that they can be set again at the end.
    AllowableHashAlgorithms& allowed = AllowableHashAlgorithms::The();
    const HashAlgorithms download = allowed.GetDownloadAlgorithms();
    const HashAlgorithms signature = allowed.GetSignatureAlgorithms();
    EXPECT_EQ(GetEffectiveMailboxHash(), 64);
    HashAlgorithms only256;
    only256.push_back(U8("sha256"));
    // Only the signature list is narrowed; the download list is handed back as it was. With SHA-1
    // gone the effective hash moves from 64 to 672.
    allowed.SetAlgorithms(download, only256);
    EXPECT_EQ(GetEffectiveMailboxHash(), 672);
    // A SHA-1 digest is then no longer signed.
    const std::string pem = ReadFile(DevPKIFile("serversigning.key.pem"));
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    AutoEVP_PKEY key = ReadPrivateKey(bio, ConstData());
    // The refusal shows as an empty signature, not as an exception, so a caller has to look at the
    // result.
    EXPECT_TRUE(SignMailbox(1001, SHA1("0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"), kSigned, key).empty());
    // A failed EXPECT does not leave the test, so this line is still reached. An ASSERT above it
    // could return early and leave SHA-1 shut out for the later test that signs with it.
    allowed.SetAlgorithms(download, signature);
}

// A signer outside our code (python3-cryptography and python3-asn1crypto) writes and signs a mailbox; the
// relay stores the record, writes the list again from it and rebuilds the S/MIME signature, which openssl
// verifies against the development PKI's chain.
TEST(MailboxDirList, IndependentSignatureVerifiesFromTheStoredRecord)
{
    const std::string python = "/usr/bin/python3";
    // A machine without the interpreter or the two modules skips the test instead of failing it.
    if (access(python.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no " << python;
    if (RunCommand(python + " -c 'import cryptography, asn1crypto' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-cryptography or python3-asn1crypto is not installed";
    StartOpenSSL();
    TemporaryDirectory dir;
    const FileLocation base(Ref(dir.File("mailbox")));
    const std::string signer = std::string(KIV_SOURCE_DIR) + "/tests/mailbox/mailbox_signer.py";

    // One pass for each digest, with its own computer number: 1001 for SHA-1 and 1002 for SHA-256.
    for (const auto& [digestName, nid] : {std::pair<std::string, int32_t>{"sha1", 64}, {"sha256", 672}}) {
        SCOPED_TRACE(digestName);
        const uint64_t computer = nid == 64 ? 1001 : 1002;
        // These values repeat kSigned and kEpoch in seconds, the file of OneFile and the reference
        // bytes 00 01 ff stored below. The byte comparison holds only while both sides agree.
        WriteFile(dir.File("spec.json"),
                  "{\"computer\": " + std::to_string(computer) +
                      ", \"timestamp\": 1798000000, \"epoch\": 1796083200, \"version\": \"1,2\", \"digest\": \"" +
                      digestName + "\", \"key\": \"" + DevPKIFile("serversigning.key.pem") +
                      "\", \"files\": {\"7\": [[\"Name\", \"policy.fxf\"], [\"Size\", \"12\"]]},"
                      " \"references\": [{\"file\": 7, \"encrypted\": \"0001ff\"}]}");
        ASSERT_EQ(RunCommand(python + " " + signer + " " + dir.File("spec.json") + " " + dir.File("list") + " " +
                      dir.File("signature")),
                  0);
        const std::string signature = ReadFile(dir.File("signature"));

        // What the parent hands down: the record, the file, and the signer's certificate by number.
        RelayMailboxDatabase store(base);
        MailboxResponse gathered{NullOr<Instant>(kEpoch)};
        gathered.files = OneFile();
        gathered.computers.emplace_back(computer, Version({1, 2}), kSigned, Bytes(signature), nid, 7,
                                        std::vector<MailboxFileReference>{{7, Bytes(std::string("\x00\x01\xff", 3))}});
        store.Commit(gathered);
        // Makes a single level, so the mailbox directory must exist by now. In the second pass the
        // directory is already there, and the failing result is ignored.
        mkdir(dir.File("mailbox/certificates").c_str(), 0700);
        WriteFile(Str(MailboxCertificateLocation(base, 7).PathRef()), ReadFile(DevPKIFile("serversigning.cert.pem")));

        // Works from what the store returns, not from the values put in. The record is looked up
        // by the outer computer number, while siteComputer goes only into the signed attributes,
        // so a wrong site can be tried on an unchanged record.
        auto signAndVerify = [&](uint64_t siteComputer) {
            const MailboxResponse stored = store.GetMailbox(computer);
            const MailboxComputer& c = stored.computers.at(0);
            const Instant epoch(Instant(store.ActionSiteEpoch().Value()));
            OpenSSLHashReceiver hash;
            HashMailboxDirList(hash, c.signatureAlgorithm, epoch, c.timestamp, c.version, c.files, stored.files,
                               IANANamedTextEncoding());
            std::string list;
            StringReceiver collect(list);
            WriteMailboxDirList(collect, epoch, c.timestamp, c.version, c.files, stored.files, IANANamedTextEncoding());
            AutoX509 certificate = ReadCertificate(Str(MailboxCertificateLocation(base, c.certificate).PathRef()));
            // No private key is involved: the stored signature value is put together with the
            // certificate and the fresh digest, and it fits only if the list came out exactly as
            // signed.
            AutoPKCS7 pkcs7 = MakeMailboxPKCS7(siteComputer, hash, c.timestamp, certificate,
                                               ConstData(c.signature.data(), c.signature.size()));
            std::string message;
            StringReceiver out(message);
            OpenSSLUtility::WriteMIMESignedString(out, Ref(list), pkcs7, HashAlgorithmSet(c.signatureAlgorithm));
            WriteFile(dir.File("message"), message);
            // The command's exit status is the verdict. The chain is still checked against the
            // development PKI, while the purpose setting lets a certificate of any purpose pass.
            const bool verified = RunCommand("openssl smime -verify -in '" + dir.File("message") + "' -CAfile '" +
                                      DevPKIFile("chain.pem") + "' -purpose any -out /dev/null 2>/dev/null") == 0;
            return std::make_pair(list, verified);
        };

        const auto [list, verified] = signAndVerify(computer);
        // Hex makes a difference in line ends or control bytes visible in the failure message.
        EXPECT_EQ(Hex(list), Hex(ReadFile(dir.File("list"))));  // the same bytes as the signer's
        EXPECT_TRUE(verified);

        // Our signing side makes the same signature value (PKCS #1 v1.5 is deterministic).
        const std::string pem = ReadFile(DevPKIFile("serversigning.key.pem"));
        AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
        AutoEVP_PKEY key = ReadPrivateKey(bio, ConstData());
        const std::string digest = Digest(list, nid);
        const std::vector<unsigned char> ours =
            SignMailbox(computer, MakeOpenSSLHashValueFromHex(ConstData(digest.data(), digest.size()), nid), kSigned, key);
        EXPECT_EQ(Hex(std::string(ours.begin(), ours.end())), Hex(signature));

        // One changed byte in the intended-site attribute ("mailboxsite1011" for 1001) breaks it.
        EXPECT_FALSE(signAndVerify(computer + 10).second);

        // One changed byte of one stored attribute and the signature no longer holds.
        MailboxResponse altered;
        // Only the file is committed again; the computer's record and signature stay as they were.
        // The rebuilt list now reads Size: 13 where the signer wrote 12, so its digest differs.
        altered.files = OneFile();
        altered.files[7].attributes[1].value = CopiedUString<UTF8>(U8("13"));
        store.Commit(altered);
        EXPECT_FALSE(signAndVerify(computer).second);
        store.Reset();
    }
}
