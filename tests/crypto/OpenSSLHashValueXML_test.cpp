#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLHashValueXML.h"

#include "CryptoTestSupport.h"

#include "formats/FormatError.h"
#include "formats/SimpleXMLSAXParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Str(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

class TextCollector : public UTextReceiver<UTF8> {
public:
    void Receive(ConstArrayOf<uint8_t> units) override { text.append(reinterpret_cast<const char*>(units.begin()), units.Count()); }
    std::string text;
};

// Bare markup: a writer without layout.
template <class F>
std::string Written(F write)
{
    TextCollector out;
    XMLWriter writer(out, static_cast<XMLWriter::XMLFormatStyle>(2));
    write(writer);
    return out.text;
}

class OpenSSLHashValueXML : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }

    static OpenSSLHashValue DigestOf(const std::string& text, int32_t nid)
    {
        OpenSSLHashReceiver receiver;
        DataReceiver& r = receiver(nid);
        r.Start();
        r.Receive(ConstData(text.data(), text.data() + text.size()));
        r.ReceiveEnd();
        return receiver.Value();
    }
};

TEST_F(OpenSSLHashValueXML, RealDigestsRoundTripWithTheirAlgorithm)
{
    const struct {
        int32_t nid;
        const char* name;
        const char* hex;
    } cases[] = {
        {kNID_md5, "md5", "900150983cd24fb0d6963f7d28e17f72"},
        {kNID_sha1, "sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kNID_sha256, "sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kNID_sha512, "sha512",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        const OpenSSLHashValue hash = DigestOf("abc", c.nid);
        const std::string xml = Written([&](XMLWriter& w) { XMLSave(w, U8("Hash"), hash); });
        EXPECT_EQ(xml, std::string("<Hash hashAlgorithm=\"") + c.name + "\">" + c.hex + "</Hash>");

        AutoPtr<XMLElement> root = SimpleXML::ParseXMLToTree(Ref(xml));
        OpenSSLHashValue loaded;
        XMLLoad(*root, loaded);
        EXPECT_TRUE(loaded == hash) << c.name;
        EXPECT_EQ(loaded.AlgorithmOrZero(), c.nid);
        EXPECT_EQ(loaded.AsHexString(), c.hex);
    }
}

TEST_F(OpenSSLHashValueXML, ContainersAndOptionalValues)
{
    const std::vector<OpenSSLHashValue> hashes{DigestOf("a", kNID_sha1), DigestOf("b", kNID_sha256)};
    const std::string xml = Written([&](XMLWriter& w) {
        w.BeginElement(U8("Hashes"));
        XMLSave(w, U8("H"), hashes);
        XMLSerialize(w, U8("Absent"), NullOr<OpenSSLHashValue>());
        XMLSerialize(w, U8("Present"), NullOr<OpenSSLHashValue>(hashes[0]));
        w.EndElement();
    });
    EXPECT_EQ(xml.find("Absent"), std::string::npos);

    AutoPtr<XMLElement> root = SimpleXML::ParseXMLToTree(Ref(xml));
    std::vector<OpenSSLHashValue> loaded;
    for (const XMLElement& child : root->Children()) {
        if (Str(child.Name()) != "H") continue;
        OpenSSLHashValue h;
        XMLLoad(child, h);
        loaded.push_back(h);
    }
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_TRUE(loaded[0] == hashes[0]);
    EXPECT_TRUE(loaded[1] == hashes[1]);
    OpenSSLHashValue present;
    XMLLoad(root->GetChildElement(U8("Present")), present);
    EXPECT_TRUE(present == hashes[0]);
}

TEST_F(OpenSSLHashValueXML, BadElementsLeaveTheTargetUnchanged)
{
    const OpenSSLHashValue before = DigestOf("keep", kNID_sha256);
    const char* bad[] = {
        "<H>abcd</H>",                                    // no algorithm: NID 0 refused
        "<H hashAlgorithm=\"md4\">abcd</H>",              // not one of the six
        "<H hashAlgorithm=\"sha1\">xyz</H>",              // not hexadecimal
    };
    for (const char* text : bad) {
        AutoPtr<XMLElement> root = SimpleXML::ParseXMLToTree(Ref(text));
        OpenSSLHashValue target = before;
        EXPECT_ANY_THROW(XMLLoad(*root, target)) << text;
        EXPECT_TRUE(target == before) << text;
    }
    AutoPtr<XMLElement> none = SimpleXML::ParseXMLToTree(Ref("<H>abcd</H>"));
    OpenSSLHashValue target;
    EXPECT_THROW(XMLLoad(*none, target), OpenSSLBadHashValueAlgorithm);
    AutoPtr<XMLElement> tooLong = SimpleXML::ParseXMLToTree(Ref("<H hashAlgorithm=\"sha512\">" + std::string(130, 'a') + "</H>"));
    EXPECT_THROW(XMLLoad(*tooLong, target), FormatError);

    // An empty value writes neither attribute nor text.
    EXPECT_EQ(Written([&](XMLWriter& w) { XMLSave(w, U8("H"), OpenSSLHashValue()); }), "<H></H>");
}

}  // namespace
