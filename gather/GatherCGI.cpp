/*
 * Answers the gather commands of child relays as raw HTTP. Answer picks a handler from the command
 * text; a KIVGatherError thrown below it becomes a status page, and its message goes back to
 * KIVGatherOut for the channel's log. A directory request goes to the mailbox handler, or queues a
 * first gather for a site not yet held, or gets the current file list. The head of that answer is
 * built in memory and the list opened before anything is written, because once the head is out no
 * other answer can follow. The site commands must call CheckSiteCommand before they read a
 * parameter.
 */
#include "gather/GatherCGI.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "core/AsciiNumerals.h"
#include "core/ManyVersion.h"
#include "core/StartReceiveAndEnd.h"
#include "crypto/ManyVersionSHA1.h"
#include "formats/URLEncodedData.h"
#include "formats/URLInfo.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherStatusPage.h"
#include "gather/GatherURLInfo.h"
#include "gather/MailboxDirectory.h"
#include "gather/RelayFileURL.h"
#include "gather/SiteMasthead.h"
#include "gather/SiteTags.h"
#include "gather/SiteVersionQueries.h"
#include "http/client/HttpHandler.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileReading.h"
#include "platform/FileReadingLoop.h"
#include "registration/ClientRegisterPlugIn.h"
#include "site/CompressedFileWriter.h"

using HTTPText::Bytes;
using HTTPText::Ref;
using HTTPText::Std;

namespace {

const char kComponent[] = "KIVGatherMirror: ";

void Debug(const std::string& line)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << Ref(line);
}

// Decimal numeral of at most 32 bits; an empty text is the default.
uint32_t NumeralOr(const std::string& text, uint32_t otherwise)
{
    return text.empty() ? otherwise : ReadAsciiDecimalNumeral(Bytes(text));
}

// Holds a whole body in memory, so that its length is known before the head is written. Start does
// not clear the text, so one collector serves one body.
class Collector : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override { text.append(data.Chars(), data.Length()); }
    void ReceiveEnd() override {}
    std::string text;
};

// Opens the file to learn its length. A FileIOError is not caught here: in AnswerDirectory it
// reaches the handler for a corrupted or missing site.
uint64_t FileSize(const FileLocation& file)
{
    UnixPlatform::FileReadingPath path;
    path.OpenExisting(file, false);
    return path.Length();
}

// Writes one response built in memory onto the raw writer.
void WriteResponse(ClientWriter& out, const HTTPResponse& response)
{
    // Only the headers already in the response are sent; Content-Length is not added here, so the
    // caller must set it.
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Std(ReasonPhrase(response.status)) + "\r\n";
    for (auto it = response.headers.begin(); it != response.headers.end(); ++it)
        head += Std(it.Name()) + ": " + Std(it.Value()) + "\r\n";
    out.WriteClient(Ref(head + "\r\n" + response.body));
    out.Flush();
}

}  // namespace

// What the handlers share while one request is answered. The writer and the headers are held by
// reference, so a Request must not outlive the call to Answer that makes it.
struct GatherCGI::Request {
    ClientWriter& out;
    const KIVGatherHeaders& headers;
    URLInfo url;
    std::string method;
    bool isTavrixAgent;
    Requester requester;
    // Query parameters: the last occurrence of a name wins; names ignore case.
    std::vector<URLQueryParameter> query;

    // Gives an empty text both for a missing name and for an empty value. With "url=a&URL=b" the
    // value of "url" is "b". Before CheckSiteCommand has run, query is empty and each name looks
    // missing.
    std::string Parameter(const char* name) const
    {
        std::string value;
        for (const URLQueryParameter& pair : query)
            if (HTTPText::EqualIgnoringCase(Std(pair.name.Ref()), name)) value = Std(pair.value.Ref());
        return value;
    }
    // The checks shared by the three site commands.
    void CheckSiteCommand()
    {
        // The query is checked before the method, so a POST without a query is reported as missing
        // parameters, not as an incorrect method.
        if (!url.HasQuery())
            throw KIVGatherError(GatherPageStatus::MissingParameters, U8("Missing required parameter(s)."));
        if (!HTTPText::EqualIgnoringCase(method, "get"))
            throw KIVGatherError(GatherPageStatus::IncorrectMethod, U8("Incorrect submit method."));
        query = CGIUtility::GetNameValuePairs(url.Query());
    }
};

void GatherCGI::KIVGatherOut(HTTPPlugInInterface& channel, const UStringRef<UTF8>& command, const URL& requestURL,
                             const UStringRef<UTF8>& method, const IPAddressUnified& client)
{
    HTTPClientWriter out(channel);
    const KIVGatherHeaders headers(channel);
    const std::string message = Answer(out, Std(command), headers, requestURL, Std(method), client);
    // Reached after the status page has been written, so the child's answer does not wait for the
    // log. Exceptions that Answer does not catch pass through without being logged here.
    if (!message.empty()) channel.LogError(Ref(kComponent), Ref(message));
}

std::string GatherCGI::Answer(ClientWriter& out, const std::string& command, const KIVGatherHeaders& headers,
                              const URL& requestURL, const std::string& method, const IPAddressUnified& client)
{
    // The values are positional and follow the order of the fields in Request; query starts empty.
    // This stands outside the try block, so an exception from URLInfo or Requester gets no status
    // page.
    Request request{out, headers, URLInfo(requestURL), method,
                    headers.userAgent.find("Tavrix") != std::string::npos, Requester(client), {}};
    try {
        if (command.empty() || command == "-kivgather") {
            AnswerDirectory(request);
        } else if (command == "-rootversion") {
            AnswerSiteVersion(request, true);
        } else if (command == "-siteversion") {
            AnswerSiteVersion(request, false);
        } else if (command == "-version") {
            // This command and an unknown one skip CheckSiteCommand, so they are answered without
            // a query and for any method.
            WriteGatherStatusPage(out, request.isTavrixAgent, GatherPageStatus::Version,
                                  "KIVGather version " + RelayVersionText());
        } else {
            WriteGatherStatusPage(out, request.isTavrixAgent, GatherPageStatus::UnknownCommand, "Unknown command.");
        }
    } catch (const KIVGatherError& error) {
        // The handlers raise this error before they write anything, so the status page is the
        // first output on the connection.
        const std::string message = Std(error.uwhat());
        WriteGatherStatusPage(out, request.isTavrixAgent, error.Status(), message);
        return message;
    }
    // Empty means that no KIVGatherError was raised, not that a list was sent: the 403 and 500
    // answers end here too.
    return std::string();
}

void GatherCGI::AnswerSiteVersion(const Request& constRequest, bool root)
{
    // CheckSiteCommand fills in query, so it needs a request it can change. The cast is defined
    // because the object made in Answer is not const.
    Request& request = const_cast<Request&>(constRequest);
    request.CheckSiteCommand();
    const std::string site = request.Parameter("url");
    const bool useCRC = ReadAsciiDecimalNumeral32WithDefault(Bytes(request.Parameter("useCRC")), 0) != 0;
    const std::string from = HTTPText::AddressText(request.requester.Value());
    const URL siteURL(Ref(site));
    uint32_t number = 0;
    std::string name;
    if (root) {
        Debug("Fetching the version of site " + site + " from the root server for client " + from);
        // Asks for the root's version through m_parent, whereas the other branch answers from what
        // this relay itself expects.
        number = GetCurrentVersionFromRoot(siteURL, useCRC, m_state, m_parent, request.requester);
        name = "x-kiv-rootserver-siteversion";
    } else {
        Debug("Fetching the version of site " + site + " for client " + from);
        // The number is either a CRC of the many-version or a plain version, and the header name
        // is the same for both. The client has to remember which one it asked for with useCRC.
        number = useCRC ? m_state.GetExpectedManyVersionCRCOfSite(siteURL, request.requester, false)
                        : m_state.GetExpectedVersionOfSite(siteURL, request.requester, false);
        Debug("SiteVersion=" + std::to_string(number));
        name = "x-kiv-siteversion";
    }
    NameValueHttpHandler::HttpResponse(
        request.out, {{CopiedUString<UTF8>(Ref(name)), CopiedUString<UTF8>(Ref(std::to_string(number)))}});
}

void GatherCGI::AnswerDirectory(const Request& constRequest)
{
    Request& request = const_cast<Request&>(constRequest);
    request.CheckSiteCommand();
    const KIVGatherHeaders& headers = request.headers;
    uint32_t localVersion = NumeralOr(headers.clientSiteVersion, 0);
    // Read before the query can override localVersion, so it falls back to the header alone. With
    // a client version of 5, no child version and localVersion=7 in the query, childVersion is 5
    // and localVersion ends as 7.
    const uint32_t childVersion = NumeralOr(headers.childSiteVersion, localVersion);
    const std::string site = request.Parameter("url");
    const uint32_t expectedVersion = NumeralOr(request.Parameter("expectedVersion"), 0);
    localVersion = NumeralOr(request.Parameter("localVersion"), localVersion);
    const std::string sha1 = request.Parameter("manyVersionSHA1");
    Debug("KIVGather: urlValue=" + site + ", manyVersionSHA1=" + sha1);
    if (site.empty())
        throw KIVGatherError(GatherPageStatus::UnknownCommand, U8("No url parameter in URL query!"));
    const URL siteURL(Ref(site));
    const Requester& from = request.requester;
    const GatherURLInfo info(siteURL);
    // Mailbox sites branch off before the site lookup, so they are neither numbered nor queued in
    // m_state.
    if (info.IsMailboxSite()) {
        AnswerMailboxSiteDirectory(request, info.MailboxSiteNumber(), sha1);
        return;
    }
    if (!m_state.HasSite(siteURL)) {
        // Only a site this relay can verify is numbered and gathered: any other URL a child names is refused.
        if (!ValidSiteTag(Bytes(Std(info.SiteTag())))) throw KIVGatherError(GatherPageStatus::UnknownCommand, U8("Unknown site."));
        try {
            // Called only for its exception; the result is dropped. Just NoMastheadMatchesURL
            // becomes a refusal, and other failures go on to the caller.
            GetMastheadFromURL(siteURL);
        } catch (const NoMastheadMatchesURL&) {
            throw KIVGatherError(GatherPageStatus::UnknownCommand, U8("Unknown site."));
        }
        // Valid tags are many: what children can make the relay number and gather is bounded.
        if (m_state.SiteNumbers().GetID(siteURL) == 0 &&
            m_state.SiteNumbers().GetMapCopy().size() >= m_options.GetMaxSitesGatheredOnRequest()) {
            // Reached only by a site without a number once the limit is met. With a limit of 3 and
            // three sites numbered, a fourth is refused, while a site that already has its number
            // is still queued.
            Debug("KIVGather: too many sites to gather " + site + " on request");
            throw KIVGatherError(GatherPageStatus::UnknownCommand,
                                 U8("Site not gathered: this relay holds the most sites it gathers on request."));
        }
        m_state.QueueSiteGatherRequest(siteURL, VersionOrCRC(), 0, false, from);
        WriteGatherStatusPage(request.out, request.isTavrixAgent, GatherPageStatus::FirstGather,
                              "Site not yet available: initiating first gather of site.");
        return;
    }
    // The many-version form needs both sides: the child must send a hash and the relay must hold a
    // many-version. Otherwise everything below works with single versions. The flag is fixed once
    // here, so that expected and current are the same kind of number.
    const bool many = !sha1.empty() && m_state.GetCurrentManyVersionOfSite(siteURL, from) != ManyVersion();
    const uint32_t expected = many ? m_state.GetExpectedManyVersionCRCOfSite(siteURL, from, false)
                                   : m_state.GetExpectedVersionOfSite(siteURL, from, false);
    const uint32_t current = many ? m_state.GetCurrentManyVersionCRCOfSite(siteURL, from)
                                  : m_state.GetCurrentVersionOfSite(siteURL, from);
    // Tags a number with its kind, so that a CRC is not queued as a plain version.
    const auto wanted = [many](uint32_t value) {
        return many ? VersionOrCRC::ManyVersionCRC(value) : VersionOrCRC::Version(value);
    };
    // Settles a disagreement between child and relay by asking the root. If the child expects 12,
    // the relay 11 and the root says 12, version 12 is queued and the child gets the conflict
    // page. If the root says 11, the relay was right and its own list is sent. An absent
    // expectedVersion reads as 0 and skips the check.
    if (expectedVersion != 0 && expectedVersion != expected && m_options.GetResolveVersionConflicts() != 0) {
        const uint32_t root = GetCurrentVersionFromRoot(siteURL, many, m_state, m_parent, from);
        if (root != expected) {
            m_state.QueueSiteGatherRequest(siteURL, wanted(root), 0, false, from);
            WriteGatherStatusPage(request.out, request.isTavrixAgent, GatherPageStatus::VersionConflict,
                                  "Site not yet available: expected site version on relay did not match root "
                                  "version.  Gathering new version.");
            return;
        }
    }
    // Queuing does not end the answer: the child still gets the list the relay holds now, even
    // when a newer one is expected.
    if (current != expected || m_state.GetShouldGoUpstream(siteURL, from))
        m_state.QueueSiteGatherRequest(siteURL, wanted(expected), 0, childVersion,
                                       TextToManyVersion(Bytes(headers.clientSiteManyVersion)), false, from);
    // Done before any file is opened, so the request is marked even if the answer ends as a 500
    // below.
    m_state.MarkRequestedGather(siteURL, from);

    std::string head;
    // Declared outside the try block because the list stays open from the length check to the
    // sending. Content-Length and body thus come from the same open file.
    UnixPlatform::FileReadingPath list;
    bool upToDate = false;
    try {
        const uint32_t currentSingle = m_state.GetCurrentVersionOfSite(siteURL, from);
        const FileLocation webRoot = m_options.GetWWWRootLocation();
        const std::string date = GatherAnswerDate();
        // The head is left without its closing blank line, so that fields can still be added; the
        // blank line is added when the head is sent.
        head = "HTTP/1.1 200\r\nDate: " + date +
               "\r\nMIME-Version: 1.0\r\nExpires: 0\r\nPragma: no-cache\r\nCache-Control: private\r\n"
               "Cache-Control: no-cache\r\nContent-type: text/plain\r\n"
               "Strict-Transport-Security: max-age=31536000; includeSubDomains\r\n"
               "x-tavrix-directory-server-date: " + date + "\r\nx-kiv-gather-mirror-status: 1," +
               std::to_string(currentSingle) + "\r\n";
        const auto field = [&head](const char* name, const std::string& value) {
            head += std::string(name) + ": " + value + "\r\n";
        };
        // Filled only in the many-version branch, and read further down only when many is true.
        ManyVersion currentMany;
        if (!many) {
            field("x-kiv-http-local-addr", MakeRelayFileURL(webRoot, m_state.GetCurrentLocation(siteURL, from), true));
        } else {
            currentMany = m_state.GetCurrentManyVersionOfSite(siteURL, from);
            field("x-kiv-http-local-addr", MakeRelayFileURL(webRoot, m_options.GetGatherCacheLocation(), true));
            const FileLocation full = m_state.GetFullSiteLocation(siteURL, from);
            // The full-site files are required: one that cannot be opened abandons this head and
            // leads to the corrupted-site handling.
            const uint64_t fullSize = FileSize(full);
            field("x-kivgather-fullsite-url", MakeRelayFileURL(webRoot, full, false));
            field("x-kivgather-fullsite-size", std::to_string(fullSize));
            const FileLocation single = m_state.GetSingleFullSiteLocation(siteURL, from);
            const uint64_t singleSize = FileSize(single);
            field("x-kivgather-single-fullsite-url", MakeRelayFileURL(webRoot, single, false));
            field("x-kivgather-single-fullsite-size", std::to_string(singleSize));
            const FileLocation diff = m_state.GetDiffSiteLocation(siteURL, Ref(sha1), from);
            UnixPlatform::UnixFileInfo diffInfo;
            // The diff is optional, so it is looked up before it is opened. Without one for the
            // child's hash, the two diff fields are left out and the answer goes on.
            if (diffInfo.Set(diff) == 0 && (diffInfo.state == 0 || diffInfo.state == 1)) {
                const uint64_t diffSize = FileSize(diff);
                field("x-kivgather-diffsite-url", MakeRelayFileURL(webRoot, diff, false));
                field("x-kivgather-diffsite-size", std::to_string(diffSize));
            }
            field("x-kivgather-mdirlist-url",
                  MakeRelayFileURL(webRoot, m_state.GetCurrentManyVersionFileListLocation(siteURL, true, from), false));
            field("x-kivgather-alldiffs-url",
                  MakeRelayFileURL(webRoot, m_state.GetCurrentManyVersionAllDiffsLocation(siteURL, from), false));
        }
        // The child gets an empty body only if it calls its copy valid, with exactly "true", and
        // holds the current version. At current version 7, a valid child with 7 gets length 0 and
        // one with 6 gets the list.
        upToDate = headers.clientValid == "true" &&
                   (many ? HTTPText::EqualIgnoringCase(Std(ManyVersionToSHA1(currentMany).Ref()), sha1)
                         : localVersion == currentSingle);
        if (upToDate) {
            field("content-length", "0");
        } else {
            const bool signedList = headers.directory == "signed";
            const FileLocation file = many ? m_state.GetCurrentManyVersionFileListLocation(siteURL, signedList, from)
                                           : m_state.GetCurrentSingleVersionFileListLocation(siteURL, signedList, from);
            // Opened while the head is still in memory, so a missing list can still be answered
            // with an error.
            list.OpenExisting(file, false);
            field("content-length", std::to_string(list.Length()));
        }
    } catch (const FileIOError&) {
        const uint32_t expectedSingle = m_state.GetExpectedVersionOfSite(siteURL, from, false);
        const int32_t state = m_state.GetStatus(siteURL, from).status;
        // Without the refresh option the exception is passed on to the caller of Answer; nothing
        // has been written to the connection at this point.
        if (!m_options.GetRefreshGatherOnFileError()) {
            Debug("The following site is missing: " + site + " Expected Version " + std::to_string(expectedSingle) +
                  ", state=" + std::to_string(state) + " Turn on the automatic gather refresh to fix this issue.");
            throw;
        }
        Debug("Corrupt/missing site. " + site + " Expected Version " + std::to_string(expectedSingle) +
              ", state=" + std::to_string(state));
        uint32_t id = 0;
        {
            // The lock covers only the lookup of the ID. It is released at the end of this block,
            // before CorruptedSiteGather is called.
            AccessLocker hold(m_state.Lock());
            id = m_state.GetGatherSiteID(siteURL, from);
        }
        const std::string message =
            "Folder for site ID: " + std::to_string(id) + " URL: " + site + " is corrupted or missing.";
        m_state.CorruptedSiteGather(id, expectedSingle, Ref(message), true, from);
        CGIUtility::TextResponse(request.out, Ref(message), 500);
        return;
    }
    // A failed write ends the answer at once, without reading the list or flushing.
    if (!request.out.WriteClient(Ref(head + "\r\n"))) return;
    if (!upToDate) {
        // Large reads: the channel cuts what it is given into its own blocks, so a list costs a few reads,
        // not one for every block sent.
        const std::size_t size = static_cast<std::size_t>(std::min<uint64_t>(list.Length(), 64 * 1024));
        // The buffer is never larger than the list: 10,000 bytes for a list of that size, 65,536
        // for a list of 1 MB, which then takes about 16 reads.
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
        try {
            for (FileReadingLoop loop(Data(buffer.get(), size), list, 0); loop.Remaining() != 0; ++loop) {
                const ConstData chunk = loop.Chunk();
                const auto* begin = reinterpret_cast<const uint8_t*>(chunk.Chars());
                if (!request.out.WriteClient(UStringRef<UTF8>(begin, begin + chunk.Length()))) return;
            }
        } catch (const FileIOError&) {
            // The head is out: the answer can only be cut short, never followed by a second one.
            Debug("KIVGather: the file list of " + site + " could not be read to the end");
            return;
        }
    }
    request.out.Flush();
}

void GatherCGI::AnswerMailboxSiteDirectory(const Request& request, uint64_t computerID, const std::string& sha1)
{
    // Checked before the local version is looked up, so the 403 tells a refused requester nothing
    // about whether a version is held.
    if (!m_mailboxes.IsFirstHopTo(computerID, request.requester.Value())) {
        CGIUtility::TextResponse(request.out, U8("Forbidden"), 403);
        return;
    }
    const ManyVersion local = m_mailboxes.LocalVersion(computerID);
    // An empty ManyVersion means nothing has been gathered for this mailbox yet. The child gets
    // the first-gather page and has to ask again.
    if (local == ManyVersion()) {
        m_mailboxes.QueueGather(computerID);
        WriteGatherStatusPage(request.out, true, GatherPageStatus::FirstGather,
                              "Site not yet available: initiating first gather of site.");
        return;
    }
    const std::string date = GatherAnswerDate();
    const FileLocation webRoot = m_options.GetWWWRootLocation();
    HTTPResponse response;
    response.Status(200);
    // The second number of the mirror status, where AnswerDirectory puts the current single
    // version, is fixed at 0: mailbox sites are matched by their many-version hash only.
    response.Header(U8("Date"), Ref(date))
        .Header(U8("MIME-Version"), U8("1.0"))
        .Header(U8("Expires"), U8("0"))
        .Header(U8("Pragma"), U8("no-cache"))
        .Header(U8("Cache-Control"), {CopiedUString<UTF8>(U8("private")), CopiedUString<UTF8>(U8("no-cache"))})
        .Header(U8("Strict-Transport-Security"), U8("max-age=31536000; includeSubDomains"))
        .Header(U8("x-tavrix-directory-server-date"), Ref(date))
        .Header(U8("x-kiv-gather-mirror-status"), U8("1,0"))
        .Header(U8("x-kiv-http-local-addr"),
                Ref(MakeRelayFileURL(webRoot, webRoot.Child(U8("mailbox")).Child(U8("files")), true)));
    // Only the hash decides here; unlike AnswerDirectory, the child's own claim to be valid is not
    // consulted.
    if (HTTPText::EqualIgnoringCase(Std(ManyVersionToSHA1(local).Ref()), sha1)) {
        response.Header(U8("Content-Type"), U8("text/plain")).Header(U8("Content-Length"), U8("0"));
    } else {
        const bool signedList = request.headers.directory == "signed";
        Collector body;
        // The signed form is the same list sent through a compressor. The text is taken from the
        // collector after this block, when the compressor has been destroyed.
        if (signedList) {
            CompressedFileWriter compress;
            m_mailboxes.WriteSignedDirList(compress(body), computerID);
        } else {
            m_mailboxes.WriteSignedDirList(body, computerID);
        }
        response.body = body.text;
        response.Header(U8("Content-Type"), signedList ? U8("application/octet-stream") : U8("text/plain"))
            .Header(U8("Content-Length"), Ref(std::to_string(response.body.size())));
        // The child's version is recorded only if it is strictly ahead of the local one; an equal
        // one, or one ahead in some parts and behind in others, changes nothing. This happens
        // before the response is written, so it does not depend on the child receiving it.
        const ManyVersion child = TextToManyVersion(Bytes(request.headers.clientSiteManyVersion));
        if (StrictlyDominates(child, local)) m_mailboxes.SetClientVersion(child, computerID);
    }
    WriteResponse(request.out, response);
}
