#include "notify/PersistentSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "core/Buffer.h"
#include "http/server/loop/ConnectedSocket.h"
#include "http/server/loop/Sockets.h"

bool CheckPersistentSocket(ConnectedSocket& connection)
{
    const int descriptor = connection.Descriptor();
    if (descriptor == -1) return false;
    if (connection.IsSSLPending()) {
        // Decrypted bytes already waiting: drain them through the session below.
    } else {
        char byte = 0;
        const ssize_t peeked = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0) return false;
        if (peeked < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EMSGSIZE;
    }
    unsigned char discard[512];
    try {
        Buffer buffer{Data(discard, discard + sizeof discard)};
        connection.Read(buffer);
    } catch (...) {
        // A close (SocketClosedError) or a broken session: the connection is of no more use.
        return false;
    }
    return true;
}

bool WriteWholeMessage(ConnectedSocket& connection, const std::string& bytes, int waitMilliseconds)
{
    const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
    ConstBuffer buffer(start, start + bytes.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    while (!buffer.AtEnd()) {
        uint32_t written = 0;
        try {
            written = connection.Write(buffer);
        } catch (const SocketError& error) {
            if (error.Error() != EAGAIN && error.Error() != EWOULDBLOCK) throw;
        }
        if (written != 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{connection.Descriptor(), POLLOUT, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
    return true;
}
