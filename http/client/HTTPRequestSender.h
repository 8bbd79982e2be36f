#pragma once

// HTTPRequestSender: one outgoing HTTP(S) transfer at a time over libcurl, on the calling thread. It owns
// an easy handle and a multi handle of its own and drives the transfer only through the multi interface
// (curl_multi_perform and a bounded curl_multi_wait), so every step comes back to the sender, which checks
// for a stop request and for inactivity between steps. The request arrives as HTTPRequestReceiver events;
// the response is pulled through HTTPResponseReader and, for the body, DataReader. The handles live as
// long as the sender, so libcurl keeps a connection open for the next transfer to the same server.
//
// Calling order of one transfer: Start; fields; StartBody (always, with 0 when there is no body); the body
// bytes on the receiver it returns; ReceiveEnd; then StatusCode, ReasonPhrase, Headers and Body until
// Finished. The next transfer begins with Start again.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "core/DataReader.h"
#include "core/DataReceiver.h"
#include "http/client/ArrivalTimeWriter.h"
#include "http/client/CurlWrappers.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/server/HTTPResponseReceiver.h"
#include "text/time/TimeMark.h"

class HTTPResponseReader {
public:
    // The status and reason phrase of the final response.
    virtual HTTP::StatusCode StatusCode() = 0;
    virtual UStringRef<UTF8> ReasonPhrase() = 0;
    // Every header line of the final response after its status line, with line breaks, the empty line included.
    virtual UStringRef<UTF8> Headers() = 0;
    virtual DataReader& Body() = 0;
    // The whole body to the receiver (Start, the bytes, ReceiveEnd), in pieces of the reader's choosing.
    virtual void PassBody(DataReceiver& target);

protected:
    ~HTTPResponseReader() = default;
};

// Passes bytes to a target and reports the share passed so far to a ProgressReceiver.
class ProgressMakingDataReceiver : public DataReceiver {
public:
    DataReceiver& operator()(DataReceiver& target, ProgressReceiver& progress, uint64_t total);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    DataReceiver* m_target = &DataReceiver::Ignore();
    ProgressReceiver* m_progress = nullptr;
    uint64_t m_passed = 0;
    uint64_t m_total = 0;
};

class HTTPRequestSender : public HTTPRequestReceiver,
                          public HTTPResponseReader,
                          public DataReceiver,
                          public DataReader {
public:
    // The options are kept by reference and read at every transfer; the connect time-out only here.
    explicit HTTPRequestSender(const HTTPRequestOptions& options);
    ~HTTPRequestSender() override;
    HTTPRequestSender(const HTTPRequestSender&) = delete;
    HTTPRequestSender& operator=(const HTTPRequestSender&) = delete;

    HTTPRequestReceiver& StartRequest() { return *this; }
    HTTPResponseReader& ReadResponse() { return *this; }

    // Request events.
    void Start(const HTTPMethod& method, const URL& url) override;
    DataReceiver& StartField(const UStringRef<UTF8>& name) override;
    void EndField() override;
    DataReceiver& StartBody(uint64_t size) override;
    DataReceiver& StartBodyWithContentType(uint64_t size, const UStringRef<UTF8>& type) override;
    // Does nothing, for the request as for its body.
    void ReceiveEnd() override {}

    // Body bytes.
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override;

    // The response.
    HTTP::StatusCode StatusCode() override;
    UStringRef<UTF8> ReasonPhrase() override;
    UStringRef<UTF8> Headers() override;
    DataReader& Body() override { return *this; }
    // Hands on libcurl's pieces as they come, with no copy of its own.
    void PassBody(DataReceiver& target) override;

    using DataReader::operator>>;
    void Reset() override {}
    bool Finished() const override;
    DataReader& operator>>(Buffer& out) override;

    void CleanseRewindBufferContent();

    // The descriptor of the last socket libcurl made for this sender (-1 before); never closed here.
    int socket = -1;
    // The TLS session of a persistent-socket transfer; null otherwise.
    SSL* tlsSession = nullptr;
    // A persistent-socket transfer ends with its answer's head: the bytes that libcurl decrypted after the head
    // (the parent's first records may share a TLS record with it) are kept here for whoever takes the socket
    // over, and libcurl is not asked to read from it again.
    std::string leadingBytes;

private:
    class FieldValue : public DataReceiver {
    public:
        using DataReceiver::Receive;
        void Start() override {}
        void Receive(ConstData data) override { text.append(data.Chars(), data.Length()); }
        void ReceiveEnd() override {}
        std::string text;
    };
    class PendingBytes : public DataReceiver {
    public:
        using DataReceiver::Receive;
        void Start() override {}
        void Receive(ConstData data) override;
        void ReceiveEnd() override {}
        std::string bytes;
    };

    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* self);
    static int SeekCallback(void* self, curl_off_t offset, int origin);
    static size_t HeaderCallback(char* buffer, size_t size, size_t count, void* self);
    static size_t WriteCallback(char* buffer, size_t size, size_t count, void* self);
    static int SocketOptionCallback(void* self, curl_socket_t descriptor, curlsocktype purpose);
    static int CloseSocketCallback(void* self, curl_socket_t descriptor);
    static CURLcode TLSContextCallback(CURL* easy, void* context, void* self);
    static int VerifyHook(X509_STORE_CTX* store, void* self);

    void MarkActivity();
    void CheckTimeout();
    void Select();
    void RecvData();
    void ThrowDeferredFailure();
    void Consume(const unsigned char* begin, const unsigned char* end);
    bool Rewind();
    void SetupTLSContext(SSL_CTX* context);
    void NoteCallbackException();
    long AllowedProxyAuthMethods() const;
    void TakeResponseLine(const char* line, size_t length);
    void TakeBody(const unsigned char* bytes, size_t length);

    template <CURLoption Option, class T>
    void Set(T value);
    template <CURLoption Option>
    void SetTextOrNull(const UStringRef<UTF8>& text);

    // The options every transfer gives again whose value seldom changes from one to the next: each is handed
    // to libcurl only when it differs from what this handle was last given (libcurl keeps an option until it
    // is set again; a call costs it a lookup and, for a text, a copy). The URL, the header list and the method's
    // options, which act on one another, are given every time.
    enum class Kept : uint8_t {
        userAgent, proxy, noProxy, proxyTunnel, proxyAuth, ignoreContentLength,
        suppressConnectHeaders, bufferSize, closeSocketFunction, closeSocketData, followLocation, caInfo,
        verifyPeer, verifyHost, range, acceptEncoding, postFieldSize, inFileSize, noSignal, count
    };
    struct KeptValue {
        bool known = false;
        bool null = false;
        uint64_t number = 0;
        std::string text;
    };
    template <CURLoption Option, class T>
    void SetKept(Kept slot, T value);
    template <CURLoption Option>
    void SetKeptText(Kept slot, const char* text);
    template <CURLoption Option>
    void SetKeptTextOrNull(Kept slot, const UStringRef<UTF8>& text);
    void AppendHeaderLine(const std::string& line);

    void PrepareBackChannel();
    void AcceptBackChannel();
    void RecordArrival(size_t length);
    // Keeps origin ("scheme://authority/") parsed in m_origin; false when libcurl does not take it.
    bool KeepOrigin(const std::string& origin);
    // Gives libcurl the head's extra lines (and the agent, as an option or among them) once the head is done.
    void GiveHeaderLines(curl_off_t bodySize);
    void SendBackChannel();
    void EndBackChannel();

    const HTTPRequestOptions& m_options;
    ProgressMakingDataReceiver m_progress;
    std::string m_fieldName;
    FieldValue m_fieldValue;
    bool m_inField = false;
    // The origin of the last transfer given its target apart, parsed once for all the transfers to it (a
    // parent's, one after another); libcurl reads it during each. Declared before the easy handle: it outlives it.
    curl::AutoURL m_origin;
    std::string m_originText;
    bool m_originParsed = false;
    curl::AutoEasy m_easy;
    curl::AutoMulti m_multi;
    curl::AutoMembership m_membership;
    // The extra request header lines of the transfer, the first m_headerCount of m_headerLines (their texts kept
    // from one transfer to the next), and the list libcurl reads them through while the transfer runs: nodes
    // of the sender's own over those texts, so that a transfer allocates none.
    std::vector<std::string> m_headerLines;
    size_t m_headerCount = 0;
    std::vector<curl_slist> m_headerNodes;
    std::string m_agentLine;
    bool m_callerAgent = false;
    bool m_callerAccept = false;
    // The transfer gives libcurl its target apart from the origin.
    bool m_targetApart = false;
    std::string m_method;
    // An "Accept-Encoding" field's value, set on libcurl with the head.
    bool m_hasAcceptEncoding = false;
    std::string m_acceptEncoding;
    // A text option's value on its way to libcurl, which copies it.
    std::string m_optionText;
    KeptValue m_kept[static_cast<size_t>(Kept::count)];
    bool m_noContentType = true;
    // Left uninitialised: its pages cost memory only once a body is written into them, so an idle sender (a
    // pooled connection, a GET) does not hold a megabyte.
    std::unique_ptr<unsigned char[]> m_rewind;
    size_t m_rewindSize = 0;
    size_t m_rewindWrite = 0;
    size_t m_rewindMark = 0;
    const unsigned char* m_sendCursor = nullptr;
    const unsigned char* m_sendEnd = nullptr;
    uint64_t m_bodyHanded = 0;  // body bytes given to libcurl since the last rewind
    bool m_paused = false;
    uint64_t m_bodySize = 0;
    bool m_bodyStarted = false;
    bool m_done = false;
    bool m_headEnded = false;  // a persistent-socket transfer's final head is complete
    bool m_stopSeen = false;
    // The failure of a transfer whose last body bytes are still unread; thrown once they have been read.
    std::exception_ptr m_deferredFailure;
    std::string m_statusLine;
    std::string m_headerText;
    std::vector<unsigned char> m_response;
    size_t m_unreadBegin = 0;
    size_t m_unreadEnd = 0;
    char m_errorText[CURL_ERROR_SIZE] = {};

    TimeMark m_backChannelStart;
    uint64_t m_backChannelCount = 0;
    PendingBytes m_backChannelPending;
    ArrivalTimeWriter m_arrivalWriter;
    ArrivalTimeReceiver* m_arrivalReceiver = nullptr;
    bool m_backChannelAccepted = false;
    TimeMark m_lastActivity;
    // How long the next wait lasts when libcurl names no time of its own: it starts short and doubles while
    // nothing comes, since libcurl may still have a step to take (a connection it just failed) without saying.
    int64_t m_untimedWaitMs = 1;
};

// Pulls a response into response events: Start with status and reason, every header line as a field,
// the body into the receiver's StartBody, ReceiveEnd.
void ReadReader(HTTPResponseReader& reader, HTTPResponseReceiver& receiver);
