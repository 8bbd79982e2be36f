#include "support/HTTPTestMessage.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace testpeer {

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Message::Field(const std::string& name) const
{
    for (const auto& field : fields)
        if (SameIgnoringCase(field.first, name)) return field.second;
    return std::string();
}

bool Message::HasField(const std::string& name) const
{
    for (const auto& field : fields)
        if (SameIgnoringCase(field.first, name)) return true;
    return false;
}

std::string Message::Method() const { return startLine.substr(0, startLine.find(' ')); }

std::string Message::Target() const
{
    const auto first = startLine.find(' ');
    if (first == std::string::npos) return std::string();
    const auto second = startLine.find(' ', first + 1);
    return startLine.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

int Message::Status() const
{
    if (startLine.compare(0, 5, "HTTP/") != 0) return 0;
    const auto space = startLine.find(' ');
    return space == std::string::npos ? 0 : std::atoi(startLine.c_str() + space + 1);
}

Message ParseHead(const std::string& head)
{
    Message message;
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(start, end - start);
        if (first) {
            message.startLine = line;
            first = false;
        } else if (!line.empty()) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                message.fields.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        }
        start = end + 2;
    }
    return message;
}

std::string Response(int status, const std::string& reason, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& field : fields) text += field.first + ": " + field.second + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

Stream::~Stream()
{
    if (m_ssl) {
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
    }
    ::close(m_fd);
}

bool Stream::Read(std::string& into, const std::atomic<bool>* stop, int timeoutMs)
{
    char buffer[16384];
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (stop && stop->load()) return false;
        if (!m_ssl || SSL_pending(m_ssl) == 0) {
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready == 0) continue;
            if (ready < 0) return false;
        }
        const int n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer)
                            : static_cast<int>(::read(m_fd, buffer, sizeof buffer));
        if (n <= 0) {
            if (m_ssl && SSL_get_error(m_ssl, n) == SSL_ERROR_WANT_READ) continue;
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

bool Stream::Write(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = m_ssl ? SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                            : static_cast<int>(::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadMessage(Stream& stream, std::string& pending, Message& message, const std::atomic<bool>* stop, int timeoutMs)
{
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!stream.Read(pending, stop, timeoutMs)) return false;
    const std::string text = pending.substr(0, end);
    const Message head = ParseHead(text);
    pending.erase(0, end + 4);
    std::size_t length = 0;
    const std::string declared = head.Field("Content-Length");
    if (!declared.empty()) length = std::stoul(declared);
    while (pending.size() < length)
        if (!stream.Read(pending, stop, timeoutMs)) return false;
    message.startLine = head.startLine;
    message.fields = head.fields;
    message.head = text;
    message.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

}  // namespace testpeer
