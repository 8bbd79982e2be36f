/*
 * Uploads a file to the relay chunk by chunk while killing and restarting it at random points,
 * then checks that the parent ends up with the exact content. RunUploadWithKills sends each chunk
 * from the offset the relay last answered, so an unanswered chunk is sent again. Once the upload
 * is done it can kill the relay further times during the hand-over, and polls held() until the
 * bytes match or time runs out. An empty result means success; otherwise the first line is the
 * reason and the rest is the history.
 */
#include "UploadWithKills.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "registration/StubParent.h"

namespace e2e {

namespace {

// Sends the bytes from 127.0.0.2 and leaves the connection open until the caller closes it; -1 when the relay
// does not take the connection.
int SendUnanswered(uint16_t port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting fixes the source address; the port stays 0, so the kernel picks
    // one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // could end the process. A failed send just ends the loop, and the socket is still
        // returned.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return fd;
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The size in "Success: <size>,...", or -1.
long long AnsweredSize(const stubparent::Message& answer)
{
    const std::string prefix = "Success: ";
    if (answer.body.compare(0, prefix.size(), prefix) != 0) return -1;
    try {
        // stoll stops at the comma, so "Success: 4096,x" gives 4096; no digits or a number out of
        // range throws and becomes -1.
        return std::stoll(answer.body.substr(prefix.size()));
    } catch (...) {
        return -1;
    }
}

}  // namespace

std::string UploadWithKillsContent(std::size_t bytes)
{
    std::string content(bytes, '\0');
    // i * 131 alone repeats every 256 bytes; adding i / 4099 shifts the pattern, so a chunk in the
    // wrong place can be noticed. Byte 3 is 137, while byte 4099 is 138 instead of 137 again.
    for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return content;
}

std::vector<std::string> RunUploadWithKills(RelayUnderTest& relay, const UploadWithKillsPlan& plan,
                                            const std::function<std::string()>& held)
{
    const std::string seedText = " (seed " + std::to_string(plan.seed) + "; KIV_E2E_SEED=" +
                                 std::to_string(plan.seed) + " repeats the kill points)";
    // All draws come from this one generator, so an extra draw anywhere changes the later kill
    // points of a seed.
    std::mt19937_64 random(plan.seed);
    const std::string content = UploadWithKillsContent(plan.bytes);
    std::vector<std::string> history;  // what happened, for the report
    auto fail = [&](const std::string& what) {
        std::vector<std::string> failures{what + seedText};
        failures.insert(failures.end(), history.begin(), history.end());
        return failures;
    };
    auto restart = [&](const std::string& why) {
        relay.Kill();
        history.push_back("  killed " + why);
        return relay.Start();
    };

    long long answered = 0;  // the last size the relay answered
    std::size_t position = 0;
    int appendKills = plan.appendKills;
    for (int round = 0; answered < static_cast<long long>(plan.bytes); ++round) {
        // An answer equal to the last one is accepted, so this limit ends a run in which the relay
        // makes no progress.
        if (round > 10000) return fail("the upload did not finish");
        // The last chunk may be shorter, and the end of the range is inclusive: 10 bytes in chunks
        // of 4 give at position 8 a length of 2 and range=8,9,10. plan.chunk must be at least 1.
        const std::size_t length = std::min(plan.chunk, plan.bytes - position);
        const std::string head = "POST /cgi-bin/qvtrennavar/PostFile.exe?sha1=" + plan.sha1 + "&range=" +
                                 std::to_string(position) + "," + std::to_string(position + length - 1) + "," +
                                 std::to_string(plan.bytes) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(relay.Port()) + "\r\nContent-Length: " + std::to_string(length) +
                                 "\r\n\r\n";
        const std::string request = head + content.substr(position, length);
        // While kills are left, about half of the rounds draw one: 0 kills inside the body, 1
        // after the whole request, 2 after the answer; -1 leaves the relay alone. Kills left over
        // when the upload ends are dropped.
        const int mode = appendKills > 0 && random() % 2 == 0 ? static_cast<int>(random() % 3) : -1;
        if (mode == 0 || mode == 1) {
            // In the body (any prefix of it, none included) or after it, before the answer is read.
            const std::size_t cut = mode == 0 ? head.size() + random() % length : request.size();
            const int fd = SendUnanswered(relay.Port(), request.substr(0, cut));
            const bool started = restart("after " + std::to_string(cut - head.size()) + " of " +
                                         std::to_string(length) + " body bytes of the chunk at " +
                                         std::to_string(position));
            // Closed after the restart, so the relay is killed with the connection open and does
            // not see the client hang up first.
            if (fd >= 0) ::close(fd);
            --appendKills;
            if (!started) return fail("the relay did not start again: " + relay.Failure());
            continue;
        }
        const stubparent::Message answer = stubparent::SendFrom("127.0.0.2", relay.Port(), request, 60000);
        const long long size = AnsweredSize(answer);
        history.push_back("  chunk at " + std::to_string(position) + " answered " +
                          (size < 0 ? "\"" + answer.startLine + "\" " + answer.body : std::to_string(size)));
        if (size < 0) return fail("a chunk was not answered Success");
        if (size < answered) {
            // A kill after the last chunk was taken but before its answer: the finished file left the chunk
            // file behind, so the relay starts anew. Only a finished file may do that.
            if (FileExists(relay.Storage() + "/UploadManagerData/BufferDir/sha1/" + plan.sha1) || !held().empty()) {
                history.push_back("  the killed request had finished the file");
                break;
            }
            return fail("answered " + std::to_string(size) + " after it had answered " + std::to_string(answered));
        }
        if (size > static_cast<long long>(plan.bytes)) return fail("answered past the file's size");
        answered = size;
        position = static_cast<std::size_t>(size);
        if (mode == 2) {
            --appendKills;
            if (!restart("after the answer " + std::to_string(size)))
                return fail("the relay did not start again: " + relay.Failure());
        }
    }

    // The hand-over: kills at drawn delays after each start, whether or not the manager is still sending.
    for (int kill = 0; kill < plan.handOverKills; ++kill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 700));
        if (!restart("during the hand-over (parent held " + std::to_string(held().size()) + " bytes)"))
            return fail("the relay did not start again: " + relay.Failure());
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string got = held();
    while (got != content && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = held();
    }
    if (got == content) return {};
    // The length of the common start tells a short file from a wrong one: 10 held with 10 right is
    // cut off, 10 held with 4 right went wrong at offset 4.
    std::size_t same = 0;
    while (same < got.size() && same < content.size() && got[same] == content[same]) ++same;
    return fail("the parent never held the file whole within 90 s: it holds " + std::to_string(got.size()) +
                " bytes, the first " + std::to_string(same) + " right");
}

}  // namespace e2e
