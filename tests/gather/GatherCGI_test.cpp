// The gather CGI against a gather state holding a site gathered from a stub parent: the status pages, first
// gathers on demand, the directory answer byte for byte, version conflicts, file errors, the mailbox site and
// the two version questions to the parent.

#include <gtest/gtest.h>

#include "SignedSiteFixture.h"
#include "core/AsciiNumerals.h"
#include "gather/GatherCGI.h"
#include "gather/GatherStatusPage.h"
#include "gather/KIVGatherHeaders.h"
#include "gather/MailboxDirectory.h"
#include "gather/SiteGatherContext.h"
#include "gather/SiteVersionQueries.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPText.h"
#include "platform/FileErrors.h"
#include "settings/RegistryImplementation.h"

using namespace gathertest;
using namespace signedsite;

namespace {

// Collects what the CGI writes, in order, as one string. Each write reports success, so the tests
// see answers whose client stays connected.
class StringWriter : public ClientWriter {
public:
    bool WriteClient(const UStringRef<UTF8>& text) override
    {
        bytes += Str(text);
        return true;
    }
    std::string bytes;
};

// Stands in for the relay's mailboxes. It answers for any mailbox ID from the same public fields,
// which a test may change between two requests, and records the calls that change something.
class FakeMailboxes : public MailboxDirectory {
public:
    ManyVersion LocalVersion(uint64_t) override { return version; }
    void QueueGather(uint64_t id) override { queued.push_back(id); }
    // Hands over the list in one piece between Start and ReceiveEnd, whether the CGI then sends it
    // plain or compressed.
    void WriteSignedDirList(DataReceiver& out, uint64_t) override
    {
        out.Start();
        out.Receive(ConstData(list.data(), list.size()));
        out.ReceiveEnd();
    }
    // Keeps the reported version but not the mailbox ID, so a test can check how many reports came
    // and what they held.
    void SetClientVersion(const ManyVersion& child, uint64_t) override { clientVersions.push_back(child); }
    bool IsFirstHopTo(uint64_t, const IPAddressUnified&) override { return firstHop; }
    bool firstHop = true;
    ManyVersion version;
    std::string list = "MIME-Version: 1.0\r\n\r\nsigned mailbox list\r\n";
    std::vector<uint64_t> queued;
    std::vector<ManyVersion> clientVersions;
};

const IPAddressUnified& Child()
{
    static const IPAddressUnified address(127, 0, 0, 2);
    return address;
}

// Puts a GatherCGI on top of the gather state of SiteGatherTest. Ask sends a request straight to
// Answer, without a server, and the small static helpers take the raw text apart. What the stub
// parent says to version questions comes from fieldAnswers.
class GatherCGITest : public SiteGatherTest {
protected:
    void SetUp() override
    {
        SiteGatherTest::SetUp();
        // Makes the stub parent this relay's parent. The base SetUp must have run, since parent,
        // options and state come from there.
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationClientPrivate, U8("Relay"), U8("Control"),
                                                        U8("Server1"), Ref(parent->URL(""))));
        cgi = std::make_unique<GatherCGI>(options, *state, mailboxes, plain);
        // Looks the whole request target up in fieldAnswers first and leaves any other target to
        // the base class. The inner block releases the mutex before the base's Answer is called.
        parent->SetAnswer([this](const stubparent::Message& request) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                const auto found = fieldAnswers.find(request.Target());
                if (found != fieldAnswers.end()) return found->second;
            }
            return SiteGatherTest::Answer(request);
        });
    }
    // The raw answer; the KIVGatherError message (if any) in `error`.
    std::string Ask(const std::string& command, const std::string& query,
                    const std::vector<std::pair<std::string, std::string>>& fields = {},
                    const std::string& method = "GET")
    {
        // Fields keep the order given and may repeat a name, which matters to tests that send both
        // the dash and the underscore form of a header.
        HTTPHeaders headers;
        for (const auto& field : fields) headers.Add(Ref(field.first), Ref(field.second));
        StringWriter out;
        // The command is passed to Answer on its own and does not appear in this URL; the query
        // must bring its own "?".
        const std::string url = "http://127.0.0.1:52311/cgi-bin/qvtrennavar/KIVGatherMirror.exe" + query;
        // Each call overwrites error. If Answer throws, the assignment does not happen: error
        // keeps its earlier value and the text written so far is lost with out.
        error = cgi->Answer(out, command, KIVGatherHeaders(headers), URL(Ref(url)), method, Child());
        return out.bytes;
    }
    // The 4 is the length of the blank line's "\r\n\r\n", which stays with the head, so Head and
    // Body together give back the whole answer. Both expect an answer that has that blank line.
    static std::string Head(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }
    static std::string Body(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }
    // Returns the names in the order sent, with repeats and with their letter case, so a test can
    // pin the exact layout of a head.
    static std::vector<std::string> FieldNames(const std::string& answer)
    {
        std::vector<std::string> names;
        const std::string head = Head(answer);
        // Starts behind the status line and steps from line to line. The head ends in two line
        // ends, and the loop stops at the second: in "HTTP/1.1 200\r\nA: 1\r\n\r\n", 22 characters
        // long, it reads "A" at 14, then reaches 20, which is size - 2.
        for (size_t at = head.find("\r\n") + 2; at < head.size() - 2; at = head.find("\r\n", at) + 2)
            names.push_back(head.substr(at, head.find(':', at) - at));
        return names;
    }
    // Finds the first field of that name, with letter case counting: "Content-Length" does not
    // find "content-length". A missing field gives "(none)", which tells it apart from one that is
    // present but empty.
    static std::string Field(const std::string& answer, const std::string& name)
    {
        const std::string head = Head(answer);
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "(none)";
        // The 4 covers the "\r\n" before the name and the ": " after it.
        const size_t start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
    // Serves the signed list and the whole-site archive for version 5 before gathering, since the
    // gather fetches them from the stub parent. Returns the site's ID, which StatusMessage takes.
    uint32_t GatherVersion5()
    {
        ServeDirectory(SignedList(5, kFiles), kLocal5);
        Serve("/v5/__fullsite", Archive(kFiles));
        return QueueAndGather(plain);
    }
    // The parent's answer to one version question: the header with the value.
    void ServeParentVersion(const std::string& command, const std::string& header, const std::string& value,
                            const std::string& site = kSite, int useCRC = 0)
    {
        // Taken because the stub parent's answer function reads the same map under this mutex.
        std::lock_guard<std::mutex> lock(mutex);
        // The key is the complete target, so the answer is given only if the relay asks with
        // exactly this path, encoding and useCRC value. A second call with the same key replaces
        // the earlier answer.
        fieldAnswers["/cgi-bin/qvtrennavar/kivgathermirror.exe/" + command + "?url=" + EncodeSiteURLParameter(site) +
                     "&useCRC=" + std::to_string(useCRC)] = stubparent::Response(200, "OK", "", {{header, value}});
    }

    // Declared before cgi, which is built on it, and so destroyed after it.
    FakeMailboxes mailboxes;
    std::unique_ptr<GatherCGI> cgi;
    std::string error;
    std::map<std::string, std::string> fieldAnswers;
};

// The User-Agent that makes the CGI send its error pages with a 404; other callers get the same
// page with a 200.
const std::vector<std::pair<std::string, std::string>> kTavrix = {{"User-Agent", "Tavrix KIVGather"}};

}  // namespace

TEST_F(GatherCGITest, StatusPages)
{
    const std::string version = Ask("-version", "", kTavrix);
    EXPECT_EQ(version.compare(0, 14, "HTTP/1.1 200\r\n"), 0) << version;
    // Pins the order of the fields as well as their spelling; Cache-Control is expected twice.
    EXPECT_EQ(FieldNames(version),
              (std::vector<std::string>{"Date", "MIME-Version", "Expires", "Pragma", "Cache-Control", "Cache-Control",
                                        "Content-Type", "Strict-Transport-Security", "Content-Length",
                                        "x-kiv-gather-mirror-status"}));
    EXPECT_EQ(Field(version, "x-kiv-gather-mirror-status"), "1");
    const std::string body = Body(version);
    EXPECT_EQ(Field(version, "Content-Length"), std::to_string(body.size()));
    // 22 is the length of the text compared, so only the start of the page is checked and the
    // title may vary.
    EXPECT_EQ(body.compare(0, 22, "<HTML><HEAD>\r\n<TITLE> "), 0);
    EXPECT_NE(body.find("KIVGather version "), std::string::npos);
    // The number in parentheses at the end of the page is the same status as in
    // x-kiv-gather-mirror-status.
    EXPECT_EQ(body.substr(body.size() - 21), "(1)\r\n</BODY></HTML>\r\n");

    // Each error page ends in its message and status number. The rows show that command names are
    // case-sensitive ("-VERSION" is unknown) while the method is not: "get" passes the method
    // check and fails later on the missing url. An empty query gives status 7, but a query without
    // url gives 6.
    const struct {
        std::string command, query, method;
        bool tavrix;
        std::string statusLine, text;
    } cases[] = {
        {"-VERSION", "", "GET", true, "HTTP/1.1 404", "Unknown command.(6)"},
        {"-VERSION", "", "GET", false, "HTTP/1.1 200", "Unknown command.(6)"},
        {"-kivgather", "", "GET", true, "HTTP/1.1 404", "Missing required parameter(s).(7)"},
        {"-kivgather", "?url=" + kSite, "POST", false, "HTTP/1.1 200", "Incorrect submit method.(9)"},
        {"-siteversion", "", "GET", false, "HTTP/1.1 200", "Missing required parameter(s).(7)"},
        {"-kivgather", "?expectedVersion=1", "get", false, "HTTP/1.1 200", "No url parameter in URL query!(6)"},
    };
    for (const auto& c : cases) {
        const std::string answer =
            Ask(c.command, c.query, c.tavrix ? kTavrix : std::vector<std::pair<std::string, std::string>>{}, c.method);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine) << c.command << c.query;
        EXPECT_NE(Body(answer).find(c.text + "\r\n</BODY></HTML>\r\n"), std::string::npos) << answer;
    }
    // Holds the message of the last row, as every Ask replaces it.
    EXPECT_EQ(error, "No url parameter in URL query!");
    // None of the failed requests, not even the POST that named a real site, may have queued a
    // gather.
    EXPECT_EQ(state->QueueLength(), 0u);
}

TEST_F(GatherCGITest, FirstGatherOnDemandOnlyForSitesWithAMasthead)
{
    // The site has not been gathered yet, so the request itself starts the first gather and the
    // child is told to come back through status 19.
    const std::string first = Ask("-kivgather", "?url=" + kSite, kTavrix);
    EXPECT_EQ(first.substr(0, 14), "HTTP/1.1 404\r\n");
    EXPECT_EQ(Field(first, "x-kiv-gather-mirror-status"), "19");
    EXPECT_NE(first.find("Site not yet available: initiating first gather of site.(19)"), std::string::npos);
    EXPECT_EQ(state->QueueLength(), 1u);
    // Asked again before the gather ran: the same page, no second request queued.
    EXPECT_EQ(Field(Ask("-kivgather", "?url=" + kSite), "x-kiv-gather-mirror-status"), "19");
    EXPECT_EQ(state->QueueLength(), 1u);

    // A URL no masthead signs is neither numbered nor gathered.
    const std::string foreign = "http://elsewhere.test:80/cgi-bin/kivgather.exe/opsite1";
    // Status 6 here, not 19, tells the child that no gather was started.
    EXPECT_EQ(Field(Ask("-kivgather", "?url=" + foreign), "x-kiv-gather-mirror-status"), "6");
    EXPECT_EQ(state->QueueLength(), 1u);
    // ID 0 means the map has no number for the URL; asking about a foreign site must leave no
    // entry behind.
    EXPECT_EQ(map->GetID(URL(Ref(foreign))), 0u);
}

TEST_F(GatherCGITest, SitesGatheredOnRequestAreCapped)
{
    // With a limit of 1, the request for kSite on the next line takes the only place.
    SetTriple(true, "KIVRelay", "GatherMirror", "MaxSitesGatheredOnRequest", "1");
    EXPECT_EQ(Field(Ask("-kivgather", "?url=" + kSite), "x-kiv-gather-mirror-status"), "19");
    const std::string second = "http://relay.example.test:52311/cgi-bin/kivgather.exe/opsite2";
    const std::string refused = Ask("-kivgather", "?url=" + second);
    // The refusal carries status 6 and, as the checks below show, leaves neither an ID nor a
    // queued request, so refused URLs use up no room.
    EXPECT_EQ(Field(refused, "x-kiv-gather-mirror-status"), "6");
    EXPECT_NE(refused.find("Site not gathered: this relay holds the most sites it gathers on request."), std::string::npos);
    EXPECT_EQ(map->GetID(URL(Ref(second))), 0u);
    EXPECT_EQ(state->QueueLength(), 1u);
    // A site already numbered is still answered.
    EXPECT_EQ(Field(Ask("-kivgather", "?url=" + kSite), "x-kiv-gather-mirror-status"), "19");
    // The new limit works on the same cgi object, so the setting has to be read per request and
    // not kept from construction.
    SetTriple(true, "KIVRelay", "GatherMirror", "MaxSitesGatheredOnRequest", "2");
    EXPECT_EQ(Field(Ask("-kivgather", "?url=" + second), "x-kiv-gather-mirror-status"), "19");
    EXPECT_NE(map->GetID(URL(Ref(second))), 0u);
}

TEST_F(GatherCGITest, DirectoryAnswerOfAGatheredSite)
{
    const uint32_t id = GatherVersion5();
    ASSERT_EQ(StatusMessage(id), "complete");
    // The child says that it holds version 5 and that its copy is valid. Both are needed for the
    // empty answer; the cases further down change one of them at a time.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"x_tavrix_client_site_version", "5"}, {"x_tavrix_client_valid", "true"}, {"x_tavrix_directory", "signed"}};
    const std::string upToDate = Ask("-kivgather", "?url=" + kSite + "&ManyVersionSHA1=da39a3ee5e6b4b0d3255bfef95601890afd80709", fields);
    EXPECT_EQ(upToDate.substr(0, 14), "HTTP/1.1 200\r\n");
    EXPECT_EQ(FieldNames(upToDate),
              (std::vector<std::string>{"Date", "MIME-Version", "Expires", "Pragma", "Cache-Control", "Cache-Control",
                                        "Content-type", "Strict-Transport-Security",
                                        "x-tavrix-directory-server-date", "x-kiv-gather-mirror-status",
                                        "x-kiv-http-local-addr", "content-length"}));
    // The two dates are compared as text, so they must come from the same moment: two readings of
    // the clock could differ by a second.
    EXPECT_EQ(Field(upToDate, "x-tavrix-directory-server-date"), Field(upToDate, "Date"));
    // The status, then the version the relay holds.
    EXPECT_EQ(Field(upToDate, "x-kiv-gather-mirror-status"), "1,5");
    EXPECT_EQ(Field(upToDate, "content-length"), "0");
    EXPECT_EQ(Body(upToDate), "");
    const std::string folder = Str(state->GetCurrentLocation(URL(Ref(kSite)), Requester()).PathRef());
    const std::string www = Str(options.GetWWWRootLocation().PathRef());
    ASSERT_EQ(folder.compare(0, www.size(), www), 0);
    EXPECT_EQ(Field(upToDate, "x-kiv-http-local-addr"), "http://127.0.0.1:52311" + folder.substr(www.size()) + "/");

    // "True" is not "true"; an older child gets the list too. Signed: the compressed list, byte for byte.
    const struct {
        // The second row sends version 4 under the dash name and 5 under the underscore name. It
        // gets the list, so the dash name wins and the child counts as older than version 5.
        // Without x_tavrix_directory the list comes uncompressed.
        std::vector<std::pair<std::string, std::string>> fields;
        bool compressed;
    } cases[] = {
        {{{"x_tavrix_client_site_version", "5"}, {"x_tavrix_client_valid", "True"}, {"x_tavrix_directory", "signed"}}, true},
        {{{"x-tavrix-client-site-version", "4"}, {"x_tavrix_client_site_version", "5"}, {"x_tavrix_client_valid", "true"}}, false},
    };
    for (const auto& c : cases) {
        const std::string answer = Ask("-kivgather", "?url=" + kSite, c.fields);
        // Reads the list file from disk in the same form, compressed or plain, that the answer
        // should have, so the body can be compared whole.
        const std::string list = ReadFile(Str(state->GetCurrentSingleVersionFileListLocation(
            URL(Ref(kSite)), c.compressed, Requester()).PathRef()));
        EXPECT_EQ(Body(answer), list);
        EXPECT_EQ(Field(answer, "content-length"), std::to_string(list.size()));
        // "##SC001" opens the compressed form; the comparison must come out true for the
        // compressed row and false for the plain one.
        EXPECT_EQ(Body(answer).compare(0, 7, "##SC001") == 0, c.compressed);
    }
    // An expectedVersion that is no number makes Answer throw instead of writing a status page.
    EXPECT_THROW(Ask("-kivgather", "?url=" + kSite + "&expectedVersion=abc", fields), std::exception);
}

TEST_F(GatherCGITest, VersionConflictWithTheChild)
{
    // Three versions meet in this test: the relay holds 5, the child expects 6 and the root, asked
    // through the parent, says 7.
    GatherVersion5();
    ServeParentVersion("-rootversion", "x-kiv-rootserver-siteversion", "7");
    const std::vector<std::pair<std::string, std::string>> fields = {{"x_tavrix_client_valid", "true"}};
    const std::string conflict = Ask("-kivgather", "?url=" + kSite + "&expectedVersion=6", fields);
    EXPECT_EQ(Field(conflict, "x-kiv-gather-mirror-status"), "22");
    EXPECT_NE(conflict.find("did not match root version.  Gathering new version.(22)"), std::string::npos);
    // The last request the parent saw is the question for the root's version, so the relay settled
    // the conflict by asking and not from its own state.
    EXPECT_EQ(parent->Requests().back().Target(),
              "/cgi-bin/qvtrennavar/kivgathermirror.exe/-rootversion?url=" + kSite + "&useCRC=0");

    // The child's expectation ignored: the current directory.
    SetTriple(true, "KIVRelay", "GatherMirror", "ResolveVersionConflicts", "0");
    const std::string ignored = Ask("-kivgather", "?url=" + kSite + "&expectedVersion=6", fields);
    EXPECT_EQ(Field(ignored, "x-kiv-gather-mirror-status"), "1,5");
    // An expected version of 0 never asks the root.
    SetTriple(true, "KIVRelay", "GatherMirror", "ResolveVersionConflicts", "1");
    // Counted after conflict resolving is switched on again, so if no request follows, that is due
    // to the expected version of 0 and not to the setting.
    const size_t asked = parent->Requests().size();
    EXPECT_EQ(Field(Ask("-kivgather", "?url=" + kSite + "&expectedVersion=0", fields), "x-kiv-gather-mirror-status"),
              "1,5");
    EXPECT_EQ(parent->Requests().size(), asked);
}

TEST_F(GatherCGITest, MissingFileList)
{
    const uint32_t id = GatherVersion5();
    const std::string list =
        Str(state->GetCurrentSingleVersionFileListLocation(URL(Ref(kSite)), true, Requester()).PathRef());
    // Removes the list behind the gather state's back: the site still counts as gathered, and the
    // loss shows only when the CGI opens the file.
    ASSERT_EQ(::unlink(list.c_str()), 0);
    // "signed" selects the compressed list, the very file that was removed.
    const std::vector<std::pair<std::string, std::string>> fields = {{"x_tavrix_directory", "signed"}};
    // Without the refresh setting the file error passes through Answer to the caller.
    EXPECT_THROW(Ask("-kivgather", "?url=" + kSite, fields), FileIOError);

    // With the setting on, the same request is answered with a 500 whose body names the site by ID
    // and URL.
    SetClientSetting("_KIVGather_RefreshGatherOnFileError", "1");
    const std::string answer = Ask("-kivgather", "?url=" + kSite, fields);
    EXPECT_EQ(answer.compare(0, 29, "HTTP/1.1 500 Internal Error\r\n"), 0) << answer;
    EXPECT_EQ(Body(answer),
              "Folder for site ID: " + std::to_string(id) + " URL: " + kSite + " is corrupted or missing.");
}

TEST_F(GatherCGITest, MailboxSite)
{
    // The digits at the end of the URL are the mailbox ID, which the fake gets as 77.
    const std::string site = "http://relay.example.test:52311/cgi-bin/kivgather.exe/mailboxsite77";
    const std::string none = Ask("-kivgather", "?url=" + site);
    EXPECT_EQ(none.substr(0, 14), "HTTP/1.1 404\r\n");
    EXPECT_EQ(Field(none, "x-kiv-gather-mirror-status"), "19");
    // A mailbox with an empty version is not available yet: the child gets status 19 and the
    // mailbox is queued for gathering once.
    EXPECT_EQ(mailboxes.queued, (std::vector<uint64_t>{77}));

    // Any non-empty version makes the mailbox count as held. The CGI asks the fake on each
    // request, so the change takes effect at once.
    mailboxes.version.parts[0] = 1;
    const std::string sha1 = Str(ManyVersionToSHA1(mailboxes.version).Ref());
    // The hash matches the version held, so the child is up to date and gets an empty body. The
    // mailbox answer has "200 OK" in its status line, unlike the "200" alone of the ordinary
    // directory answer.
    const std::string same = Ask("-kivgather", "?url=" + site + "&manyVersionSHA1=" + sha1);
    EXPECT_EQ(same.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(Field(same, "x-kiv-gather-mirror-status"), "1,0");
    EXPECT_EQ(Field(same, "Content-Length"), "0");
    EXPECT_EQ(Field(same, "x-kiv-http-local-addr"), "http://127.0.0.1:52311/mailbox/files/");

    // "00" cannot equal a SHA-1 in hex, so the list is sent, here compressed because the child
    // asks for the signed form.
    const std::string signedList = Ask("-kivgather", "?url=" + site + "&manyVersionSHA1=00",
                                       {{"x_tavrix_directory", "signed"}, {"x_tavrix_client_site_many_version", "2"}});
    EXPECT_EQ(Field(signedList, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(Body(signedList).compare(0, 7, "##SC001"), 0);
    EXPECT_EQ(Field(signedList, "Content-Length"), std::to_string(Body(signedList).size()));
    // Only the request that carried x_tavrix_client_site_many_version reports a child version; the
    // two before it added none.
    ASSERT_EQ(mailboxes.clientVersions.size(), 1u);
    EXPECT_EQ(mailboxes.clientVersions[0].parts[0], 2u);
    const std::string plainList = Ask("-kivgather", "?url=" + site + "&manyVersionSHA1=00");
    // Without the signed field the list arrives exactly as the mailbox directory wrote it.
    EXPECT_EQ(Body(plainList), mailboxes.list);

    // Only the first hop to the computer is shown its mailbox.
    mailboxes.firstHop = false;
    // The same query that got the list just above; only the first-hop answer has changed. The body
    // is checked too, since a 403 that still carried the list would give the mailbox away.
    const std::string refused = Ask("-kivgather", "?url=" + site + "&manyVersionSHA1=00");
    EXPECT_EQ(refused.compare(0, 13, "HTTP/1.1 403 "), 0) << refused;
    EXPECT_EQ(Body(refused).find("signed mailbox list"), std::string::npos);
}

// The site URL of a version question goes percent-encoded as the directory request's "?url=" does: the
// parent's CGI reads back the very site, and what the site URL holds adds no parameter of its own.
TEST_F(GatherCGITest, TheSiteURLOfAVersionQuestionIsEncoded)
{
    // Holds each character that could break the query. The "&" becomes %26, "#" becomes %23, "+"
    // becomes %2B and the "%" of "%41" becomes %25. Sent bare, "%41" would be read back as "A" and
    // "&useCRC=1" would turn into a parameter of the question.
    const std::string odd = kSite + "?a=1&useCRC=1#x+y%41";
    ServeParentVersion("-siteversion", "x-kiv-siteversion", "7", odd);
    EXPECT_EQ(GetExpectedVersionOfParent(URL(Ref(odd)), false, plain, Requester()), 7u);
    const std::string target = parent->Requests().back().Target();
    // Spelt out by hand: the stub's key is made with EncodeSiteURLParameter, so the lookup alone
    // would not notice a change in the encoding itself.
    EXPECT_EQ(target, "/cgi-bin/qvtrennavar/kivgathermirror.exe/-siteversion?url=" + kSite +
                          "?a=1%26useCRC=1%23x%2By%2541&useCRC=0");
    const std::string query = target.substr(target.find('?') + 1);
    // Decodes the question with the CGI's own parser. Two pairs must come out, with the site's
    // "&useCRC=1" still inside the value of url.
    const std::vector<URLQueryParameter> pairs = CGIUtility::GetNameValuePairs(URLEncodedData(Ref(query)));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(Str(pairs[0].name.Ref()) + "=" + Str(pairs[0].value.Ref()), "url=" + odd);
    EXPECT_EQ(Str(pairs[1].name.Ref()) + "=" + Str(pairs[1].value.Ref()), "useCRC=0");

    // A parent relay's CGI given that question answers for that site, asking its own parent the same way.
    ParentSiteVersionQuery query2(plain);
    // A second relay with its own gather state, which gets expected versions from the parent
    // through query2. query2 is declared first so that it outlives the state built on it.
    GatherState asking(options.GetInboxLocation(), options, *map, notifier, query2);
    GatherCGI relay(options, asking, mailboxes, plain);
    // The request names no version, so the 7 in the answer below has to come from the parent.
    asking.QueueSiteGatherRequest(URL(Ref(odd)), VersionOrCRC(), 0, false, Requester());
    StringWriter out;
    relay.Answer(out, "-siteversion", KIVGatherHeaders(), URL(Ref("http://127.0.0.1:52311" + target)), "GET", Child());
    EXPECT_EQ(Body(out.bytes), "x-kiv-siteversion: 7\r\n") << out.bytes;
    // Decoding the site URL and encoding it again must give the same target byte for byte, or the
    // question would change on its way up a chain of relays.
    EXPECT_EQ(parent->Requests().back().Target(), target);

    // The last argument puts useCRC=1 in the key, matching the true passed to
    // GetCurrentVersionFromRoot below.
    ServeParentVersion("-rootversion", "x-kiv-rootserver-siteversion", "12", odd, 1);
    EXPECT_EQ(GetCurrentVersionFromRoot(URL(Ref(odd)), true, *state, plain, Requester()), 12u);
}

TEST_F(GatherCGITest, VersionQuestions)
{
    // The first value counts; 0 is an answer.
    const std::string odd = kSite + "?a=1&b=2";
    // The value must be a whole 32-bit number: "7x" fails on its tail, 4294967296 is one more than
    // the largest value that fits, and an empty value fails as well. "0" is accepted as a version
    // and not taken for a missing answer.
    const struct {
        std::string value;
        bool ok;
        uint32_t number;
    } cases[] = {{"7", true, 7}, {"0", true, 0}, {"7x", false, 0}, {"4294967296", false, 0}, {"", false, 0}};
    for (const auto& c : cases) {
        ServeParentVersion("-siteversion", "x-kiv-siteversion", c.value, odd);
        // A new log for each row, so the count below covers that row alone.
        CapturedLog log;
        if (c.ok) {
            EXPECT_EQ(GetExpectedVersionOfParent(URL(Ref(odd)), false, plain, Requester()), c.number);
        } else {
            EXPECT_THROW(GetExpectedVersionOfParent(URL(Ref(odd)), false, plain, Requester(Child())),
                         UnableToGetVersionFromParent);
            // A failed question is logged exactly once, besides the exception that the caller
            // gets.
            EXPECT_EQ(log.CountStartingWith("critical: GetExpectedVersionOfParent Error: "), 1u) << c.value;
        }
    }
    // This answer stays in place for the "-rootversion" request at the end of the test, which asks
    // with useCRC=1 too.
    ServeParentVersion("-rootversion", "x-kiv-rootserver-siteversion", "12", kSite, 1);
    EXPECT_EQ(GetCurrentVersionFromRoot(URL(Ref(kSite)), true, *state, plain, Requester()), 12u);

    // The CGI's own answers: the gather state's expected version, and the root's through the parent.
    ParentSiteVersionQuery query(plain);
    GatherState asking(options.GetInboxLocation(), options, *map, notifier, query);
    GatherCGI relay(options, asking, mailboxes, plain);
    asking.QueueSiteGatherRequest(URL(Ref(kSite)), VersionOrCRC(), 0, false, Requester());
    ServeParentVersion("-siteversion", "x-kiv-siteversion", "9");
    StringWriter out;
    // This URL contains the command as a real request does, but the CGI acts on the command passed
    // beside it.
    relay.Answer(out, "-siteversion", KIVGatherHeaders(), URL(Ref("http://x/a.exe/-siteversion?url=" + kSite)),
                 "GET", Child());
    EXPECT_EQ(out.bytes.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0);
    EXPECT_NE(out.bytes.find("\r\nx-kiv-siteversion: 9\r\n"), std::string::npos) << out.bytes;
    // The body repeats the version header as a line of text.
    EXPECT_EQ(Body(out.bytes), "x-kiv-siteversion: 9\r\n");
    StringWriter root;
    // useCRC=1 has to be passed on to the parent: no root version was served for useCRC=0, so 12
    // shows that the flag arrived.
    relay.Answer(root, "-rootversion", KIVGatherHeaders(),
                 URL(Ref("http://x/a.exe/-rootversion?url=" + kSite + "&useCRC=1")), "GET", Child());
    EXPECT_NE(root.bytes.find("\r\nx-kiv-rootserver-siteversion: 12\r\n"), std::string::npos) << root.bytes;
}

TEST_F(GatherCGITest, ManyVersionDirectoryAnswer)
{
    const ManyVersion first = TextToManyVersion(ConstData("3,1", 3));
    // The "source-versions" line makes this a many-version list: the site's version is 7 and its
    // many-version is 3,1. The two headers tell the relay where to fetch the many-version archive
    // and the single-version files.
    ServeDirectory(SignedList(7, kFiles, "source-versions: 3,1\r\n"),
                   {{"x-kivgather-fullsite-url", "http://127.0.0.9:1/mv/__fullsite_1"},
                    {"x-kivgather-single-fullsite-url", "http://127.0.0.9:1/sv7/__fullsite"}});
    Serve("/mv/__fullsite_1", Archive(kFiles));
    // The single-version list is served next to the __fullsite named in the second header, in the
    // same /sv7/ folder.
    Serve("/sv7/__sdirlistc", SignedList(7, kFiles));
    const uint32_t id = QueueAndGather(plain);
    ASSERT_EQ(StatusMessage(id), "complete");
    const std::vector<std::pair<std::string, std::string>> fields = {{"x_tavrix_client_valid", "true"},
                                                                     {"x_tavrix_directory", "signed"}};
    const std::string sha1 = Str(ManyVersionToSHA1(first).Ref());
    // Has the length of a SHA-1 in hex but differs from that of 3,1, so the child counts as out of
    // date and gets the list.
    const std::string other = "0123456789012345678901234567890123456789";
    const std::string answer = Ask("-kivgather", "?url=" + kSite + "&manyVersionSHA1=" + other, fields);
    ASSERT_EQ(answer.compare(0, 14, "HTTP/1.1 200\r\n"), 0) << answer;
    const std::vector<std::string> names = FieldNames(answer);
    // Compared with the single-version answer, the URLs and sizes of the two archives and the URLs
    // of the mdirlist and the diffs come between the local address and content-length.
    const std::vector<std::string> expected = {
        "Date", "MIME-Version", "Expires", "Pragma", "Cache-Control", "Cache-Control", "Content-type",
        "Strict-Transport-Security", "x-tavrix-directory-server-date", "x-kiv-gather-mirror-status",
        "x-kiv-http-local-addr", "x-kivgather-fullsite-url", "x-kivgather-fullsite-size",
        "x-kivgather-single-fullsite-url", "x-kivgather-single-fullsite-size", "x-kivgather-mdirlist-url",
        "x-kivgather-alldiffs-url", "content-length"};
    EXPECT_EQ(names, expected);
    // "/gathercache/" has 13 characters, so finding it first at size - 13 means that the address
    // ends with it.
    EXPECT_EQ(Field(answer, "x-kiv-http-local-addr").find("/gathercache/"),
              Field(answer, "x-kiv-http-local-addr").size() - 13);
    const std::string list =
        ReadFile(Str(state->GetCurrentManyVersionFileListLocation(URL(Ref(kSite)), true, Requester()).PathRef()));
    EXPECT_EQ(Body(answer), list);
    // Up to date by the SHA-1 of the many-version held, letter case aside.
    std::string upper = sha1;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The hash in capitals must still match, giving the empty answer of a child that is up to
    // date.
    const std::string same = Ask("-kivgather", "?url=" + kSite + "&manyVersionSHA1=" + upper, fields);
    EXPECT_EQ(Field(same, "content-length"), "0");
    EXPECT_EQ(Body(same), "");

    // Without the whole-site archive: the error leaves the CGI, or with refresh on, the 500 and a repair.
    const std::string full = Str(state->GetFullSiteLocation(URL(Ref(kSite)), Requester()).PathRef());
    // The list itself is still there; the answer also needs the whole-site archive, whose size it
    // reports in a header.
    ASSERT_EQ(::unlink(full.c_str()), 0);
    EXPECT_THROW(Ask("-kivgather", "?url=" + kSite + "&manyVersionSHA1=" + other, fields), FileIOError);
    SetClientSetting("_KIVGather_RefreshGatherOnFileError", "1");
    const std::string corrupt = Ask("-kivgather", "?url=" + kSite + "&manyVersionSHA1=" + other, fields);
    EXPECT_EQ(corrupt.compare(0, 13, "HTTP/1.1 500 "), 0) << corrupt;
    EXPECT_EQ(Body(corrupt),
              "Folder for site ID: " + std::to_string(id) + " URL: " + kSite + " is corrupted or missing.");
    // The 500 does more than report the damage: a new gather of the site must be waiting in the
    // queue.
    EXPECT_GE(state->QueueLength(), 1u);
}

TEST(GatherRequestForms, HeadersReadFromTheChannelOfTheRequest)
{
    HTTPServerConfiguration configuration;
    configuration.SetDefaults();
    // The channel is built with a stop flag, a configuration and an unconnected socket, as this
    // test reads nothing but headers from it.
    const std::atomic<bool> stop{false};
    auto request = std::make_shared<HTTPRequestParameters>(ConnectedSocket());
    // Each pair of names covers one rule: the dash name wins if it has a value, an empty dash name
    // falls back to the underscore name, and two empty fields give an empty string.
    const std::pair<const char*, const char*> fields[] = {
        {"X-Tavrix-Client-Site-Version", "12"},    // dash name, any case
        {"x_tavrix_client_site_version", "99"},    // not read: the dash name has a value
        {"x-tavrix-child-site-version", ""},       // empty: the underscore name is asked
        {"x_tavrix_child_site_version", "7"},
        {"x-tavrix-directory", ""},
        {"x_tavrix_directory", ""},                // present and empty: taken
        {"x_tavrix_client_valid", "1"},            // underscore name only
        {"User-Agent", "agent/1"},
    };
    for (const auto& field : fields) request->headers.Add(HTTPText::Ref(field.first), HTTPText::Ref(field.second));
    const HTTPPlugInInterface channel(request, stop, configuration);

    EXPECT_EQ(KIVGatherHeaders::GetHeader(channel, "x-tavrix-client-site-version", "x_tavrix_client_site_version"),
              "12");
    EXPECT_EQ(KIVGatherHeaders::GetHeader(channel, "x-tavrix-child-site-version", "x_tavrix_child_site_version"), "7");
    EXPECT_EQ(KIVGatherHeaders::GetHeader(channel, "x-tavrix-client-valid", "x_tavrix_client_valid"), "1");
    // Neither form was sent, and the result is an empty string, the same as for a field sent
    // without a value.
    EXPECT_EQ(KIVGatherHeaders::GetHeader(channel, "x-tavrix-absent", "x_tavrix_absent"), "");
    // With nullptr there is no second name to try, so the empty dash field gives "" although the
    // underscore field holds "7".
    EXPECT_EQ(KIVGatherHeaders::GetHeader(channel, "x-tavrix-child-site-version", nullptr), "");

    // The constructor must follow the same rules as GetHeader for every field it fills.
    const KIVGatherHeaders headers(channel);
    EXPECT_EQ(headers.clientSiteVersion, "12");
    EXPECT_EQ(headers.childSiteVersion, "7");
    EXPECT_EQ(headers.clientValid, "1");
    EXPECT_EQ(headers.directory, "");
    EXPECT_EQ(headers.userAgent, "agent/1");
    EXPECT_EQ(headers.clientSiteManyVersion, "");
}

// Writes the page without a GatherCGI, to show that the status line depends only on the flag and
// the status number only on the argument.
TEST(GatherRequestForms, StatusPageFromUTF8Text)
{
    StringWriter agent;
    WriteGatherStatusPage(agent, true, GatherPageStatus::UnknownCommand, U8("Unknown command."));
    EXPECT_EQ(agent.bytes.rfind("HTTP/1.1 404\r\n", 0), 0u);
    const std::string status = std::to_string(GatherPageStatus::UnknownCommand);
    // The double line end makes the status header the last field of the head.
    EXPECT_NE(agent.bytes.find("\r\nx-kiv-gather-mirror-status: " + status + "\r\n\r\n"), std::string::npos);
    const std::string tail = "Unknown command.(" + status + ")\r\n</BODY></HTML>\r\n";
    // The message and the number in parentheses must close the page, with nothing but the end tags
    // behind them.
    EXPECT_EQ(agent.bytes.substr(agent.bytes.size() - tail.size()), tail);

    StringWriter browser;
    WriteGatherStatusPage(browser, false, GatherPageStatus::UnknownCommand, U8("Unknown command."));
    // rfind with position 0 looks only at the start of the text. The status is the same as above,
    // but a browser gets 200.
    EXPECT_EQ(browser.bytes.rfind("HTTP/1.1 200\r\n", 0), 0u);
}
