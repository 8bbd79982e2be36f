/*
 * Builds requests from a query and headers and checks the parsed fields and, above all, the query
 * that would be forwarded to the parent. Most expectations compare the whole forwarded text, so
 * field order, defaults and omitted fields are all fixed by these tests. The Request helper puts
 * the query into a full URL and parses it; Forwarded turns the rebuilt query back into a plain
 * string.
 */
#include <gtest/gtest.h>

#include "RegistrationTestSupport.h"
#include "formats/URLInfoErrors.h"
#include "logging/RecordingLogWriter.h"
#include "registration/ClientRegisterVocabulary.h"

using namespace registrationtest;

namespace {

const std::string adapter1 = "02-11-22-33-44-55_10.1.0.0/16_10.1.2.3_1";
const std::string adapter2 = "02-11-22-33-44-66_10.2.0.0/16_10.2.0.7_0";
// The IPv6 form separates the MAC from the address with '^', which appears as "%5e" in the
// forwarded query.
const std::string adapter6 = "02-11-22-33-44-77^2001:db8::5/64_1";

std::string Forwarded(const RegisterMeRequest& request) { return Str(request.ForwardingQuery().UText()); }

}  // namespace

// Shows what changes on the way: RegisterMe becomes RegisterMe60 and AdapterIpv6 is sent on as a
// further AdapterInfo. MinHops, MaxHops and Root are parsed into their fields but not forwarded.
TEST(RegisterMeRequest, ForwardingQueryIsBuiltExactly)
{
    const RegisterMeRequest request = Request(
        "RequestType=RegisterMe&ClientVersion=10.0.7.52&Body=4711&SequenceNumber=9&RequiresProxy=1&ParentID=12"
        "&MaxChildren=30&MaxRelayChildren=4&IsRelay=1&RelayVersion=10.0.7&AdapterInfo=" +
        adapter1 + "&AdapterIpv6=" + adapter6 + "&MinHops=2&MaxHops=5&Root=http%3A%2F%2Froot.example.test%2F");
    EXPECT_EQ(Forwarded(request),
              "RequestType=RegisterMe60&ClientVersion=10.0.7.52&Body=4711&SequenceNumber=9&RequiresProxy=1"
              "&ParentID=12&MaxChildren=30&MaxRelayChildren=4&IsRelay=1&RelayVersion=10.0.7"
              "&AdapterInfo=02-11-22-33-44-55_10.1.0.0/16_10.1.2.3_1"
              "&AdapterInfo=02-11-22-33-44-77%5e2001:db8::5/64_1");
    EXPECT_EQ(request.m_MinHops, 2u);
    EXPECT_EQ(request.m_MaxHops, 5u);
    EXPECT_EQ(Str(request.m_Root.UTextWithFragment()), "http://root.example.test/");
}

// The first four fields are written even when absent from the input, with zeros as defaults; the
// optional ones appear only when they are set and not zero.
TEST(RegisterMeRequest, NamesInAnyCaseAndNumbersThatDoNotRead)
{
    struct Case {
        std::string query;
        std::string forwarded;
    };
    // A number counts only if all of it reads and fits: "12a" gives 0, not 12. SequenceNumber has
    // 32 bits, so 4294967295 stays while 4294967296 becomes 0; Body gives 0 for
    // 18446744073709551616, which is 2 to the 64th. Of a name given twice, in whatever case, the
    // last value wins: Body=5 and BODY=7 give 7. IsRelay=2 is forwarded as 1, but "yes" does not
    // read as a number and is left out.
    const Case cases[] = {
        {"body=12&requesttype=RegisterMe", "RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=12&SequenceNumber=0"},
        {"RequestType=invalidateandreregisterme&Body=5&BODY=7",
         "RequestType=InvalidateAndReRegisterMe&ClientVersion=0.0.0.0&Body=7&SequenceNumber=0"},
        {"Body=12a&SequenceNumber=4294967296", "RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=0&SequenceNumber=0"},
        {"Body=18446744073709551616&SequenceNumber=4294967295",
         "RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=0&SequenceNumber=4294967295"},
        {"IsRelay=2", "RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=0&SequenceNumber=0&IsRelay=1"},
        {"IsRelay=yes&RequiresProxy=0&ParentID=0&MaxChildren=0&MaxRelayChildren=0&RelayVersion=0.0.0.0",
         "RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=0&SequenceNumber=0"},
        {"ClientVersion=1.2.x", "RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=0&SequenceNumber=0"},
        {"", "RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=0&SequenceNumber=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Forwarded(Request(c.query)), c.forwarded);
    }
    // A URL without a question mark throws, unlike the empty query of the last case, whose URL
    // still ends in one.
    EXPECT_THROW(RegisterMeRequest(URL(U8("http://127.0.0.1/cgi-bin/qvtrennavar/ClientRegister.exe")), HTTPHeaders()),
                 NoQueryError);
}

// IPv4 and IPv6 adapters share one list in the order of the query, and an unreadable one is logged
// and skipped without failing the request.
TEST(RegisterMeRequest, AdaptersKeepOrderAndBadOnesAreLogged)
{
    RecordingLogWriter writer({"debug"});
    // A pointer, so that the request can be parsed inside the logging scope and still be used
    // after it has closed.
    std::unique_ptr<RegisterMeRequest> request;
    {
        LoggingScope logging(writer);
        request.reset(new RegisterMeRequest(Request("AdapterInfo=" + adapter1 + "&AdapterInfo=garbage&adapteripv6=" +
                                                    adapter6 + "&ADAPTERINFO=" + adapter2)));
    }
    EXPECT_EQ(writer.Lines(), std::vector<std::string>{"debug|Invalid wake-on-LAN adapter info: garbage"});
    ASSERT_EQ(request->m_Adapters.size(), 3u);
    EXPECT_EQ(request->m_PersistentAdapters.size(), 3u);
    EXPECT_EQ(request->m_Adapters[1], TextToWakeOnLANAdapterInfo(Ref(adapter6)));
    // Cuts the text at the first adapter, leaving only the part that depends on the list.
    EXPECT_EQ(Forwarded(*request).substr(Forwarded(*request).find("&AdapterInfo")),
              "&AdapterInfo=02-11-22-33-44-55_10.1.0.0/16_10.1.2.3_1"
              "&AdapterInfo=02-11-22-33-44-77%5e2001:db8::5/64_1"
              "&AdapterInfo=02-11-22-33-44-66_10.2.0.0/16_10.2.0.7_0");

    // Choosing the third adapter does not move the persistent choice, which is still the first
    // one.
    request->ChooseAdapter(request->m_Adapters[2]);
    EXPECT_EQ(request->ChosenAdapter().Value(), TextToWakeOnLANAdapterInfo(Ref(adapter2)));
    EXPECT_EQ(request->ChosenPersistentAdapter().Value(), TextToWakeOnLANAdapterInfo(Ref(adapter1)));
    request->ChooseAdapter(NullOr<WakeOnLANAdapterInfo>());
    EXPECT_TRUE(request->ChosenAdapter().IsNull());
    // With a null choice no adapter is forwarded at all, although three were parsed.
    EXPECT_EQ(Forwarded(*request), "RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=0&SequenceNumber=0");
}

TEST(RegisterMeRequest, HeadersFillTheirFields)
{
    using namespace ClientRegisterVocabulary;
    // The first header name is in mixed case to show that case does not matter. In the hardware
    // info "%20" is decoded, while "%zz" is no valid escape and stays as it is.
    const RegisterMeRequest plain = Request("Body=1", {{"X-Tavrix-ITClient-Deployment-Serial-Number", "77"},
                                                       {"x-tavrix-itclient-register-signature", "sig"},
                                                       {"x-tavrix-itclient-register-mac-list", "a_b"},
                                                       {"x-tavrix-itclient-register-hardware-info", "Big%20Box %zz"},
                                                       {"x-tavrix-itclient-register-hardware-type", "1"},
                                                       {"x-kiv-persistent-connection", "1"},
                                                       {"x-kiv-persistent-address", "10.1.2.3"},
                                                       {"x-kiv-persistent-subnet", "10.1.0.0/16"},
                                                       {"x-tavrix-itclient-relay-chain", "r1"}});
    EXPECT_EQ(plain.m_DeploymentSerialNumber, 77u);
    EXPECT_EQ(Str(plain.m_RegisterSignature.Ref()), "sig");
    EXPECT_EQ(Str(plain.m_MACList.Ref()), "a_b");
    EXPECT_EQ(Str(plain.m_HardwareInfo.Ref()), "Big Box %zz");
    EXPECT_TRUE(plain.m_HardwareTypeFlag);
    EXPECT_TRUE(plain.m_PersistentConnection);
    EXPECT_EQ(Str(plain.m_PersistentAddress.Ref()), "10.1.2.3");
    EXPECT_EQ(Str(plain.m_PersistentSubnet.Ref()), "10.1.0.0/16");
    EXPECT_TRUE(plain.m_RelayChain);

    // Only the exact text "1" sets the flag; a leading space, a leading zero or a word does not.
    for (const char* type : {" 1", "01", "true"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(Request("Body=1", {{"x-tavrix-itclient-register-hardware-type", type}}).m_HardwareTypeFlag);
    }
    // A header that is present but empty does not switch the connection flag on, and a serial
    // number that does not read becomes 0.
    const RegisterMeRequest empty = Request("Body=1", {{"x-kiv-persistent-connection", ""},
                                                       {"x-tavrix-itclient-deployment-serial-number", "x"}});
    EXPECT_FALSE(empty.m_PersistentConnection);
    EXPECT_EQ(empty.m_DeploymentSerialNumber, 0u);
}
