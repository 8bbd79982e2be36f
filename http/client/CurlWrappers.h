#pragma once

// The thin layer between the client and libcurl: one function per libcurl call that turns its failure
// into an exception, owning holders of the libcurl objects, and curl::Error with the message texts of
// libcurl's codes. The texts are the system's own table, so they do not change with the libcurl that runs.

#include <cstdint>

#include <curl/curl.h>

#include "core/DebuggableException.h"
#include "core/Owned.h"
#include "text/AutoUString.h"
#include "text/ExceptionPL.h"

namespace curl {

class Error : public ExceptionPL {
public:
    // An easy code; more is libcurl's further text (never null, empty for none).
    Error(CURLcode code, const char* more);
    explicit Error(CURLMcode code);

    // The easy code when it is not 0, else the multi code.
    int32_t Code() const { return m_easy != 0 ? m_easy : m_multi; }
    int32_t EasyCode() const { return m_easy; }
    int32_t MultiCode() const { return m_multi; }

private:
    int32_t m_easy = 0;
    int32_t m_multi = 0;
};

class easy_init_Failed : public DebuggableException {};
class multi_init_Failed : public DebuggableException {};
class multi_info_read_Failed : public DebuggableException {};

// "HTTP Error {code}: {error}" or, with a further text, "HTTP Error {code}: {error}: {more_error}"; code 18
// reads as an unknown error while transferring.
AutoUString<UTF8> MakeCurlError(unsigned long code, AutoUString<UTF8> error, const char* more);
AutoUString<UTF8> curl_easy_strerror_(CURLcode code);
AutoUString<UTF8> curl_multi_strerror_(CURLMcode code);

struct DisposeByCurlEasyCleanup {
    static void Dispose(CURL*& easy);
};
// Throws curl::Error when libcurl reports a failure.
struct DisposeByCurlMultiCleanup {
    static void Dispose(CURLM*& multi);
};
struct DisposeByCurlUrlCleanup {
    static void Dispose(CURLU*& url);
};

// An easy handle added to a multi handle; releasing it removes it again.
struct MultiMembership {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};
inline bool operator==(const MultiMembership& a, const MultiMembership& b)
{
    return a.multi == b.multi && a.easy == b.easy;
}
// Throws curl::Error when libcurl reports a failure.
struct DisposeByCurlMultiRemoveHandle {
    static void Dispose(MultiMembership& membership);
};

using AutoEasy = Owned<CURL*, DisposeByCurlEasyCleanup>;
using AutoMulti = Owned<CURLM*, DisposeByCurlMultiCleanup>;
using AutoMembership = Owned<MultiMembership, DisposeByCurlMultiRemoveHandle>;
using AutoURL = Owned<CURLU*, DisposeByCurlUrlCleanup>;

AutoEasy easy_init();
AutoMulti multi_init();
AutoMembership multi_add_handle(CURLM* multi, CURL* easy);
void curl_multi_fdset(CURLM* multi, fd_set* read, fd_set* write, fd_set* except, int* maxfd);
void curl_multi_wait(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* numfds);
// -1 when libcurl has no time-out.
long curl_multi_timeout(CURLM* multi);
// Calls curl_multi_perform again while it asks to; the number of running transfers.
int multi_perform(CURLM* multi);
CURLMsg& multi_info_read(CURLM* multi);

// The option's value goes to libcurl unchanged; libcurl's answer is not looked at.
template <CURLoption Option, class T>
void easy_setopt(CURL* easy, T value)
{
    static_cast<void>(::curl_easy_setopt(easy, Option, value));
}

// The TLS session of the easy handle's connection.
curl_tlssessioninfo* easy_getinfo_TLS_SSL_PTR(CURL* easy);

}  // namespace curl
