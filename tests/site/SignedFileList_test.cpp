/*
 * Signs generated file lists with the openssl command and checks what ReadFileList delivers to a
 * receiver, with and without a signature policy. List builds the text, Sign wraps it in a
 * signature, and Read or Failure runs the reader with a Recorder that notes each callback in
 * order. The files pass through fixed names in the fixture's directory, so a later read of "list"
 * sees whatever was written there last. The central rule tested is that a refused message causes
 * no callback at all, not even the start.
 */
#include "site/ReadFileList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SiteTestSupport.h"
#include "crypto/MultipartSigned.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "crypto/X509Files.h"

using namespace sitetest;

namespace {

std::string DevPKI(const std::string& name)
{
    const char* source = std::getenv("KIV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tools/pki/dev/" + name;
}

class NotThisSigner : public DebuggableException {};

// Trusts the development root; refuses every signer when asked to.
class TestPolicy : public PKCS7SignaturePolicy {
public:
    explicit TestPolicy(bool refuseAll = false) : m_refuseAll(refuseAll)
    {
        // Only the root is trusted; the operator's certificate has to be linked to it through the
        // chain that Sign puts into the message.
        AutoX509 root = ReadX509File(Loc(DevPKI("root.cert.pem")));
        AddTrustedCertificate(root.Get());
    }
    // Returning accepts the signer and throwing refuses it. The class name of the exception
    // matters, because a test looks for it in the final error text.
    void CheckAuthorization(const PKCS7SignaturePolicyParameter&) const override
    {
        if (m_refuseAll)
            throw NotThisSigner();
    }

private:
    bool m_refuseAll;
};

struct Recorder : FileListReceiver {
    std::vector<std::string> calls;
    std::vector<std::string> names;
    uint32_t version = 0;
    void Start(const FileListHeaderSet& h) override
    {
        calls.push_back("start");
        version = h.version;
    }
    void ReceiveFileListEntry(const STDFileItem& item) override
    {
        calls.push_back("entry");
        const UStringRef<UTF8> n = item.fileName.NameURef();
        // The name is copied into a string of its own, so the record stays usable after the
        // callback's item is gone.
        names.emplace_back(reinterpret_cast<const char*>(n.begin()), n.SizeInUnits());
    }
    void ReceiveEnd() override { calls.push_back("end"); }
};

std::string List(uint32_t version, const std::vector<std::string>& names)
{
    // The blank line ends the list's header. Each part then opens with the boundary and another
    // blank line, since it has no MIME headers of its own, and the closing boundary has two more
    // dashes.
    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/x-directory2; boundary=\"==b==\"\r\nversion: " +
                       std::to_string(version) + "\r\nsource-versions: 1\r\n\r\n";
    for (const std::string& n : names)
        text += "--==b==\r\n\r\ntype: FILE\r\nname: " + n + "\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\n"
                "url: http://h.example.test/" + n + "\r\nsize: 1\r\ncreation-versions: 1\r\n\r\n";
    return text + "--==b==--\r\n";
}

class SignedFileListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    // Signed by the development operator with "openssl smime -sign".
    std::string Sign(const std::string& content)
    {
        WriteBytes(dir / "content", content);
        // The default form of smime -sign leaves the content readable beside the signature, which
        // the test that changes one byte relies on. The -certfile option adds the chain
        // certificates to the message.
        const std::string command = "openssl smime -sign -md sha256 -in '" + dir / "content" + "' -signer '" +
                                    DevPKI("operator.cert.pem") + "' -inkey '" + DevPKI("operator.key.pem") +
                                    "' -certfile '" + DevPKI("chain.pem") + "' -out '" + dir / "signed" +
                                    "' 2>/dev/null";
        // This has to be EXPECT, because the ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return ReadBytes(dir / "signed");
    }

    Recorder Read(const std::string& file, const SignatureAcceptancePolicy& policy)
    {
        WriteBytes(dir / "list", file);
        Recorder r;
        ReadFileList(dir.Location("list"), r, policy, nullptr);
        return r;
    }

    // The text of the NoAuthorizedSignature that reading the list file fails with.
    std::string Failure(Recorder& r, bool refuseAll = false)
    {
        // The caller must have written the list file before. The recorder comes in by reference,
        // so the callbacks made before the failure can still be inspected.
        try {
            ReadFileList(dir.Location("list"), r, TestPolicy(refuseAll), nullptr);
        } catch (const NoAuthorizedSignature& e) {
            return e.what();
        }
        return "no failure";
    }

    TempDir dir;
};

}  // namespace

TEST_F(SignedFileListTest, SignedListReadWithAPolicy)
{
    // The names are signed in the order b, a but expected as a, b, so the test also covers the
    // order of delivery.
    const std::string signedList = Sign(List(7, {"b.txt", "a.txt"}));
    const Recorder checked = Read(signedList, TestPolicy());
    EXPECT_EQ(checked.calls, (std::vector<std::string>{"start", "entry", "entry", "end"}));
    EXPECT_EQ(checked.names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(checked.version, 7u);

    // The same list read without a policy, and compressed.
    Recorder unchecked;
    // Read left the signed text in "list", so this call reads the same bytes as the one before.
    ReadFileList(dir.Location("list"), unchecked);
    EXPECT_EQ(unchecked.names, checked.names);
    EXPECT_EQ(unchecked.version, 7u);
    EXPECT_EQ(Read(CompressedForm(signedList, 0), TestPolicy()).names, checked.names);

    // Two signed lists in one message are merged after both have been checked.
    const std::string mixed = "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" + signedList +
                              "\r\n--mix\r\n" + Sign(List(8, {"c.txt"})) + "\r\n--mix--\r\n";
    const Recorder merged = Read(mixed, TestPolicy());
    EXPECT_EQ(merged.names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(merged.calls.front(), "start");
    EXPECT_EQ(merged.calls.back(), "end");
}

TEST_F(SignedFileListTest, RefusedListsDeliverNothing)
{
    const std::string signedList = Sign(List(7, {"a.txt", "b.txt"}));
    // One changed byte of the signed content.
    std::string changed = signedList;
    // The offset 6 skips "name: ", so b.txt becomes c.txt. The length and the layout stay the
    // same, and only the signature can reveal the change.
    const size_t at = changed.find("name: b.txt");
    ASSERT_NE(at, std::string::npos);
    changed[at + 6] = 'c';
    WriteBytes(dir / "list", changed);
    Recorder tampered;
    // The signer's digest no longer matches: no signer verifies.
    EXPECT_EQ(Failure(tampered), "NoVerifiedSignature");
    EXPECT_TRUE(tampered.calls.empty());

    WriteBytes(dir / "list", List(7, {"a.txt"}));
    Recorder unsigned_;
    EXPECT_THROW(ReadFileList(dir.Location("list"), unsigned_, TestPolicy(), nullptr), NotASignedMessage);
    EXPECT_TRUE(unsigned_.calls.empty());

    WriteBytes(dir / "list", signedList);
    Recorder refused;
    // The policy's own exception does not escape; its name appears within the text of
    // NoAuthorizedSignature.
    EXPECT_NE(Failure(refused, true).find("NotThisSigner"), std::string::npos);
    EXPECT_TRUE(refused.calls.empty());

    // In a mixed message, one bad list spoils the whole reading.
    const std::string mixed = "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" + signedList +
                              "\r\n--mix\r\n" + changed + "\r\n--mix--\r\n";
    WriteBytes(dir / "list", mixed);
    Recorder partly;
    // The first list is intact and comes first, yet none of its entries arrive, so checking has to
    // finish for both parts before delivery begins.
    EXPECT_THROW(ReadFileList(dir.Location("list"), partly, TestPolicy(), nullptr), NoVerifiedSignature);
    EXPECT_TRUE(partly.calls.empty());
}
