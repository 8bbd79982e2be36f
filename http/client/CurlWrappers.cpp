#include "http/client/CurlWrappers.h"

#include <string>

#include "http/server/HTTPText.h"
#include "text/MakeUString.h"
#include "text/UFormat.h"

namespace curl {

namespace {

struct CodeText {
    int code;
    const char* text;
};

// libcurl's texts for the codes it still gives; every other code is unknown.
const CodeText cEasyTexts[] = {
        {0, "No error"},
        {1, "Unsupported protocol"},
        {2, "Failed initialization"},
        {3, "URL using bad/illegal format or missing URL"},
        {4, "A requested feature, protocol or option was not found built-in in this libcurl due to a build-time decision."},
        {5, "Couldn't resolve proxy name"},
        {6, "Couldn't resolve host name"},
        {7, "Couldn't connect to server"},
        {8, "Weird server reply"},
        {9, "Access denied to remote resource"},
        {10, "FTP: The server failed to connect to data port"},
        {11, "FTP: unknown PASS reply"},
        {12, "FTP: Accepting server connect has timed out"},
        {13, "FTP: unknown PASV reply"},
        {14, "FTP: unknown 227 response format"},
        {15, "FTP: can't figure out the host in the PASV response"},
        {16, "Error in the HTTP2 framing layer"},
        {17, "FTP: couldn't set file type"},
        {18, "Transferred a partial file"},
        {19, "FTP: couldn't retrieve (RETR failed) the specified file"},
        {21, "Quote command returned error"},
        {22, "HTTP response code said error"},
        {23, "Failed writing received data to disk/application"},
        {25, "Upload failed (at start/before it took off)"},
        {26, "Failed to open/read local data from file/application"},
        {27, "Out of memory"},
        {28, "Timeout was reached"},
        {30, "FTP: command PORT failed"},
        {31, "FTP: command REST failed"},
        {33, "Requested range was not delivered by the server"},
        {34, "Internal problem setting up the POST"},
        {35, "SSL connect error"},
        {36, "Couldn't resume download"},
        {37, "Couldn't read a file:// file"},
        {38, "LDAP: cannot bind"},
        {39, "LDAP: search failed"},
        {41, "A required function in the library was not found"},
        {42, "Operation was aborted by an application callback"},
        {43, "A libcurl function was given a bad argument"},
        {45, "Failed binding local connection end"},
        {47, "Number of redirects hit maximum amount"},
        {48, "An unknown option was passed in to libcurl"},
        {49, "Malformed option provided in a setopt"},
        {52, "Server returned nothing (no headers, no data)"},
        {53, "SSL crypto engine not found"},
        {54, "Can not set SSL crypto engine as default"},
        {55, "Failed sending data to the peer"},
        {56, "Failure when receiving data from the peer"},
        {58, "Problem with the local SSL certificate"},
        {59, "Couldn't use specified SSL cipher"},
        {60, "SSL peer certificate or SSH remote key was not OK"},
        {61, "Unrecognized or bad HTTP Content or Transfer-Encoding"},
        {63, "Maximum file size exceeded"},
        {64, "Requested SSL level failed"},
        {65, "Send failed since rewinding of the data stream failed"},
        {66, "Failed to initialise SSL crypto engine"},
        {67, "Login denied"},
        {68, "TFTP: File Not Found"},
        {69, "TFTP: Access Violation"},
        {70, "Disk full or allocation exceeded"},
        {71, "TFTP: Illegal operation"},
        {72, "TFTP: Unknown transfer ID"},
        {73, "Remote file already exists"},
        {74, "TFTP: No such user"},
        {77, "Problem with the SSL CA cert (path? access rights?)"},
        {78, "Remote file not found"},
        {79, "Error in the SSH layer"},
        {80, "Failed to shut down the SSL connection"},
        {81, "Socket not ready for send/recv"},
        {82, "Failed to load CRL file (path? access rights?, format?)"},
        {83, "Issuer check against peer certificate failed"},
        {84, "FTP: The server did not accept the PRET command."},
        {85, "RTSP CSeq mismatch or invalid CSeq"},
        {86, "RTSP session error"},
        {87, "Unable to parse FTP file list"},
        {88, "Chunk callback failed"},
        {89, "The max connection limit is reached"},
        {90, "SSL public key does not match pinned public key"},
        {91, "SSL server certificate status verification FAILED"},
        {92, "Stream error in the HTTP/2 framing layer"},
        {93, "API function called from within callback"},
        {94, "An authentication function returned an error"},
        {95, "HTTP/3 error"},
        {96, "QUIC connection error"},
        {97, "proxy handshake error"},
        {98, "SSL Client Certificate required"},
        {99, "Unrecoverable error in select/poll"},
};

AutoUString<UTF8> TextOf(const char* text)
{
    return MakeUString(HTTPText::Ref(std::string(text)));
}

}  // namespace

AutoUString<UTF8> curl_easy_strerror_(CURLcode code)
{
    for (const CodeText& entry : cEasyTexts)
        if (entry.code == static_cast<int>(code)) return TextOf(entry.text);
    return TextOf("Unknown error");
}

AutoUString<UTF8> curl_multi_strerror_(CURLMcode code)
{
    switch (static_cast<int>(code)) {
    case -1: return TextOf("Please call curl_multi_perform() soon");
    case 0: return TextOf("No error");
    case 1: return TextOf("Invalid multi handle");
    case 2: return TextOf("Invalid easy handle");
    case 3: return TextOf("Out of memory");
    case 4: return TextOf("Internal error");
    case 5: return TextOf("Invalid socket argument");
    case 6: return TextOf("Unknown option");
    default: return TextOf("Unknown error");
    }
}

AutoUString<UTF8> MakeCurlError(unsigned long code, AutoUString<UTF8> error, const char* more)
{
    if (code == 18) error = TextOf("An unknown error occurred while transferring data from the server");
    const std::string number = std::to_string(code);
    if (more != nullptr && *more != '\0') {
        const std::string further(more);
        return MakeUString(UFixedFormat("HTTP Error {code}: {error}: {moreError}") + HTTPText::Ref(number) +
                           error.Ref() + HTTPText::Ref(further));
    }
    return MakeUString(UFixedFormat("HTTP Error {code}: {error}") + HTTPText::Ref(number) + error.Ref());
}

Error::Error(CURLcode code, const char* more)
    : ExceptionPL(MakeCurlError(static_cast<unsigned long>(code), curl_easy_strerror_(code), more).Ref()),
      m_easy(static_cast<int32_t>(code))
{
}

Error::Error(CURLMcode code)
    : ExceptionPL(MakeCurlError(static_cast<unsigned long>(static_cast<int32_t>(code)), curl_multi_strerror_(code), "")
                      .Ref()),
      m_multi(static_cast<int32_t>(code))
{
}

void DisposeByCurlEasyCleanup::Dispose(CURL*& easy)
{
    if (easy != nullptr) ::curl_easy_cleanup(easy);
}

void DisposeByCurlMultiCleanup::Dispose(CURLM*& multi)
{
    if (multi == nullptr) return;
    const CURLMcode result = ::curl_multi_cleanup(multi);
    if (result != CURLM_OK) throw Error(result);
}

void DisposeByCurlUrlCleanup::Dispose(CURLU*& url)
{
    if (url != nullptr) ::curl_url_cleanup(url);
}

void DisposeByCurlMultiRemoveHandle::Dispose(MultiMembership& membership)
{
    if (membership.multi == nullptr || membership.easy == nullptr) return;
    const CURLMcode result = ::curl_multi_remove_handle(membership.multi, membership.easy);
    if (result != CURLM_OK) throw Error(result);
}

AutoEasy easy_init()
{
    CURL* easy = ::curl_easy_init();
    if (easy == nullptr) throw easy_init_Failed();
    return AutoEasy(easy);
}

AutoMulti multi_init()
{
    CURLM* multi = ::curl_multi_init();
    if (multi == nullptr) throw multi_init_Failed();
    return AutoMulti(multi);
}

AutoMembership multi_add_handle(CURLM* multi, CURL* easy)
{
    const CURLMcode result = ::curl_multi_add_handle(multi, easy);
    if (result != CURLM_OK) throw Error(result);
    return AutoMembership(MultiMembership{multi, easy});
}

void curl_multi_fdset(CURLM* multi, fd_set* read, fd_set* write, fd_set* except, int* maxfd)
{
    const CURLMcode result = ::curl_multi_fdset(multi, read, write, except, maxfd);
    if (result != CURLM_OK) throw Error(result);
}

void curl_multi_wait(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* numfds)
{
    const CURLMcode result = ::curl_multi_wait(multi, extra, count, timeoutMs, numfds);
    if (result != CURLM_OK) throw Error(result);
}

long curl_multi_timeout(CURLM* multi)
{
    long timeout = -1;
    const CURLMcode result = ::curl_multi_timeout(multi, &timeout);
    if (result != CURLM_OK) throw Error(result);
    return timeout;
}

int multi_perform(CURLM* multi)
{
    int running = 0;
    CURLMcode result;
    do {
        result = ::curl_multi_perform(multi, &running);
    } while (result == CURLM_CALL_MULTI_PERFORM);
    if (result != CURLM_OK) throw Error(result);
    return running;
}

CURLMsg& multi_info_read(CURLM* multi)
{
    int left = 0;
    CURLMsg* message = ::curl_multi_info_read(multi, &left);
    if (message == nullptr) throw multi_info_read_Failed();
    return *message;
}

curl_tlssessioninfo* easy_getinfo_TLS_SSL_PTR(CURL* easy)
{
    curl_tlssessioninfo* info = nullptr;
    const CURLcode result = ::curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info);
    if (result != CURLE_OK) throw Error(result, ::curl_easy_strerror(result));
    return info;
}

}  // namespace curl
