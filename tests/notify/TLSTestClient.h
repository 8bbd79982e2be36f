#pragma once

// A TLS client on a loopback address of its own, connected to a test server on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace notifytest {

class TLSTestClient {
public:
    TLSTestClient(const char* from, uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        EXPECT_EQ(0, ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote));
        timeval wait{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        m_context = SSL_CTX_new(TLS_client_method());
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        m_connected = SSL_connect(m_ssl) == 1;
    }
    ~TLSTestClient()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        ::close(m_fd);
    }
    bool Connected() const { return m_connected; }
    void Write(const std::string& bytes) { EXPECT_EQ(int(bytes.size()), SSL_write(m_ssl, bytes.data(), int(bytes.size()))); }
    // Bytes written around the session, straight onto the socket.
    void RawWrite(const std::string& bytes) { EXPECT_EQ(ssize_t(bytes.size()), ::send(m_fd, bytes.data(), bytes.size(), 0)); }
    // A KeyUpdate, sent with the next write.
    void KeyUpdate(bool requested)
    {
        EXPECT_EQ(1, SSL_key_update(m_ssl, requested ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED));
    }
    void CloseNotify() { SSL_shutdown(m_ssl); }
    // Up to count bytes, fewer when the peer closes or is silent for 30 seconds.
    std::string Read(size_t count)
    {
        std::string out;
        while (out.size() < count) {
            char buffer[512];
            const int n = SSL_read(m_ssl, buffer, int(std::min(sizeof buffer, count - out.size())));
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out;
    }
    // The head of one response.
    std::string ReadHead()
    {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string more = Read(1);
            if (more.empty()) break;
            head += more;
        }
        return head;
    }

private:
    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    bool m_connected = false;
};

}  // namespace notifytest
