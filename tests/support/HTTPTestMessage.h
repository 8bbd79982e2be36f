#pragma once
// HTTP/1.1 messages as the test peers and clients see them: a start line, the fields in order, a
// Content-Length body; and the byte stream they travel on, plain or TLS.

#include <openssl/ssl.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace testpeer {

struct Message {
    std::string startLine;  // request line or status line
    std::vector<std::pair<std::string, std::string>> fields;  // in order, as received
    std::string body;
    std::string head;  // the start line and the field lines as received, without the blank line (ReadMessage)
    bool tls = false;
    std::string peer;  // the client's address, for requests

    // The first value of the field (name ignoring case), "" when absent.
    std::string Field(const std::string& name) const;
    bool HasField(const std::string& name) const;
    std::string Method() const;
    std::string Target() const;
    int Status() const;  // of a response; 0 when none
};

// Parses "Name: value" lines (CR LF separated) into a message's fields; the first line is the start line.
Message ParseHead(const std::string& head);

// "HTTP/1.1 {status} {reason}", the field lines, a Content-Length and the body.
std::string Response(int status, const std::string& reason, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& fields = {});

bool SameIgnoringCase(const std::string& a, const std::string& b);

// A connection's byte stream, plain or TLS; owns the descriptor and the TLS session.
class Stream {
public:
    Stream(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Appends what arrives; false on close, failure, stop or when nothing came within the wait.
    bool Read(std::string& into, const std::atomic<bool>* stop, int timeoutMs);
    bool Write(const std::string& bytes);

private:
    int m_fd;
    SSL* m_ssl;
};

// Reads one message (head and Content-Length body) from the stream, starting with the bytes already in
// pending and leaving what follows it there; false when none arrives whole.
bool ReadMessage(Stream& stream, std::string& pending, Message& message, const std::atomic<bool>* stop,
                 int timeoutMs);

}  // namespace testpeer
