/*
 * Serves the relay's diagnostics pages behind a login and forwards a few status requests to the
 * relay itself. Run is the gate: it checks that the page is enabled, demands HTTPS where a
 * password is needed, and accepts either a posted login or a session cookie. It then shows the
 * login page or lets ProcessRequestHelper answer. Login uses up a nonce that ProcessLoginPage
 * handed out and creates the session that CheckSession later looks for. Nonces and sessions are
 * shared between request threads and guarded by m_mutex.
 */
#include "diagnostics/RelayDiagnosticsPlugIn.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

#include "crypto/CryptoFunctions.h"
#include "crypto/X509Certificate.h"
#include "diagnostics/CrossSiteRequest.h"
#include "diagnostics/DigestText.h"
#include "diagnostics/DiagnosticsPageFrame.h"
#include "diagnostics/RdProxyTarget.h"
#include "diagnostics/RelayDiagnosticsLogin.h"
#include "formats/LastComponentName.h"
#include "formats/URLInfo.h"
#include "http/client/HTTPRequester.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/PlugInAnswers.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "plugins/FastQuestionCollection.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "settings/ConfigurationNumber.h"
#include "text/IANANamedTextEncoding.h"
#include "trust/ConfigObfuscator.h"
#include "trust/PEMStrings.h"
#include "trust/TextObfuscator.h"

using HTTPText::Ref;
using HTTPText::Std;

namespace {

const char cSessionCookie[] = "KIVRelayDiagnosticsSession";
const char cHTMLType[] = "text/html; charset=UTF-8";

void LogCritical(const std::string& line)
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << Ref(line);
}

std::string LastComponent(const URL& url)
{
    try {
        return Std(LastComponentName(url).Ref());
    } catch (const URLHasNoLastComponent&) {
        // The empty name matches none of the special names, so such a request is treated as one
        // for the main page.
        return std::string();
    }
}

bool Is(const std::string& component, const char* name) { return HTTPText::EqualIgnoringCase(component, name); }

HTTPResponse Page(HTTP::StatusCode status, const AutoUString<UTF8>& body)
{
    HTTPResponse response(status, body.Ref());
    response.Header(U8("Content-Type"), Ref(cHTMLType));
    return response;
}

void Answer(HTTPPlugInInterface& channel, const HTTPResponse& response)
{
    StartReceiveAndEnd(channel.Response(), response);
}

HTTPCookie SessionCookie(const std::string& value)
{
    // Secure fits the rule in Run that a page with a password is served over HTTPS only; HttpOnly
    // hides the value from scripts, and Strict keeps browsers from sending it along with requests
    // that start on other sites. Login adds the Max-Age itself.
    return HTTPCookie(cSessionCookie).Value(value).Secure(true).HTTPOnly(true).SameSite("Strict");
}

// The only request fields the proxy passes on: what the browser accepts and who it is. The encodings it
// accepts stay behind, so the answer arrives as the relay sends it to anyone.
bool ForwardedRequestField(const std::string& name)
{
    if (HTTPText::EqualIgnoringCase(name, "User-Agent")) return true;
    // Takes in "Accept" itself and every field that begins with it, such as "Accept-Language"; the
    // next line excludes the one exception.
    if (name.size() < 6 || !HTTPText::EqualIgnoringCase(name.substr(0, 6), "Accept")) return false;
    return !HTTPText::EqualIgnoringCase(name, "Accept-Encoding");
}

// Fields of the proxied answer that describe its own connection or framing, or set state for the relay's
// origin: the plug-in writes its own.
bool DroppedAnswerField(const std::string& name)
{
    for (const char* dropped : {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Set-Cookie",
                                "Strict-Transport-Security", "X-Frame-Options"})
        if (HTTPText::EqualIgnoringCase(name, dropped)) return true;
    return false;
}

// A page the browser went to (a status page linked from the diagnostics page), not one the page's script fetched
// for its status box: browsers say which; a client that says nothing is taken for one that navigates.
bool NavigatedTo(const HTTPHeaders& headers)
{
    const std::string mode = Std(headers.ValueOrEmpty(U8("Sec-Fetch-Mode")));
    return mode.empty() || HTTPText::EqualIgnoringCase(mode, "navigate");
}

bool IsHTML(const HTTPResponse& answer)
{
    const std::string type = Std(answer.headers.ValueOrEmpty(U8("Content-Type")));
    // Nine is the length of "text/html", so a type with parameters, such as "text/html;
    // charset=UTF-8", counts as well.
    return type.size() >= 9 && HTTPText::EqualIgnoringCase(type.substr(0, 9), "text/html");
}

// An HTML status page reached from the diagnostics page leads back to it: the link goes first in its body.
std::string WithLinkBack(const std::string& body)
{
    static const std::string link = "<p><a href=\"rd\">Back to the diagnostics page</a></p>";
    // The lowered copy has the same length as the body, so a position found in it is valid in the
    // original, whose own letter case is kept.
    std::string lower(body.size(), ' ');
    std::transform(body.begin(), body.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const std::size_t tag = lower.find("<body");
    const std::size_t end = tag == std::string::npos ? std::string::npos : lower.find('>', tag);
    // Without a complete body tag the link goes in front of everything, so it is never lost.
    if (end == std::string::npos) return link + body;
    return body.substr(0, end + 1) + link + body.substr(end + 1);
}

// The DER encoding of a certificate ("" when it has none).
std::string DEROf(X509* certificate)
{
    // The first call, with no buffer, only reports the size. The second writes the bytes and moves
    // the pointer it is given, which is why it gets the separate variable out.
    const int size = KIV_CRYPTO(i2d_X509)(certificate, nullptr);
    if (size <= 0) return std::string();
    std::string der(static_cast<size_t>(size), '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(&der[0]);
    if (KIV_CRYPTO(i2d_X509)(certificate, &out) != size) return std::string();
    return der;
}

// Accepts the relay's own certificate and no other: the DER bytes of the leaf must equal the pinned ones.
bool PinnedCertificate(X509_STORE_CTX* store, void* pinned)
{
    // The context keeps ownership of this certificate, so it must not be freed here.
    X509* leaf = KIV_CRYPTO(X509_STORE_CTX_get0_cert)(store);
    if (leaf == nullptr) return false;
    const std::string& expected = *static_cast<const std::string*>(pinned);
    // An empty pinned value matches nothing: if the relay's own certificate could not be encoded,
    // the connection is refused rather than left unchecked.
    const bool same = !expected.empty() && DEROf(leaf) == expected;
    // The library takes the context's error as the verification result.
    KIV_CRYPTO(X509_STORE_CTX_set_error)(store, same ? X509_V_OK : X509_V_ERR_CERT_UNTRUSTED);
    return same;
}

// A file that cannot be opened gives an empty string, not an exception.
std::string ReadFile(const FileLocation& file)
{
    std::ifstream in(Std(file.PathRef()), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadPassword()
{
    const ConfigurationString stored(cConfigurationClient, U8("KIVRelay"), U8("Diagnostics"), U8("Password"), U8(""));
    std::string password = Std(stored.value.Ref());
    if (!password.empty()) return password;
    try {
        const AutoUString<UTF8> filed =
            configobfuscator::RetrievePasswordFromFile(U8("KIVRelay_Diagnostics_Password"), false);
        if (textobfuscator::IsObfuscated(filed.Ref())) return Std(textobfuscator::Unobfuscate(filed.Ref()).Ref());
        return Std(filed.Ref());
    } catch (...) {
        LogCritical("An error occurred unobfuscating the password: " + Std(MakeDiagnosticMessage().Ref()));
        // Passing the error on makes the constructor fail; swallowing it would leave the plug-in
        // running with an empty password.
        throw;
    }
}

}  // namespace

RelayDiagnosticsPlugIn::RelayDiagnosticsPlugIn(GatherOptionsManager& gather, PostFileOptionsManager& postFile,
                                               HTTPServerConfiguration& server, URLToGatherIDMap& sites,
                                               BufferDirCounter& normalBuffer, BufferDirCounter& fastBuffer,
                                               bool authenticating, Clock clock)
    : HTTPPlugIn(U8("RelayDiagnostics"), ThreadPerRequest),
      m_gather(gather),
      m_postFile(postFile),
      m_server(server),
      m_sites(sites),
      m_normalBuffer(normalBuffer),
      m_fastBuffer(fastBuffer),
      m_clock(clock),
      m_lockout(clock),
      m_authenticating(authenticating)
{
    // Each name that is compared with the last URL component further down has to be registered
    // here as well.
    for (const auto& path : {U8("cgi-bin/qvtrennavar/RelayDiagnostics.exe"), U8("rd"), U8("cleanQC"),
                             U8("Diagnostics/RelayDiagnostics.js"), U8("Diagnostics/RelayDiagnostics.css"),
                             U8("rd-proxy")})
        AddPath(path);
    // Read once, at construction: IsValidLogin compares with this copy and does not look at the
    // setting again.
    m_password = ReadPassword();
}

bool RelayDiagnosticsPlugIn::IsValidLogin(const std::string& password) const
{
    if (!IsAuthenticationRequired()) return true;
    return SecretsEqual(Ref(password), Ref(m_password));
}

void RelayDiagnosticsPlugIn::CleanSessionTokens()
{
    // The clock is read once, so sessions and nonces are judged against the same moment.
    const ExpiredTokenDeleter expired{m_clock()};
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(), expired), m_sessions.end());
    auto& nonces = m_nonces.items();
    nonces.erase(std::remove_if(nonces.begin(), nonces.end(), expired), nonces.end());
}

void RelayDiagnosticsPlugIn::ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                            const std::atomic<bool>& stopFlag,
                                            const HTTPServerConfiguration& configuration, ThreadGroup& requestThreads)
{
    const std::string last = LastComponent(request->url);
    // The script and the style sheet are answered right here, so neither the enable setting nor
    // the login in Run applies to them.
    if (!Is(last, "RelayDiagnostics.js") && !Is(last, "RelayDiagnostics.css")) {
        HTTPPlugIn::ProcessRequest(request, answers, stopFlag, configuration, requestThreads);
        return;
    }
    answers.ServeFile(request, URLInfo(request->url).Path(), IANANamedTextEncoding(ConstData("utf-8")));
}

void RelayDiagnosticsPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> owned)
{
    HTTPPlugInInterface& channel = *owned;
    // Cleaning at the start of each request takes the place of a timer: expired tokens are gone
    // before this request is checked.
    CleanSessionTokens();
    // The default is 0, so the page stays off until the setting is given another value.
    if (ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Diagnostics"), U8("Enable"), 0).value == 0) {
        Answer(channel, Page(200, RelayDiagnosticsDisabledOut()));
        return;
    }
    HTTPCookie session;
    bool authenticated = false;
    bool wrongPassword = false;
    if (IsAuthenticationRequired()) {
        // This comes before the body is read and before any cookie is looked at, so neither a
        // password nor a session is accepted over plain HTTP.
        if (!channel.UsingSSL()) {
            Answer(channel, RedirectToHttpsResponse(channel));
            return;
        }
        // Only the body carries a login: a password in the URL would land in logs and histories.
        // A login is a password and a nonce: a small fixed bound, so that the thread limit's worth of posts
        // from anyone at all holds a few megabytes at most, not the general body limit each.
        CGIParameterMgr posted;
        try {
            posted = ReadParameters(channel, channel.Parameters()->headers.ValueOrEmpty(U8("Content-Type")),
                                    cMaxLoginBodyBytes);
        } catch (const HTTPBodySizeLimitReached&) {
            // What is left of the body is no request of its own.
            channel.Parameters()->closeAfterResponse = true;
            HTTPResponse refused(413, U8("The login form is larger than 64 KiB.\n"));
            refused.Header(U8("Content-Type"), U8("text/plain; charset=UTF-8"));
            Answer(channel, refused);
            return;
        }
        const std::string password = Std(posted.GetSingleValueStringIfExists(U8("password")));
        const std::string rnd = Std(posted.GetSingleValueStringIfExists(U8("rnd")));
        // Both fields must be present for a login attempt. Any other request, such as a plain GET,
        // is judged by its session cookie and does not count towards the login limits.
        if (!password.empty() && !rnd.empty()) {
            bool answered = false;
            authenticated = Login(channel, password, rnd, session, answered, wrongPassword);
            if (answered) return;
        } else {
            authenticated = CheckSession(channel, session);
        }
    }
    try {
        if (IsAuthenticationRequired() && !authenticated)
            ProcessLoginPage(channel, wrongPassword);
        else
            ProcessRequestHelper(channel, session);
    } catch (const HTTPPlugInAbortException&) {
        // Aborts and timeouts belong to the caller; only other failures are turned into an error
        // page.
        throw;
    } catch (const HTTPPlugInTimeoutException&) {
        throw;
    } catch (...) {
        AnswerFailure(channel, authenticated);
    }
}

void RelayDiagnosticsPlugIn::AnswerFailure(HTTPPlugInInterface& channel, bool authenticated)
{
    const std::string detail = Std(MakeDiagnosticMessage().Ref());
    LogCritical("RelayDiagnostics: the answer failed: " + detail);
    // Once the response has begun its status can no longer change, so the log entry is all that
    // remains.
    if (channel.ResponseStarted()) return;
    // Before a login nobody learns more than that it failed; the log holds the detail.
    if (!authenticated) {
        Answer(channel, ErrorHTTPResponse(500));
        return;
    }
    HTTPResponse response(500, Ref(detail));
    // Plain text keeps a browser from reading the exception's wording as markup.
    response.Header(U8("Content-Type"), U8("text/plain; charset=UTF-8"));
    Answer(channel, response);
}

bool RelayDiagnosticsPlugIn::Login(HTTPPlugInInterface& channel, const std::string& password,
                                   const std::string& rnd, HTTPCookie& session, bool& answered,
                                   bool& wrongPassword)
{
    // Holds for the refusals that follow: each writes its own response, and Run must not write a
    // second one. It turns false once the nonce is known, because from then on Run answers with
    // the login page or the requested page.
    answered = true;
    if (!m_loginPosts.Admit(channel.GetClientIPAddress(), m_clock())) {
        HTTPHeaders headers;
        headers.Add(U8("Content-Type"), Ref(cHTMLType));
        headers.Add(U8("Retry-After"), U8("60"));
        StartReceiveAndEnd(channel.Response(), 429, U8("Too Many Requests"), headers,
                           U8("<!DOCTYPE html><html><head><title>Error</title></head><body><h1>429 -- Too Many "
                              "Requests</h1></body></html>"));
        return false;
    }
    // Checked before nonce and password, so even the right password is refused while the lock-out
    // lasts.
    if (m_lockout.Checker().IsAccountLockedOut(RelayDiagnosticsLockoutChecker::cAccount)) {
        Answer(channel, LockoutPage());
        return false;
    }
    const SessionToken posted(Ref(rnd), m_clock());
    // Held to the end of the method: found must stay valid until it is erased, and two posts with
    // the same nonce must not both succeed.
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    auto& nonces = m_nonces.items();
    auto found = nonces.end();
    // The loop goes on after a match, so the number of comparisons does not depend on where the
    // nonce stands in the list.
    for (auto it = nonces.begin(); it != nonces.end(); ++it)
        if (SecretsEqual(it->Text(), posted.Text())) found = it;
    // An unknown nonce is one that was never handed out, has already been used, or has expired and
    // been removed. It does not count as a failed login.
    if (found == nonces.end()) {
        Answer(channel, ErrorHTTPResponse(400));
        return false;
    }
    answered = false;
    if (!IsValidLogin(password)) {
        // The nonce stays usable; the login page follows with a new one.
        m_lockout.Checker().UpdateInvalidLogin(RelayDiagnosticsLockoutChecker::cAccount);
        // The failure that starts a lock-out is said, with where it came from; those it refuses are not counted.
        const TimeInterval locked = m_lockout.Checker().LockoutRemaining(RelayDiagnosticsLockoutChecker::cAccount);
        if (locked.Microseconds() > 0)
            LogCritical("RelayDiagnostics: " + std::to_string(m_lockout.FailedLoginThreshold()) +
                        " failed logins, the last from " + HTTPText::AddressText(channel.GetClientIPAddress()) +
                        ": logins are locked out for " + WaitText(locked) +
                        " (_KIVRelay_Diagnostics_MaxLoginAttempts, _KIVRelay_Diagnostics_LockoutDurationMinutes)");
        wrongPassword = true;
        return false;
    }
    const std::string value = Std(RelayDiagnosticsLoginRnd().Ref());
    session = SessionCookie(value).MaxAge(cCookieMaxAgeSeconds);
    // A nonce is good for one successful login; sending the same form again finds nothing and gets
    // the 400 above.
    nonces.erase(found);
    m_sessions.emplace_back(Ref(value), m_clock());
    // Reported only now, when nonce and password have both been accepted and the session exists.
    m_lockout.Checker().UpdateValidLogin(RelayDiagnosticsLockoutChecker::cAccount);
    return true;
}

HTTPResponse RelayDiagnosticsPlugIn::LockoutPage() const
{
    return Page(401, RelayDiagnosticsLockoutOut(
                         m_lockout.Checker().LockoutRemaining(RelayDiagnosticsLockoutChecker::cAccount)));
}

bool RelayDiagnosticsPlugIn::CheckSession(const HTTPPlugInInterface& channel, HTTPCookie& session)
{
    for (const HTTPCookie& cookie : GetHTTPCookies(channel.Parameters()->headers)) {
        // Only the first cookie of this name counts; later ones with the same name are not tried.
        if (cookie.name != cSessionCookie) continue;
        session = SessionCookie(cookie.value);
        break;
    }
    // Without a name or a value there is nothing to look up, so the request goes on to the login
    // page.
    if (session.name.empty() || session.value.empty()) return false;
    const TimeMark now = m_clock();
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    for (const SessionToken& token : m_sessions)
        if (SecretsEqual(token.Text(), Ref(session.value)))
            return !token.IsExpired(cSessionTokenLifetime, now);
    return false;
}

void RelayDiagnosticsPlugIn::ProcessLoginPage(HTTPPlugInInterface& channel, bool wrongPassword)
{
    // A wrong password that has just started a lock-out arrives here too, and its sender sees the
    // lock-out page at once instead of another form.
    if (m_lockout.Checker().IsAccountLockedOut(RelayDiagnosticsLockoutChecker::cAccount)) {
        Answer(channel, LockoutPage());
        return;
    }
    if (channel.ResponseStarted()) return;
    // Every form shown gets a nonce of its own, so login pages open in two tabs do not disturb
    // each other.
    const AutoUString<UTF8> nonce = RelayDiagnosticsLoginRnd();
    HTTPResponse response = Page(200, RelayDiagnosticsLoginOut(nonce.Ref(), wrongPassword));
    response.Header(U8("X-Frame-Options"), U8("SAMEORIGIN"));
    // The page holds a nonce that works for one login, so a copy from a cache could be out of
    // date.
    response.Header(U8("Cache-Control"), U8("no-store"));
    Answer(channel, response);
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_nonces.push_back(SessionToken(nonce.Ref(), m_clock()));
}

void RelayDiagnosticsPlugIn::ProcessRequestHelper(HTTPPlugInInterface& channel, const HTTPCookie& session)
{
    const std::string last = LastComponent(channel.Parameters()->url);
    // These two names get the stricter checks below; every other path shows the diagnostics page.
    const bool command = Is(last, "cleanQC") || Is(last, "rd-proxy");
    if (command) {
        // Commands change state: never from another site's page, and without a password only from this
        // machine.
        if (IsCrossSiteRequest(channel.Parameters()->headers) ||
            (!IsAuthenticationRequired() && !channel.GetClientIPAddress().isLoopbackAddress())) {
            Answer(channel, ErrorHTTPResponse(403));
            return;
        }
    }
    if (Is(last, "rd-proxy")) {
        Proxy(channel);
        return;
    }
    AutoUString<UTF8> body;
    if (Is(last, "cleanQC")) {
        FastQuestionCollection::The().CleanUpQueues(Instant(INT64_MIN), 0);
        RawFastQuestionResultCollection::The().ClearCollection();
        body += U8("Query Queues correctly cleaned up.");
    } else {
        body = RelayDiagnosticsOut(m_gather, m_postFile, m_server, m_sites, m_normalBuffer, m_fastBuffer);
    }
    if (channel.ResponseStarted()) return;
    HTTPResponse response = Page(200, body);
    response.Header(U8("X-Frame-Options"), U8("SAMEORIGIN"));
    response.Header(U8("Cache-Control"), U8("no-store"));
    // This is where the browser receives the cookie that Login made. Answers from rd-proxy leave
    // earlier and carry none. Without a password there is no session to send.
    if (IsAuthenticationRequired()) AddSetCookieHeader(response.headers, session);
    Answer(channel, response);
}

void RelayDiagnosticsPlugIn::Proxy(HTTPPlugInInterface& channel)
{
    // Where authentication is switched on but no password is in force, nobody can have logged in,
    // so the proxy refuses.
    if (m_authenticating && !IsAuthenticationRequired()) {
        Answer(channel, Page(403, RelayDiagnosticsNotAuthenticated()));
        return;
    }
    CGIParameterMgr parameters(channel.Parameters()->url);
    // Takes "RequestUrl" out of the parameters, so that what is left below is only what belongs to
    // the inner request.
    const std::string requestUrl = Std(parameters.ConsumeSingleValueStringIfExists(U8("RequestUrl")).Ref());
    const std::optional<RdProxyTarget> target = ParseRdProxyTarget(requestUrl);
    if (!target) {
        Answer(channel, ErrorHTTPResponse(403));
        return;
    }
    std::string query = target->query;
    // A form adds its fields beside "RequestUrl", and they are joined to the query that came
    // inside it: "a=1" from within and "b=2" from beside it give "a=1&b=2".
    const std::string rest = Std(parameters.ConstructURL().UText());
    if (!rest.empty()) query += (query.empty() ? "" : "&") + rest;
    // Over TLS only when the relay serves the certificate file it names, which the inner request pins; in mixed
    // mode it serves credentials made at start-up that no file holds, and the inner request stays on plain
    // HTTP to this same process on loopback.
    const bool tls = channel.UsingSSL() && channel.Configuration().UseSSLFlag;
    // Scheme, host and port are fixed here or come from the configuration; the request chooses
    // only the path, already checked, and the query.
    const std::string text = std::string(tls ? "https" : "http") + "://127.0.0.1:" +
                             std::to_string(channel.Configuration().PortNumber) + target->path +
                             (query.empty() ? "" : "?" + query);

    HTTPHeaders forwarded;
    const HTTPHeaders& headers = channel.Parameters()->headers;
    for (auto field = headers.begin(); field != headers.end(); ++field)
        if (ForwardedRequestField(Std(field.Name()))) forwarded.Add(field.Name(), field.Value());

    HTTPRequestOptions options;
    // Declared outside the block because the options keep its address, and the callback reads it
    // while Get runs.
    std::string pinned;
    if (tls) {
        const FileLocation certificate = channel.Configuration().SSLCertificateFilePath;
        const AutoX509 own = PEMReadX509String(HTTPText::Bytes(ReadFile(certificate)));
        pinned = DEROf(own.Get());
        options.SetTrustedCertificate(NullOr<FileLocation>(certificate));
        options.verifyPeer = true;
        options.verifyHost = false;
        options.verifyCallback = &PinnedCertificate;
        options.verifyCallbackArgument = &pinned;
    }
    // A redirect could lead away from the paths ParseRdProxyTarget allows, so it is not followed;
    // its status goes to the browser as it came.
    options.followRedirects = false;

    HTTPResponse answer;
    HTTPResponseMaker maker;
    try {
        m_localRequester.Get(URL(Ref(text)), maker(answer), forwarded, NullOrConstRef<Interruptor>(), true, options);
    } catch (const DebuggableException&) {
        // The page's reader is told in a sentence what happened; the transfer's own words go to the log.
        LogCritical("RelayDiagnostics: no answer from " + target->path + ": " + Std(MakeDiagnosticMessage().Ref()));
        HTTPResponse failed(502, Ref("The relay gave no answer to " + target->path + "; its log says why.\n"));
        failed.Header(U8("Content-Type"), U8("text/plain; charset=UTF-8"));
        failed.Header(U8("X-Frame-Options"), U8("SAMEORIGIN"));
        Answer(channel, failed);
        return;
    }

    HTTPHeaders kept;
    for (auto field = answer.headers.begin(); field != answer.headers.end(); ++field)
        if (!DroppedAnswerField(Std(field.Name()))) kept.Add(field.Name(), field.Value());
    // Added once: a field of this name in the relay's answer was dropped in the loop above.
    kept.Add(U8("X-Frame-Options"), U8("SAMEORIGIN"));
    // The link makes the body longer, which is possible because the answer's own Content-Length is
    // not among the kept fields.
    if (NavigatedTo(headers) && IsHTML(answer)) answer.body = WithLinkBack(answer.body);
    StartReceiveAndEnd(channel.Response(), answer.status, ReasonPhrase(answer.status), kept, answer.BodyRef());
}
