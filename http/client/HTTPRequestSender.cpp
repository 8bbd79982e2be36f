#include "http/client/HTTPRequestSender.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/OpenSSLInitialization.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Store.h"
#include "http/client/TransferStop.h"
#include "http/config/TLSCipherList.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/Sockets.h"
#include "logging/RequirementFailure.h"
#include "settings/ConfigurationNumber.h"
#include "text/Local8Bit.h"
#include "text/StringAlgorithms.h"

namespace {

// Pending back-channel bytes beyond this mean the peer stopped reading them.
constexpr size_t cBackChannelPendingLimit = 65536;

std::string LocalText(const UStringRef<UTF8>& text)
{
    const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(text);
    return std::string(reinterpret_cast<const char*>(local.begin()), local.Ref().SizeInBytes());
}

bool EqualsIgnoringCase(const std::string& a, const char* b) { return HTTPText::EqualIgnoringCase(a, b); }

// Every line break of a header value becomes CR LF and a tab, which folds the value.
void AppendFolded(std::string& out, const std::string& value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += "\r\n\t";
        } else {
            out += c;
        }
    }
}


std::string Trimmed(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A file that exists, is a regular file and is not empty.
bool UsableCertificateFile(const FileLocation& file)
{
    if (!file.IsFile()) return false;
    struct stat info;
    const std::string path = MakeString(file.Bytes());
    if (::stat(path.c_str(), &info) != 0) throw FileItemError(file, errno);
    return info.st_size > 0;
}

// Where an HTTP(S) URL's request target ("/path?query") starts and ends (before any fragment), when libcurl given
// the whole URL would send that target as it stands: "http://" or "https://", an authority and a path, no dot
// segment (libcurl removes them), no byte it refuses or might encode. False otherwise (other schemes have no
// target).
bool FindPlainTarget(const std::string& url, size_t& start, size_t& end)
{
    constexpr size_t npos = std::string::npos;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == npos) return false;
    const std::string_view scheme(url.data(), schemeEnd);
    if (!HTTPText::EqualIgnoringCase(scheme, "http") && !HTTPText::EqualIgnoringCase(scheme, "https")) return false;
    start = url.find_first_of("/?#", schemeEnd + 3);
    if (start == npos || url[start] != '/') return false;
    end = std::min(url.find('#', start), url.size());
    for (size_t i = start; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return url.find("/.", start) >= std::min(url.find('?', start), end);
}

}  // namespace

DataReceiver& ProgressMakingDataReceiver::operator()(DataReceiver& target, ProgressReceiver& progress, uint64_t total)
{
    m_target = &target;
    m_progress = &progress;
    m_total = total;
    return *this;
}

void ProgressMakingDataReceiver::Start()
{
    m_target->Start();
    m_passed = 0;
    m_progress->ReceiveProgress(0.0);
}

void ProgressMakingDataReceiver::Receive(ConstData data)
{
    m_target->Receive(data);
    m_passed += data.Length();
    m_progress->ReceiveProgress(static_cast<double>(m_passed) / static_cast<double>(m_total));
}

void ProgressMakingDataReceiver::ReceiveEnd() { m_target->ReceiveEnd(); }

void HTTPRequestSender::PendingBytes::Receive(ConstData data) { bytes.append(data.Chars(), data.Length()); }

HTTPRequestSender::HTTPRequestSender(const HTTPRequestOptions& options)
    : m_options(options), m_easy(curl::easy_init()), m_multi(curl::multi_init())
{
    const ConfigurationNumber rewindSize(cConfigurationClient, U8("HTTPRequestSender"), U8("PostBuffer"),
                                         U8("Bytes"), 1048576);
    m_rewindSize = rewindSize.value;
    m_rewind.reset(new unsigned char[m_rewindSize]);
    m_lastActivity = TimeMark::Now();

    Set<CURLOPT_NOPROGRESS>(1L);
    Set<CURLOPT_NOSIGNAL>(1L);
    Set<CURLOPT_READFUNCTION>(&ReadCallback);
    Set<CURLOPT_READDATA>(static_cast<void*>(this));
    Set<CURLOPT_SEEKFUNCTION>(&SeekCallback);
    Set<CURLOPT_SEEKDATA>(static_cast<void*>(this));
    Set<CURLOPT_HEADERFUNCTION>(&HeaderCallback);
    Set<CURLOPT_HEADERDATA>(static_cast<void*>(this));
    Set<CURLOPT_WRITEFUNCTION>(&WriteCallback);
    Set<CURLOPT_WRITEDATA>(static_cast<void*>(this));
    Set<CURLOPT_SOCKOPTFUNCTION>(&SocketOptionCallback);
    Set<CURLOPT_SOCKOPTDATA>(static_cast<void*>(this));
    const int64_t ms = options.connectTimeout.Microseconds() / 1000;
    const long clamped = static_cast<long>(std::min<int64_t>(std::max<int64_t>(ms, INT32_MIN), INT32_MAX));
    Set<CURLOPT_CONNECTTIMEOUT_MS>(clamped);
    Set<CURLOPT_SSL_CTX_FUNCTION>(&TLSContextCallback);
    Set<CURLOPT_SSL_CTX_DATA>(static_cast<void*>(this));
    Set<CURLOPT_SSLVERSION>(static_cast<long>(CURL_SSLVERSION_DEFAULT));
    Set<CURLOPT_ERRORBUFFER>(m_errorText);
    Set<CURLOPT_PROXYAUTH>(static_cast<long>(CURLAUTH_ANY));
    Set<CURLOPT_PROXYUSERPWD>(":");
    // Only the web protocols, also for redirects: a Location header never reaches another protocol.
    Set<CURLOPT_PROTOCOLS_STR>("http,https");
    Set<CURLOPT_REDIR_PROTOCOLS_STR>("http,https");
}

HTTPRequestSender::~HTTPRequestSender()
{
    // Released here, where a failure of libcurl can be dropped, rather than in the members' destructors.
    try {
        m_membership = curl::AutoMembership();
    } catch (...) {
    }
    try {
        m_multi = curl::AutoMulti();
    } catch (...) {
    }
}

template <CURLoption Option, class T>
void HTTPRequestSender::Set(T value)
{
    curl::easy_setopt<Option>(m_easy.Get(), value);
}

template <CURLoption Option, class T>
void HTTPRequestSender::SetKept(Kept slot, T value)
{
    static_assert(sizeof(T) <= sizeof(uint64_t), "a kept option is a number or a pointer");
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    KeptValue& kept = m_kept[static_cast<size_t>(slot)];
    if (kept.known && kept.number == bits) return;
    Set<Option>(value);
    kept.known = true;
    kept.number = bits;
}

// A text option, or none (null) when the text is empty. libcurl copies the text.
template <CURLoption Option>
void HTTPRequestSender::SetTextOrNull(const UStringRef<UTF8>& text)
{
    if (text.IsEmpty()) {
        Set<Option>(static_cast<const char*>(nullptr));
        return;
    }
    m_optionText.assign(reinterpret_cast<const char*>(text.begin()), text.SizeInBytes());
    Set<Option>(m_optionText.c_str());
}

template <CURLoption Option>
void HTTPRequestSender::SetKeptText(Kept slot, const char* text)
{
    KeptValue& kept = m_kept[static_cast<size_t>(slot)];
    if (kept.known && kept.null == (text == nullptr) && (text == nullptr || kept.text == text)) return;
    Set<Option>(text);
    kept.known = true;
    kept.null = text == nullptr;
    if (text != nullptr)
        kept.text = text;
    else
        kept.text.clear();
}

template <CURLoption Option>
void HTTPRequestSender::SetKeptTextOrNull(Kept slot, const UStringRef<UTF8>& text)
{
    if (text.IsEmpty()) {
        SetKeptText<Option>(slot, nullptr);
        return;
    }
    m_optionText.assign(reinterpret_cast<const char*>(text.begin()), text.SizeInBytes());
    SetKeptText<Option>(slot, m_optionText.c_str());
}

void HTTPRequestSender::AppendHeaderLine(const std::string& line)
{
    if (m_headerCount < m_headerLines.size())
        m_headerLines[m_headerCount].assign(line);
    else
        m_headerLines.push_back(line);
    ++m_headerCount;
}

void HTTPRequestSender::MarkActivity()
{
    TransferStop::ThrowWhenCut();
    m_options.interruptor->ThrowOnStopRequest();
    m_lastActivity = TimeMark::Now();
    m_untimedWaitMs = 1;
}

void HTTPRequestSender::CheckTimeout()
{
    TransferStop::ThrowWhenCut();
    m_options.interruptor->ThrowOnStopRequest();
    if (m_options.inactivityTimeout.Microseconds() == HTTPRequestOptions::NoTimeout.Microseconds()) return;
    if ((TimeMark::Now() - m_lastActivity).Microseconds() > m_options.inactivityTimeout.Microseconds())
        throw curl::Error(CURLE_OPERATION_TIMEDOUT, "");
}

void HTTPRequestSender::Select()
{
    const long timeout = curl::curl_multi_timeout(m_multi.Get());
    if (timeout == 0) return;
    // Without a time from libcurl the wait grows from a millisecond to 10 s: a transfer whose connection was
    // refused and closed is left running until the next perform, and a whole 10 s wait made every refusal
    // take that long to be reported.
    int64_t wait = std::min<long>(timeout, 10000);
    if (timeout < 0) {
        wait = m_untimedWaitMs;
        m_untimedWaitMs = std::min<int64_t>(m_untimedWaitMs * 2, 10000);
    }
    // Wake up when the inactivity time-out falls due, not a whole wait later.
    if (m_options.inactivityTimeout.Microseconds() != HTTPRequestOptions::NoTimeout.Microseconds()) {
        const int64_t left =
            (m_options.inactivityTimeout.Microseconds() - (TimeMark::Now() - m_lastActivity).Microseconds()) / 1000 +
            1;
        wait = std::max<int64_t>(1, std::min(wait, left));
    }
    // The process's stop wakes the wait (TransferStop): a silent peer does not hold it up for the wait's length.
    curl_waitfd stop{TransferStop::WakeDescriptor(), CURL_WAIT_POLLIN, 0};
    int ready = 0;
    const TransferStop::Waiting waiting;
    curl::curl_multi_wait(m_multi.Get(), stop.fd != -1 ? &stop : nullptr, stop.fd != -1 ? 1 : 0,
                          static_cast<int>(wait), &ready);
}

void HTTPRequestSender::RecvData()
{
    CheckTimeout();
    Select();
    const int running = curl::multi_perform(m_multi.Get());
    if (m_headEnded) {
        // The socket is the held connection's from here on; libcurl reads nothing more from it.
        m_done = true;
        return;
    }
    if (running == 1) return;
    m_done = true;
    CURLMsg& message = curl::multi_info_read(m_multi.Get());
    if (message.msg == CURLMSG_DONE && message.data.result != CURLE_OK) {
        std::exception_ptr failure;
        try {
            // A stop noticed inside a callback ends the transfer as the stop it is, not as a transport error.
            if (m_stopSeen) throw StopRequest();
            TransferStop::ThrowWhenCut();
            m_options.interruptor->ThrowOnStopRequest();
            throw curl::Error(message.data.result, m_errorText);
        } catch (...) {
            failure = std::current_exception();
        }
        // Body bytes that arrived before the failure are read first (a partial file keeps them); the reader
        // meets the failure where they end.
        if (m_bodyStarted && m_unreadBegin != m_unreadEnd) {
            m_deferredFailure = failure;
            return;
        }
        std::rethrow_exception(failure);
    }
    if (m_options.throttleSettings.dynamic.enabled) EndBackChannel();
}

long HTTPRequestSender::AllowedProxyAuthMethods() const
{
    const std::string list = HTTPText::Std(m_options.proxyAuthMethods.Ref());
    if (list.empty()) return static_cast<long>(CURLAUTH_ANY);
    unsigned long methods = CURLAUTH_NONE;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string piece = Trimmed(list.substr(start, comma - start));
        if (EqualsIgnoringCase(piece, "basic")) methods |= CURLAUTH_BASIC;
        else if (EqualsIgnoringCase(piece, "digest")) methods |= CURLAUTH_DIGEST;
        else if (EqualsIgnoringCase(piece, "negotiate")) methods |= CURLAUTH_NEGOTIATE;
        else if (EqualsIgnoringCase(piece, "ntlm")) methods |= CURLAUTH_NTLM;
        else if (EqualsIgnoringCase(piece, "digest_ie")) methods |= CURLAUTH_DIGEST_IE;
        start = comma + 1;
    }
    if (CurrentFIPSMode()) methods &= ~(CURLAUTH_DIGEST | CURLAUTH_NEGOTIATE | CURLAUTH_NTLM | CURLAUTH_DIGEST_IE);
    if (methods == CURLAUTH_NONE)
        ShowRequirementFailure("c/HTTPRequestSender", 257, "filteredAuth != CURLAUTH_NONE");
    return static_cast<long>(methods);
}

bool HTTPRequestSender::KeepOrigin(const std::string& origin)
{
    if (m_originParsed && origin == m_originText) return true;
    m_originParsed = false;
    if (!m_origin.Get()) {
        CURLU* made = ::curl_url();
        if (!made) return false;
        m_origin = curl::AutoURL(made);
    }
    // The flags libcurl parses a URL text with.
    if (::curl_url_set(m_origin.Get(), CURLUPART_URL, origin.c_str(),
                       CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    m_originText = origin;
    m_originParsed = true;
    return true;
}

void HTTPRequestSender::Start(const HTTPMethod& method, const URL& url)
{
    MarkActivity();
    m_fieldName.clear();
    m_fieldValue.text.clear();
    m_membership = curl::AutoMembership();
    // The lines' texts are rewritten from here on: libcurl reads them again only once the head is done.
    Set<CURLOPT_HTTPHEADER>(static_cast<curl_slist*>(nullptr));
    m_headerCount = 0;
    m_hasAcceptEncoding = false;
    m_callerAgent = m_callerAccept = false;
    m_targetApart = false;

    m_sendCursor = m_sendEnd = nullptr;
    m_rewindWrite = m_rewindMark = 0;
    m_bodyHanded = 0;
    m_paused = false;
    m_bodyStarted = m_done = m_stopSeen = m_headEnded = false;
    leadingBytes.clear();
    m_deferredFailure = nullptr;
    m_backChannelAccepted = false;
    m_arrivalReceiver = nullptr;
    m_noContentType = true;
    m_statusLine.clear();
    m_headerText.clear();
    m_unreadBegin = m_unreadEnd = 0;
    m_bodySize = 0;
    m_errorText[0] = '\0';

    // One template, the same every transfer: every option a transfer may set is given its value for this one,
    // so that nothing an earlier transfer set under a condition (credentials, a proxy, NOBODY after a HEAD, a
    // kept socket) reaches it. The range, the decoding and the no-signal value follow with the head.
    const bool proxied = !m_options.proxy.Ref().IsEmpty();
    const UStringRef<UTF8> urlText = url.UTextWithFragment();
    m_optionText.assign(reinterpret_cast<const char*>(urlText.begin()), urlText.SizeInBytes());
    // libcurl writes a URL's path and query out a byte at a time through its printf, three times a transfer (the
    // parsed URL put together again, the path for the authentication, the request line): for a registration's
    // query more than a third of the transfer. Given the origin as the URL and the rest as the request target,
    // it copies the target whole. Only where the two send the same bytes: no proxy (which takes the whole URL),
    // no redirects (the target would stay the same across them), and a target libcurl would send unchanged.
    size_t targetStart = 0;
    size_t targetEnd = 0;
    bool originGiven = false;
    if (!proxied && !m_options.followRedirects && FindPlainTarget(m_optionText, targetStart, targetEnd)) {
        m_optionText.resize(targetEnd);
        Set<CURLOPT_REQUEST_TARGET>(m_optionText.c_str() + targetStart);
        m_optionText.resize(targetStart + 1);
        m_targetApart = true;
        // Given as text, the origin would be parsed and put together again every transfer, as much again as
        // the rest of a registration's transfer; parsed here, it is parsed once while it stays the same.
        originGiven = KeepOrigin(m_optionText);
    } else {
        Set<CURLOPT_REQUEST_TARGET>(static_cast<const char*>(nullptr));
    }
    // A parsed URL, when given, overrides the text.
    Set<CURLOPT_CURLU>(originGiven ? m_origin.Get() : static_cast<CURLU*>(nullptr));
    if (!originGiven) Set<CURLOPT_URL>(m_optionText.c_str());
    const ConstData name = method.Name();
    m_method.assign(name.Chars(), name.Length());
    // The method's options act on one another inside libcurl (HTTPGET, POST and UPLOAD each choose the method,
    // NOBODY 0 undoes a HEAD): all of them, in one order.
    Set<CURLOPT_NOBODY>(0L);
    Set<CURLOPT_CUSTOMREQUEST>(static_cast<const char*>(nullptr));
    Set<CURLOPT_UPLOAD>(0L);
    if (m_method == "GET") {
        Set<CURLOPT_HTTPGET>(1L);
    } else if (m_method == "POST") {
        Set<CURLOPT_POST>(1L);
    } else if (m_method == "PUT") {
        Set<CURLOPT_UPLOAD>(1L);
    } else if (m_method == "HEAD") {
        Set<CURLOPT_NOBODY>(1L);
    } else {
        Set<CURLOPT_HTTPGET>(1L);
        Set<CURLOPT_CUSTOMREQUEST>(m_method.c_str());
    }
    // The credentials are given every time: a kept copy would be one more place holding the password.
    SetTextOrNull<CURLOPT_USERNAME>(m_options.userName.Ref());
    SetTextOrNull<CURLOPT_PASSWORD>(m_options.password.Ref());
    if (proxied) {
        m_optionText = LocalText(m_options.proxy.Ref());
        SetKeptText<CURLOPT_PROXY>(Kept::proxy, m_optionText.c_str());
        if (m_options.proxyExceptions.Ref().IsEmpty()) {
            SetKeptText<CURLOPT_NOPROXY>(Kept::noProxy, nullptr);
        } else {
            m_optionText = LocalText(m_options.proxyExceptions.Ref());
            SetKeptText<CURLOPT_NOPROXY>(Kept::noProxy, m_optionText.c_str());
        }
        SetKept<CURLOPT_HTTPPROXYTUNNEL>(Kept::proxyTunnel, m_options.proxyTunnel ? 1L : 0L);
        SetKept<CURLOPT_PROXYAUTH>(Kept::proxyAuth, AllowedProxyAuthMethods());
    } else {
        // An empty proxy, not none: none would let libcurl take one from the environment. An empty exception
        // list too: with none libcurl reads "no_proxy" and "NO_PROXY" from the environment every transfer, to
        // no effect without a proxy.
        SetKeptText<CURLOPT_PROXY>(Kept::proxy, "");
        SetKeptText<CURLOPT_NOPROXY>(Kept::noProxy, "");
        SetKept<CURLOPT_HTTPPROXYTUNNEL>(Kept::proxyTunnel, 0L);
        SetKept<CURLOPT_PROXYAUTH>(Kept::proxyAuth, static_cast<long>(CURLAUTH_ANY));
    }
    // A held connection's answer has no length of its own to go by: what follows its head is the parent's
    // records, which libcurl must hand over (as body) rather than drop as bytes beyond the answer.
    SetKept<CURLOPT_IGNORE_CONTENT_LENGTH>(Kept::ignoreContentLength, m_options.persistentSocket ? 1L : 0L);
    // The head that ends such a transfer is the parent's, never a proxy's answer to CONNECT before it.
    SetKept<CURLOPT_SUPPRESS_CONNECT_HEADERS>(Kept::suppressConnectHeaders, m_options.persistentSocket ? 1L : 0L);
    SetKept<CURLOPT_BUFFERSIZE>(Kept::bufferSize, m_options.receiveBufferSize > 0
                                                      ? m_options.receiveBufferSize
                                                      : static_cast<long>(CURL_MAX_WRITE_SIZE));
    if (m_options.persistentSocket) {
        SetKept<CURLOPT_CLOSESOCKETFUNCTION>(Kept::closeSocketFunction, &CloseSocketCallback);
        SetKept<CURLOPT_CLOSESOCKETDATA>(Kept::closeSocketData, static_cast<void*>(this));
    } else {
        SetKept<CURLOPT_CLOSESOCKETFUNCTION>(Kept::closeSocketFunction,
                                             static_cast<curl_closesocket_callback>(nullptr));
        SetKept<CURLOPT_CLOSESOCKETDATA>(Kept::closeSocketData, static_cast<void*>(nullptr));
    }
    SetKept<CURLOPT_FOLLOWLOCATION>(Kept::followLocation, m_options.followRedirects ? 1L : 0L);
    if (m_options.followRedirects) Set<CURLOPT_MAXREDIRS>(20L);
    if (m_options.trustedCertificateFile && UsableCertificateFile(m_options.trustedCertificateFile.Value())) {
        m_optionText = LocalText(m_options.trustedCertificateFile->GetDisplayPath().Ref());
        SetKeptText<CURLOPT_CAINFO>(Kept::caInfo, m_optionText.c_str());
    } else {
        SetKeptText<CURLOPT_CAINFO>(Kept::caInfo, nullptr);
    }
    SetKept<CURLOPT_SSL_VERIFYPEER>(Kept::verifyPeer, m_options.verifyPeer ? 1L : 0L);
    SetKept<CURLOPT_SSL_VERIFYHOST>(Kept::verifyHost, m_options.verifyHost ? 2L : 0L);

    if (!m_options.reuseConnection && proxied) AppendHeaderLine("Connection: close");
    // An empty Expect keeps libcurl from adding "Expect: 100-continue" of its own.
    AppendHeaderLine("Expect:");
}

DataReceiver& HTTPRequestSender::StartField(const UStringRef<UTF8>& name)
{
    MarkActivity();
    m_fieldName = HTTPText::Std(name);
    m_fieldValue.text.clear();
    return m_fieldValue;
}

void HTTPRequestSender::EndField()
{
    MarkActivity();
    if (EqualsIgnoringCase(m_fieldName, "Accept-Encoding")) {
        // libcurl both sends the field and decodes the body.
        m_acceptEncoding.clear();
        AppendFolded(m_acceptEncoding, m_fieldValue.text);
        m_hasAcceptEncoding = true;
        return;
    }
    if (EqualsIgnoringCase(m_fieldName, "Content-Type")) m_noContentType = false;
    if (EqualsIgnoringCase(m_fieldName, "User-Agent")) m_callerAgent = true;
    if (EqualsIgnoringCase(m_fieldName, "Accept")) m_callerAccept = true;
    std::string& line = m_optionText;
    line.assign(m_fieldName).append(": ");
    AppendFolded(line, m_fieldValue.text);
    AppendHeaderLine(line);
}

void HTTPRequestSender::GiveHeaderLines(curl_off_t bodySize)
{
    // libcurl writes its own User-Agent field a byte at a time twice a transfer (the field, then the head it
    // goes into), a field of the list once. The agent goes among the fields, and with it the Accept libcurl
    // would write after it, where the head stays the same byte for byte: a transfer given its target apart
    // (no proxy, whose fields libcurl writes between those and the list), no Accept-Encoding or chunked body
    // (the same), no agent of the caller's (which replaces the relay's), an agent libcurl would not drop as
    // blank among the fields.
    const UStringRef<UTF8> agent = m_options.userAgent.Ref();
    const bool agentAmongFields = m_targetApart && !m_hasAcceptEncoding && bodySize >= 0 && !m_callerAgent &&
                                  !TrimAsciiWhitespace(agent).IsEmpty();
    m_headerNodes.clear();
    const auto add = [this](const std::string& line) {
        curl_slist node{};
        node.data = const_cast<char*>(line.c_str());
        m_headerNodes.push_back(node);
    };
    static const std::string acceptAll = "Accept: */*";
    if (agentAmongFields) {
        SetKeptText<CURLOPT_USERAGENT>(Kept::userAgent, nullptr);
        m_agentLine.assign("User-Agent: ").append(reinterpret_cast<const char*>(agent.begin()), agent.SizeInBytes());
        add(m_agentLine);
        if (!m_callerAccept) add(acceptAll);
    } else {
        SetKeptTextOrNull<CURLOPT_USERAGENT>(Kept::userAgent, agent);
    }
    for (size_t i = 0; i < m_headerCount; ++i) add(m_headerLines[i]);
    for (size_t i = 0; i + 1 < m_headerNodes.size(); ++i) m_headerNodes[i].next = &m_headerNodes[i + 1];
    Set<CURLOPT_HTTPHEADER>(m_headerNodes.empty() ? static_cast<curl_slist*>(nullptr) : m_headerNodes.data());
}

DataReceiver& HTTPRequestSender::StartBody(uint64_t size)
{
    return StartBodyWithContentType(size, U8("application/octet-stream"));
}

DataReceiver& HTTPRequestSender::StartBodyWithContentType(uint64_t size, const UStringRef<UTF8>& type)
{
    MarkActivity();
    m_bodySize = size;
    if ((m_method == "POST" || m_method == "PUT") && size != 0 && m_noContentType)
        AppendHeaderLine("Content-Type: " + HTTPText::Std(type));
    SetKeptTextOrNull<CURLOPT_RANGE>(Kept::range, m_options.range.Ref());
    SetKeptText<CURLOPT_ACCEPT_ENCODING>(Kept::acceptEncoding,
                                         m_hasAcceptEncoding ? m_acceptEncoding.c_str() : nullptr);
    const curl_off_t bodySize = static_cast<curl_off_t>(size);
    GiveHeaderLines(bodySize);
    SetKept<CURLOPT_POSTFIELDSIZE_LARGE>(Kept::postFieldSize, bodySize);
    SetKept<CURLOPT_INFILESIZE_LARGE>(Kept::inFileSize, bodySize);
    SetKept<CURLOPT_NOSIGNAL>(Kept::noSignal,
                              m_options.noSignal ? static_cast<long>(m_options.noSignal.Value()) : 1L);
    m_membership = curl::multi_add_handle(m_multi.Get(), m_easy.Get());
    if (m_options.throttleSettings.dynamic.enabled) PrepareBackChannel();
    return m_progress(*this, *m_options.progressReceiver, size);
}

void HTTPRequestSender::Receive(ConstData data)
{
    const size_t room = m_rewindSize - m_rewindWrite;
    const size_t kept = std::min<size_t>(room, data.Length());
    if (kept != 0) std::memcpy(m_rewind.get() + m_rewindWrite, data.begin(), kept);
    m_rewindWrite += kept;
    Consume(m_rewind.get() + m_rewindMark, m_rewind.get() + m_rewindWrite);
    m_rewindMark = m_rewindWrite;
    // Bytes past the rewind buffer go to libcurl from the caller's memory.
    Consume(data.begin() + kept, data.end());
}

void HTTPRequestSender::Consume(const unsigned char* begin, const unsigned char* end)
{
    m_sendCursor = begin;
    m_sendEnd = end;
    while (m_sendCursor < m_sendEnd) {
        if (m_paused) {
            m_paused = false;
            static_cast<void>(::curl_easy_pause(m_easy.Get(), CURLPAUSE_CONT));
        }
        Select();
        if (curl::multi_perform(m_multi.Get()) != 1) break;
        CheckTimeout();
    }
}

bool HTTPRequestSender::Rewind()
{
    if (m_rewindMark >= m_rewindSize) return false;
    m_sendCursor = m_rewind.get();
    m_sendEnd = m_rewind.get() + m_rewindWrite;
    m_bodyHanded = 0;
    return true;
}

HTTP::StatusCode HTTPRequestSender::StatusCode()
{
    while (!m_done && !m_bodyStarted) RecvData();
    return ParseStatusCode(HTTPText::Ref(m_statusLine));
}

UStringRef<UTF8> HTTPRequestSender::ReasonPhrase()
{
    while (!m_done && !m_bodyStarted) RecvData();
    return ParseReasonPhrase(HTTPText::Ref(m_statusLine));
}

UStringRef<UTF8> HTTPRequestSender::Headers()
{
    while (!m_done && !m_bodyStarted) RecvData();
    return HTTPText::Ref(m_headerText);
}

bool HTTPRequestSender::Finished() const { return m_done && m_unreadBegin == m_unreadEnd && !m_deferredFailure; }

void HTTPRequestSender::ThrowDeferredFailure()
{
    if (!m_deferredFailure) return;
    const std::exception_ptr failure = m_deferredFailure;
    m_deferredFailure = nullptr;
    std::rethrow_exception(failure);
}

DataReader& HTTPRequestSender::operator>>(Buffer& out)
{
    if (m_unreadBegin == m_unreadEnd) ThrowDeferredFailure();
    auto copyUnread = [this, &out]() {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(out.FreeSpace(), m_unreadEnd - m_unreadBegin));
        if (n == 0) return;
        std::memcpy(out.position, m_response.data() + m_unreadBegin, n);
        out.Advance(n);
        m_unreadBegin += n;
    };
    copyUnread();
    while (!m_done && !out.Full()) {
        while (!m_done && m_unreadBegin == m_unreadEnd) RecvData();
        copyUnread();
    }
    return *this;
}

void HTTPRequestSender::CleanseRewindBufferContent()
{
    if (m_rewindSize != 0) OPENSSL_cleanse(m_rewind.get(), m_rewindSize);
}

void HTTPRequestSender::NoteCallbackException()
{
    try {
        throw;
    } catch (const StopRequest&) {
        m_stopSeen = true;
    } catch (...) {
    }
}

size_t HTTPRequestSender::ReadCallback(char* buffer, size_t size, size_t count, void* data)
{
    auto* self = static_cast<HTTPRequestSender*>(data);
    try {
        self->MarkActivity();
        const size_t available = static_cast<size_t>(self->m_sendEnd - self->m_sendCursor);
        if (available == 0 || self->m_sendCursor == nullptr) {
            // More body is still to come from the caller: wait for it instead of ending the upload early.
            if (self->m_bodyHanded < self->m_bodySize) {
                self->m_paused = true;
                return CURL_READFUNC_PAUSE;
            }
            return 0;
        }
        const size_t n = std::min(available, size * count);
        std::memcpy(buffer, self->m_sendCursor, n);
        self->m_sendCursor += n;
        self->m_bodyHanded += n;
        return n;
    } catch (...) {
        self->NoteCallbackException();
        return CURL_READFUNC_ABORT;
    }
}

int HTTPRequestSender::SeekCallback(void* data, curl_off_t offset, int origin)
{
    auto* self = static_cast<HTTPRequestSender*>(data);
    try {
        if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_FAIL;
        return self->Rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    } catch (...) {
        self->NoteCallbackException();
        return CURL_SEEKFUNC_FAIL;
    }
}

size_t HTTPRequestSender::HeaderCallback(char* buffer, size_t size, size_t count, void* data)
{
    auto* self = static_cast<HTTPRequestSender*>(data);
    const size_t length = size * count;
    try {
        self->MarkActivity();
        if (self->m_options.persistentSocket && self->tlsSession == nullptr) {
            curl_tlssessioninfo* info = curl::easy_getinfo_TLS_SSL_PTR(self->m_easy.Get());
            if (info != nullptr && info->backend == CURLSSLBACKEND_OPENSSL)
                self->tlsSession = static_cast<SSL*>(info->internals);
        }
        self->TakeResponseLine(buffer, length);
        return length;
    } catch (...) {
        self->NoteCallbackException();
        return length + 1;
    }
}

void HTTPRequestSender::TakeResponseLine(const char* line, size_t length)
{
    if (length >= 5 && std::memcmp(line, "HTTP/", 5) == 0) {
        // An interim answer (100, a proxy's CONNECT answer, a challenge, a followed redirect) is replaced.
        m_headerText.clear();
        m_statusLine.assign(line, length);
    } else {
        m_headerText.append(line, length);
        // The end of a final head (not a 1xx) ends a persistent-socket transfer: its body is never read.
        const bool blank = (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
        if (blank && m_options.persistentSocket && ParseStatusCode(HTTPText::Ref(m_statusLine)) >= 200)
            m_headEnded = true;
    }
}

size_t HTTPRequestSender::WriteCallback(char* buffer, size_t size, size_t count, void* data)
{
    auto* self = static_cast<HTTPRequestSender*>(data);
    const size_t length = size * count;
    if (self->m_headEnded) {
        // Decrypted with the head of a held connection's answer: the connection's own first bytes.
        self->leadingBytes.append(buffer, length);
        return length;
    }
    try {
        self->MarkActivity();
        const bool dynamic = self->m_options.throttleSettings.dynamic.enabled;
        if (!self->m_bodyStarted) {
            if (dynamic) self->AcceptBackChannel();
            self->m_bodyStarted = true;
        }
        if (dynamic && self->m_backChannelAccepted) self->RecordArrival(length);
        self->TakeBody(reinterpret_cast<const unsigned char*>(buffer), length);
        return length;
    } catch (...) {
        self->NoteCallbackException();
        return 0;
    }
}

void HTTPRequestSender::TakeBody(const unsigned char* bytes, size_t length)
{
    const size_t unread = m_unreadEnd - m_unreadBegin;
    if (m_unreadBegin != 0) {
        if (unread != 0) std::memmove(m_response.data(), m_response.data() + m_unreadBegin, unread);
        m_unreadBegin = 0;
        m_unreadEnd = unread;
    }
    if (m_response.size() < unread + length)
        m_response.resize(std::max<size_t>({unread + length, 2 * m_response.size(), 1024}));
    if (length != 0) std::memcpy(m_response.data() + unread, bytes, length);
    m_unreadEnd = unread + length;
}

int HTTPRequestSender::SocketOptionCallback(void* data, curl_socket_t descriptor, curlsocktype)
{
    auto* self = static_cast<HTTPRequestSender*>(data);
    try {
        // A new connection sends the request again from its first byte.
        if (!self->Rewind()) ShowRequirementFailure("c/HTTPRequestSender", 236, "false");
        self->socket = descriptor;
        return CURL_SOCKOPT_OK;
    } catch (...) {
        self->NoteCallbackException();
        return CURL_SOCKOPT_ERROR;
    }
}

int HTTPRequestSender::CloseSocketCallback(void*, curl_socket_t)
{
    // The socket stays open for the persistent connection that takes it over.
    return 0;
}

int HTTPRequestSender::VerifyHook(X509_STORE_CTX* store, void* data)
{
    auto* self = static_cast<HTTPRequestSender*>(data);
    try {
        return self->m_options.verifyCallback(store, self->m_options.verifyCallbackArgument) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

CURLcode HTTPRequestSender::TLSContextCallback(CURL*, void* context, void* data)
{
    auto* self = static_cast<HTTPRequestSender*>(data);
    try {
        self->SetupTLSContext(static_cast<SSL_CTX*>(context));
        return CURLE_OK;
    } catch (...) {
        self->NoteCallbackException();
        return CURLE_FAILED_INIT;
    }
}

class TLSContextSetupFailed : public DebuggableException {};

void HTTPRequestSender::SetupTLSContext(SSL_CTX* context)
{
    if (m_options.verifyCallback != nullptr)
        SSL_CTX_set_cert_verify_callback(context, &VerifyHook, this);
    else
        SSL_CTX_set_cert_verify_callback(context, nullptr, nullptr);
    if (m_options.clientCertificate != nullptr && m_options.privateKey != nullptr) {
        if (SSL_CTX_use_certificate(context, m_options.clientCertificate) != 1) throw TLSContextSetupFailed();
        if (SSL_CTX_use_PrivateKey(context, m_options.privateKey) != 1) throw TLSContextSetupFailed();
        if (m_options.extraChainCertificate != nullptr) {
            AutoX509 copy = DuplicateX509(m_options.extraChainCertificate);
            if (SSL_CTX_add_extra_chain_cert(context, copy.Get()) != 1) throw TLSContextSetupFailed();
            copy.Release();  // the context owns it now
        }
    }
    if (m_options.trustedCertificate != nullptr)
        AddToX509_STOREIfNecessary(SSL_CTX_get_cert_store(context), m_options.trustedCertificate);
    // libcurl builds the context on TLS_client_method, the version-flexible method; only the options below
    // narrow the versions.
    uint64_t refused = SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3;
    if (m_options.requireTLS12) refused |= SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
    SSL_CTX_set_options(context, refused);
    if (SSL_CTX_set_cipher_list(context, TLSCipherList::cBroaderCiphersCString) != 1) throw TLSContextSetupFailed();
}

void HTTPRequestSender::PrepareBackChannel()
{
    m_backChannelAccepted = false;
    m_backChannelPending.bytes.clear();
    m_backChannelCount = 0;
    m_backChannelStart = TimeMark::Now();
    m_arrivalReceiver = &m_arrivalWriter(m_backChannelPending);
    m_arrivalReceiver->Start();
}

void HTTPRequestSender::AcceptBackChannel()
{
    if (m_arrivalReceiver == nullptr) return;
    if (m_headerText.find("x-kiv-sendbackchannel: 1") == std::string::npos) return;
    // The records go onto the TCP connection itself: inside TLS, or to a proxy, they would break the stream.
    const char* scheme = nullptr;
    static_cast<void>(::curl_easy_getinfo(m_easy.Get(), CURLINFO_SCHEME, &scheme));
    if (scheme == nullptr || !EqualsIgnoringCase(scheme, "http") || !m_options.proxy.Ref().IsEmpty()) return;
    m_backChannelAccepted = true;
}

void HTTPRequestSender::RecordArrival(size_t length)
{
    m_arrivalReceiver->ReceiveArrivalTime(m_backChannelCount, length, TimeMark::Now() - m_backChannelStart);
    m_backChannelCount += length;
    SendBackChannel();
}

void HTTPRequestSender::SendBackChannel()
{
    std::string& pending = m_backChannelPending.bytes;
    while (!pending.empty()) {
        const ssize_t sent = ::send(socket, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            // A full socket keeps the bytes for the next chunk.
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            Sockets::ThrowLastSocketError();
        }
        pending.erase(0, static_cast<size_t>(sent));
    }
    if (pending.size() > cBackChannelPendingLimit) Sockets::ThrowSocketError(ENOBUFS);
}

void HTTPRequestSender::EndBackChannel()
{
    if (m_arrivalReceiver == nullptr) return;
    m_arrivalReceiver->ReceiveEnd();
    m_arrivalReceiver = nullptr;
}

void ReadReader(HTTPResponseReader& reader, HTTPResponseReceiver& receiver)
{
    const HTTP::StatusCode status = reader.StatusCode();
    receiver.Start(status, reader.ReasonPhrase());
    PutAllFields(receiver, reader.Headers());
    reader.PassBody(receiver.StartBody());
    receiver.ReceiveEnd();
}

void HTTPResponseReader::PassBody(DataReceiver& target) { ReadReader(Body(), target); }

void HTTPRequestSender::PassBody(DataReceiver& target)
{
    target.Start();
    for (;;) {
        if (m_unreadBegin != m_unreadEnd) {
            const ConstData piece(m_response.data() + m_unreadBegin, m_response.data() + m_unreadEnd);
            m_unreadBegin = m_unreadEnd = 0;
            target.Receive(piece);
        } else if (m_deferredFailure) {
            ThrowDeferredFailure();
        } else if (m_done) {
            break;
        } else {
            RecvData();
        }
    }
    target.ReceiveEnd();
}
