// Runs one end-to-end case file (E2ECase.h) against the real KIVRelay program: a stub parent, one relay or
// two chained, fake clients from 127.0.0.2 and up. Exit status 0 when every check holds; otherwise the failing
// step is printed with its request and the expected and actual answers side by side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "E2ECase.h"
#include "HeldConnection.h"
#include "ParentGate.h"
#include "ProxyAgentStub.h"
#include "RelayLink.h"
#include "RelayUnderTest.h"
#include "ResultDocuments.h"
#include "SealedResults.h"
#include "SelfSignedCertificate.h"
#include "SignedSite.h"
#include "UploadWithKills.h"
#include "registration/StubParent.h"

using namespace e2e;
using stubparent::Message;

namespace {

// How long a step waits for what a relay does on its own (a task's pass, a request upstream, a file or a row):
// far above any quiet run, so that only a relay that never does it fails the step, however busy the machine.
constexpr int cEventSeconds = 120;
// The limit as text for failure messages, built from the same constant as the waits so that the
// two cannot drift apart: 120 gives "120 s".
const std::string cEventLimit = std::to_string(cEventSeconds) + " s";

// Replaces from left to right and resumes after the text just put in, so a replacement that holds
// the pattern itself is not expanded again: with %X% replaced by a%X% in "1%X%", the match is at 1
// and the next search starts at 1 + 4 = 5. The pattern must not be empty: an empty one matches at
// each position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A fake client's datagram socket on its own loopback address.
class UDPListener {
public:
    // Port 0 lets the system choose a free port, which Port() then reads back. inet_pton answers 1
    // for a well-formed dotted address, so a mistyped address in a case throws here just as a port
    // already in use does.
    UDPListener(const std::string& address, uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        if (m_fd < 0 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
            bind(m_fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
            throw std::runtime_error("cannot bind a datagram socket to " + address + ":" + std::to_string(port));
    }
    ~UDPListener() { close(m_fd); }
    // Copying is ruled out because the destructor closes the descriptor: two owners would close
    // the same number twice, and the second close could hit a descriptor opened in between.
    UDPListener(const UDPListener&) = delete;

    uint16_t Port() const
    {
        // The port is asked of the system, not remembered from the constructor, because a socket
        // bound to port 0 learns its number only at the bind. The system keeps it in network byte
        // order, hence ntohs.
        sockaddr_in where{};
        socklen_t size = sizeof where;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&where), &size) != 0)
            throw std::runtime_error("cannot read a datagram socket's port");
        return ntohs(where.sin_port);
    }
    UDPListener& operator=(const UDPListener&) = delete;

    // The next datagram, or nothing once the time has passed.
    bool Receive(int timeoutMs, std::string& datagram)
    {
        pollfd entry{m_fd, POLLIN, 0};
        // poll answers 0 when the time has passed and -1 on an error; both count as no datagram,
        // so callers that wait longer call Receive again in a loop.
        if (poll(&entry, 1, timeoutMs) != 1) return false;
        // A datagram longer than 2048 bytes is cut to this size by recv, so checks on a datagram's
        // content reach no further than that.
        char buffer[2048];
        const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
        // An empty datagram gives 0 here and counts as received, with an empty text; a negative
        // result is the one taken as failure.
        if (got < 0) return false;
        datagram.assign(buffer, static_cast<std::size_t>(got));
        return true;
    }

private:
    int m_fd = -1;
};

// Every byte but the unreserved ones as %XX.
std::string PercentEncoded(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char on purpose: a byte above 127 in a signed char would be negative, which
    // isalnum does not accept and which would index the hex digits out of range. The byte 0x2F
    // becomes "%2F": 0x2F >> 4 is 2 and 0x2F & 15 is 15, the digit F.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The state of one case while its steps run. Two kinds of threads use it: the runner's own, which
// carries out the steps one after another, and the stubs' threads, which ask for answers as
// requests arrive. What both touch is guarded by answerMutex; the rest belongs to the runner's
// thread.
struct Run {
    // A reference, not a copy: the case must outlive the run, which main ensures by declaring the
    // case first.
    const Case& c;
    // By client address. A second "udp-listen" for the same address takes the place of the earlier
    // socket.
    std::map<std::string, std::unique_ptr<UDPListener>> listeners;
    std::unique_ptr<stubparent::StubParent> parent;
    std::unique_ptr<stubparent::StubParent> source;  // the TLS source, when the case has one
    SelfSignedCertificate sourceCertificate;
    std::string sourceAnswer = stubparent::Response(500, "No Answer Set", "");
    std::map<std::size_t, std::string> sourceAnswersByNumber;  // "source-answer-nth": by the request's number
    std::size_t sourceRequests = 0;                            // received by the source so far
    bool sourceHeld = false;  // "source-hold": the source answers nothing until "source-release"
    std::unique_ptr<ProxyAgentStub> proxyAgent;                // "proxy-agent", when the case has one
    std::unique_ptr<RelayLink> link;  // B to A, when the case has one; outlives the relays
    // %GATE_PORT%: the stub parent behind a port that "parent-down" closes and "parent-up" opens again, when a
    // setting names it; outlives the relays.
    std::unique_ptr<ParentGate> gate;
    std::size_t requestsAtGateOpen = 0;  // what the stub parent had seen when the gate last opened
    // By the names "A" and "B". The map is filled once at the start, before the stubs are made,
    // since their certificates and the placeholders need the relays' folders and ports.
    std::map<std::string, std::unique_ptr<RelayUnderTest>> relays;
    // Guards what steps change while stub threads read it: the answers, the held requests and
    // their counts, the source's request number, the uploaded bytes and the flags beside them. The
    // waits on heldReleased use it as well, so a change to a hold must be made under it.
    std::mutex answerMutex;
    // The parent's answer when no answer is set for the method and path and uploads are not being
    // taken. Until a step sets one, a request gets this 500, whose reason text shows up in the
    // relay's answer or log as a case that forgot its "parent-answer".
    std::string answer = stubparent::Response(500, "No Answer Set", "");
    std::map<std::pair<std::string, std::string>, std::string> answersFor;  // by method and path
    std::set<std::pair<std::string, std::string>> heldRequests;  // answered only once released
    // "parent-hold-until": the held requests of these are let go once this many wait at once.
    std::map<std::pair<std::string, std::string>, std::size_t> heldUntil;
    std::map<std::pair<std::string, std::string>, std::size_t> heldWaiting;  // how many wait now
    std::condition_variable heldReleased;
    bool ending = false;  // every held request is let go
    // Set by "parent-uploads" and not cleared again in the case: from then on requests without an
    // answer of their own are treated as upload chunks.
    bool takesUploads = false;
    std::string held;  // what the parent kept of uploads
    // The last request a client step sent, kept so that Report can show it beside the answers,
    // also when a later step is the one that fails.
    std::string lastRequest;
    // What "expect", "expect-fields", "expect-bytes", "smime-verified" and "capture" look at. An
    // empty start line stands for a connection that closed without an answer.
    Message lastResponse;
    std::string pki;  // the development PKI's folder
    std::map<std::string, std::unique_ptr<HeldConnection>> connections;  // held open across steps
    std::map<std::string, std::vector<std::string>> datagrams;           // the last udp-expect's, by address
    std::vector<Message> parallelResponses;  // of the last client-parallel step, until the next client step
    // %UDP_PORT%: a free port, held on 127.0.0.1 for the whole case so that no other case running beside this
    // one is given it; fake clients on 127.0.0.2 and up bind the same port beside it.
    std::unique_ptr<UDPListener> udpPortHolder{new UDPListener("127.0.0.1", 0)};
    // Copied out of the holder because "udp-listen" may move the holder away, after which the
    // number is still needed for %UDP_PORT%. Members are initialised in the order they are
    // declared, so this must stay below udpPortHolder.
    const uint16_t udpPort = udpPortHolder->Port();
    // Values taken from answers by "capture" steps: %<name>% and, percent-encoded, %<name>_URL%.
    std::map<std::string, std::string> captured;
    std::unique_ptr<SealOpener> opener;  // the stub parent's key pair, when the case gives it one
    // Bytes of signed sites and archives made by the case's steps, by name ("/v5/__sdirlistc", an archive's path).
    std::map<std::string, std::string> siteBytes;

    explicit Run(const Case& kase) : c(kase) {}
    // The relays first (they may still call the stubs while stopping), then the stubs' threads, which read the
    // answers below: no stub thread may outlive what it reads.
    ~Run()
    {
        // Order matters here: client connections are closed first, then the relays go while the
        // stubs still answer them, and the stubs come last.
        connections.clear();
        relays.clear();
        {
            std::lock_guard<std::mutex> lock(answerMutex);
            // Set under the mutex so that a stub thread which has just tested its condition, but
            // is not asleep yet, cannot miss the notification. Without this flag a request still
            // held at the end would wait with no time limit, and the stub it belongs to could not
            // finish.
            ending = true;
        }
        heldReleased.notify_all();
        source.reset();
        parent.reset();
    }
    // Stub handlers hold a reference to this object and other members point at running threads, so
    // it must stay the one object main made.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Turns a line of the case into the text really used: escapes first, then the placeholders.
    // Unescaping comes first so that backslashes inside inserted values, such as a captured token,
    // are left as they are. The stub parent must exist before the first call, as its port is read
    // without a test.
    std::string Subst(const std::string& text) const
    {
        std::string out = Unescape(text);
        out = Replace(out, "%PARENT_PORT%", std::to_string(parent->Port()));
        out = Replace(out, "%PKI%", pki);
        out = Replace(out, "%UDP_PORT%", std::to_string(udpPort));
        // The placeholder of a part the case lacks stays in the text as written, so a case that
        // names %LINK_PORT% without a link shows the bare placeholder in its request or failure.
        if (link) out = Replace(out, "%LINK_PORT%", std::to_string(link->Port()));
        if (gate) out = Replace(out, "%GATE_PORT%", std::to_string(gate->Port()));
        if (source) {
            out = Replace(out, "%SOURCE_PORT%", std::to_string(source->Port()));
            out = Replace(out, "%SOURCE_CERT%", sourceCertificate.pem);
        }
        // Replacement goes on over the whole text, values already put in included, so a captured
        // value that contains %PORT_A% has that part replaced by the loop over the relays below.
        for (const auto& value : captured) {
            out = Replace(out, "%" + value.first + "_URL%", PercentEncoded(value.second));
            out = Replace(out, "%" + value.first + "%", value.second);
        }
        // Makes a %PORT_ and a %STORAGE_ placeholder for each relay of the case, so with one relay
        // %PORT_B% is left untouched.
        for (const auto& relay : relays) {
            out = Replace(out, "%PORT_" + relay.first + "%", std::to_string(relay.second->Port()));
            out = Replace(out, "%STORAGE_" + relay.first + "%", relay.second->Storage());
        }
        return out;
    }
    // Throws for an unknown name, so a case with one relay that mentions B ends with this message
    // and not with a null pointer.
    RelayUnderTest& Relay(const std::string& name)
    {
        auto found = relays.find(name);
        if (found == relays.end()) throw std::runtime_error("no relay " + name + " in this case");
        return *found->second;
    }
};

std::string Deflated(const std::string& bytes)
{
    // compressBound gives the largest size the result can have, so compress cannot run out of
    // room. The variable is then overwritten with the size really used, and the string is cut to
    // it afterwards.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uLong>(bytes.size())) != Z_OK)
        throw std::runtime_error("cannot deflate a body");
    out.resize(size);
    return out;
}

// The zlib stream inflated; empty when it is none.
std::string Inflated(const std::string& bytes)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::string();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[4096];
    int result = Z_OK;
    // inflate answers Z_OK as long as it makes progress, Z_STREAM_END at a complete stream and an
    // error otherwise. Input that stops short ends the loop too: with no input left and nothing
    // more to put out it answers Z_BUF_ERROR.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    // A stream cut short or damaged yields nothing, even though part of it was inflated, so an
    // "inflated-body-has" check with a text to look for cannot pass on half a body. Bytes after
    // the end of the stream are ignored.
    return result == Z_STREAM_END ? out : std::string();
}

// Splits a block into head lines and body lines at the first blank line; the message text is the head, a
// Content-Length unless given, and the body lines each ended by CR LF (joined with nothing added when raw, then
// compressed when asked).
std::string MessageText(Run& run, const std::vector<std::string>& lines, const std::string& extraHead,
                        bool deflate = false, bool raw = false)
{
    std::string head;
    std::string body;
    bool inBody = false;
    bool hasLength = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Placeholders are replaced before the test for a blank line, so a head line whose
        // placeholder becomes empty ends the head. A later blank line belongs to the body.
        const std::string line = run.Subst(lines[i]);
        if (!inBody && line.empty()) {
            inBody = true;
            continue;
        }
        if (inBody) {
            // With body lines "ab" and "c" the body is "ab" CR LF "c" CR LF, 7 bytes; raw makes it
            // "abc", 3 bytes.
            body += raw ? line : line + "\r\n";
        } else {
            // The name is compared as written, capitals included. A case that gives this line
            // itself keeps its value, even one that does not match the body, which is how a wrong
            // length can be sent on purpose.
            if (line.compare(0, 15, "Content-Length:") == 0) hasLength = true;
            head += line + "\r\n";
            // The extra head, a Host line for client requests, goes right after the request line,
            // ahead of the case's own header lines.
            if (i == 0) head += extraHead;
        }
    }
    // Compressed before the length is counted below, since Content-Length must give the bytes sent
    // and not those of the plain text.
    if (deflate) body = Deflated(body);
    if (!hasLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// As MessageText, but each body line is bytes in hex (blanks ignored, "#" starts a comment): a binary body.
std::string HexMessageText(Run& run, const std::vector<std::string>& lines)
{
    std::string head;
    std::string body;
    bool inBody = false;
    for (const std::string& line : lines) {
        if (!inBody) {
            // The first blank line ends the head and is itself dropped. Later blank lines carry no
            // digits and add no bytes.
            inBody = line.empty();
            if (!inBody) head += run.Subst(line) + "\r\n";
            continue;
        }
        std::string digits;
        // Cut at "#" first, then stripped of blanks, so "01 ff # end" leaves "01ff", two bytes.
        // find answers npos for a line with no comment, and substr then takes the line whole.
        for (const char c : line.substr(0, line.find('#')))
            if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
        // Checked before converting because stoi stops quietly at the first character it cannot
        // read: "1g" would become the byte 1.
        if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw std::runtime_error("not hex bytes: " + line);
        for (std::size_t i = 0; i < digits.size(); i += 2)
            body += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Makes line ends visible: a CR is printed as the two characters \r, and an LF as \n followed by a
// real line break. A body "a" CR LF "b" so shows as a\r\n on one line and b on the next, and a
// missing CR can be seen.
std::string Printable(const std::string& text)
{
    std::string out;
    for (const char ch : text) {
        if (ch == '\r')
            out += "\\r";
        else if (ch == '\n')
            out += "\\n\n";
        else
            out += ch;
    }
    return out;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The message as text, used both in failure reports and as the text that "capture" searches.
// Changing its form therefore changes what the patterns of existing cases match.
std::string MessageView(const Message& message)
{
    if (message.startLine.empty()) return "(no answer: the connection closed)";
    std::string text = message.startLine + "\n";
    for (const auto& field : message.fields) text += field.first + ": " + field.second + "\n";
    return text + "\n" + Printable(message.body);
}

// Prints the failures, the last request, and then the block's lines beside the actual text. The
// two columns are paired by line number alone, not by meaning, so a check and the header it is
// about usually stand on different rows.
void Report(const Run& run, const Step& step, const std::vector<std::string>& failures, const std::string& actual)
{
    std::cout << "FAILED: " << run.c.file << " (" << run.c.title << ")\n";
    for (const std::string& failure : failures) std::cout << "  " << failure << "\n";
    std::cout << "\n--- request ---\n" << Printable(run.lastRequest) << "\n";
    const std::vector<std::string> left = step.lines;
    const std::vector<std::string> right = SplitLines(actual);
    const int width = 58;
    std::cout << std::left << std::setw(width) << "--- expected (" + step.kind + ") ---"
              << " | --- actual ---\n";
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        std::string l = i < left.size() ? left[i] : "";
        // Expected lines longer than 58 characters are cut to 55 and "..." so that the columns
        // stay aligned; the actual side is printed in full.
        if (l.size() > static_cast<std::size_t>(width)) l = l.substr(0, width - 3) + "...";
        std::cout << std::setw(width) << l << " | " << (i < right.size() ? right[i] : "") << "\n";
    }
    std::cout.flush();
}

// Skips the given number of words and returns what follows, blanks inside it kept. With 2 words,
// "header X-A one two" first gives position 6, then 10, and the result starts at 11: "one two".
// Empty when the line has no more than that many words.
std::string RestAfter(const std::string& line, std::size_t words)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < words; ++n) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
        if (at == std::string::npos) return std::string();
    }
    return line.substr(at + 1);
}

// The words from the index on, joined by single spaces.
std::string JoinFrom(const std::vector<std::string>& words, std::size_t first)
{
    // The words come from a line already split, so the original run of blanks between two of them
    // is not restored: two blanks in a case line become one.
    std::string out;
    for (std::size_t i = first; i < words.size(); ++i) out += (i > first ? " " : "") + words[i];
    return out;
}

// "over-tls" and "over-plain": how a request reached the stub.
bool IsTransportCheck(const std::string& check) { return check == "over-tls" || check == "over-plain"; }

bool TransportHolds(const std::string& check, const Message& message)
{
    return message.tls == (check == "over-tls");
}

// Checks of one message against the block's lines; the failures found.
std::vector<std::string> CheckMessage(Run& run, const Message& message, const std::vector<std::string>& lines,
                                      bool isRequest)
{
    // The caller decides through isRequest which checks exist. Method, path, query and transport
    // checks on an answer fall through to the last branch and are reported as unknown, so a
    // misplaced check cannot pass unnoticed.
    std::vector<std::string> failures;
    for (const std::string& raw : lines) {
        if (raw.empty() || raw[0] == '#') continue;
        std::istringstream in(raw);
        std::string check;
        in >> check;
        // For "header X-A one two" the name is "X-A" and the value "one two", while the argument
        // is the whole "X-A one two". Checks without a header name use the argument, those with
        // one use name and value.
        const std::string name = RestAfter(raw, 1).substr(0, RestAfter(raw, 1).find(' '));
        const std::string value = run.Subst(RestAfter(raw, 2));
        const std::string argument = run.Subst(RestAfter(raw, 1));
        const std::string target = message.Target();
        const std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
        bool ok = true;
        // Status numbers and the rest are compared as text. The positive header checks also ask
        // HasField, so that an absent header cannot satisfy an empty value. "query-has" puts "&"
        // around both sides to match whole parameters: "b=2" is not found in "a=1&ab=2", whereas
        // "query-lacks" looks for the text anywhere in the query.
        if (check == "status")
            ok = std::to_string(message.Status()) == argument;
        else if (check == "header")
            ok = message.HasField(name) && message.Field(name) == value;
        else if (check == "header-prefix")
            ok = message.Field(name).compare(0, value.size(), value) == 0 && message.HasField(name);
        else if (check == "header-has")
            ok = message.Field(name).find(value) != std::string::npos && message.HasField(name);
        else if (check == "header-lacks")
            ok = message.Field(name).find(value) == std::string::npos;
        else if (check == "no-header")
            ok = !message.HasField(argument);
        else if (check == "body")
            ok = message.body == argument;
        else if (check == "body-lacks")
            ok = message.body.find(argument) == std::string::npos;
        else if (check == "body-has")
            ok = message.body.find(argument) != std::string::npos;
        else if (check == "inflated-body-has")
            ok = Inflated(message.body).find(argument) != std::string::npos;
        else if (isRequest && check == "method")
            ok = message.Method() == argument;
        else if (isRequest && check == "path")
            ok = target.substr(0, target.find('?')) == argument;
        else if (isRequest && check == "query-has")
            ok = ("&" + query + "&").find("&" + argument + "&") != std::string::npos;
        else if (isRequest && check == "query-lacks")
            ok = query.find(argument) == std::string::npos;
        else if (isRequest && IsTransportCheck(check))
            ok = TransportHolds(check, message);
        else if (check == "inflated-body-lacks")
            ok = Inflated(message.body).find(argument) == std::string::npos;
        else if (check != "count")
            ok = false, failures.push_back("unknown check: " + raw);
        // An unknown check lands here as well, because its branch sets the result to false, so it
        // appears in the report twice: once as unknown and once as not holding. A "count" line
        // passes, being the calling step's own business.
        if (!ok) failures.push_back("does not hold: " + raw);
    }
    return failures;
}

std::string PathOf(const Message& message)
{
    // The target up to the question mark; without one, find answers npos and substr returns the
    // target whole. Answers and holds are keyed by this path, so one entry serves a request
    // whatever its query is.
    const std::string target = message.Target();
    return target.substr(0, target.find('?'));
}

// The requests the stub received, only those with the step's method and path when it names them.
std::vector<Message> RequestsOfStep(Run& run, const std::vector<std::string>& words, bool ofSource = false)
{
    if (ofSource && !run.source) throw std::runtime_error("no tls-source in this case");
    std::vector<Message> seen = (ofSource ? run.source : run.parent)->Requests();
    // The filter applies to exactly two words, method and path; with none, the full list is
    // returned. The list goes back to the start of the case, so a count includes requests made
    // before the current step.
    if (words.size() != 2) return seen;
    std::vector<Message> kept;
    for (const Message& one : seen)
        if (one.Method() == words[0] && PathOf(one) == run.Subst(words[1])) kept.push_back(one);
    return kept;
}

// Tells whether the registration row is there, and answers false when the database cannot be
// opened or has no such table yet. The caller polls, so a relay that has not created its file
// simply means another try. The ID must be a number: stoll throws otherwise.
bool DatabaseHas(const std::string& path, const std::string& id)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle with the error in it, which must be closed
        // too; closing a null handle does nothing.
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* statement = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM COMPUTER_REGISTRATIONS WHERE ComputerID = ?", -1, &statement,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, std::stoll(id));
        found = sqlite3_step(statement) == SQLITE_ROW;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return found;
}

bool FileExists(const std::string& path)
{
    struct stat info;
    // lstat looks at the link and not at its target, so a symbolic link that leads nowhere counts
    // as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

// The rows of a select, columns joined with "|" and rows with ";".
bool Select(const std::string& path, const std::string& sql, std::string& rows, std::string& error)
{
    // Appends to the text it is given, so the caller passes an empty one. Rows (1, a) and (2,
    // NULL) give "1|a;2|NULL"; a select that finds nothing gives an empty text and still succeeds.
    // Opened read-only, so a check cannot change or create a relay's database.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return false;
    }
    // The relay may be committing (an fsync, slow on a loaded machine): wait for its lock, never fail on it.
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
    int step = SQLITE_ROW;
    bool first = true;
    while (ok && (step = sqlite3_step(statement)) == SQLITE_ROW) {
        if (!first) rows += ";";
        first = false;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            // A null pointer here is an SQL NULL, shown as the word NULL; it reads the same as a
            // column that holds the text "NULL".
            const unsigned char* value = sqlite3_column_text(statement, i);
            rows += (i ? "|" : "") + std::string(value ? reinterpret_cast<const char*>(value) : "NULL");
        }
    }
    // A loop that ends on anything but SQLITE_DONE was cut short by an error, and rows read so far
    // do not count. The message is taken before finalize and close, while the connection still
    // holds it.
    if (!ok || step != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        ok = false;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

// The folders above a file.
void MakeFolders(const std::string& path)
{
    // Starts at 1 to pass over the root slash, then makes the folder for each slash found:
    // "/a/b/c" makes /a and /a/b, not c. The result is ignored, since a folder that already exists
    // is the usual case; a real failure shows when the file is opened.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
}

bool Execute(const std::string& path, const std::string& sql, std::string& error)
{
    sqlite3* db = nullptr;
    char* message = nullptr;
    // Done before the open because SQLite creates a missing file but not a missing folder. This
    // lets a case prepare a database before the relay has ever started.
    MakeFolders(path);
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 30000);
        ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    }
    // Takes the most exact message there is: that of the statement, else that of the connection,
    // else a fixed text when there was no memory for a handle. The message is SQLite's own memory,
    // hence sqlite3_free, which accepts null.
    if (!ok) error = message ? message : db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

void WriteFile(const std::string& path, const std::string& text)
{
    MakeFolders(path);
    // An open that fails leaves the stream in a failed state, so the one test after the write
    // reports a path that cannot be opened as well.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The stub parent taking an upload chunk: the body is kept when its range starts where the held bytes end.
std::string UploadAnswer(Run& run, const Message& request)
{
    const std::string target = request.Target();
    // Holds the upload in order: with 100 bytes held, a chunk with "range=100-199" is appended,
    // while one starting at 0 or 200 is not. stoull stops at the dash. Either way the answer names
    // the size now held, from which the sender can tell where to go on. Called with answerMutex
    // locked, as stub threads share the bytes.
    const std::size_t range = target.find("range=");
    if (range != std::string::npos && std::stoull(target.substr(range + 6)) == run.held.size())
        run.held += request.body;
    const std::string result = std::to_string(run.held.size()) + ",0,0";
    return stubparent::Response(200, "OK", "Success: " + result + "\r\n", {{"x-kiv-upload-result", "Success=" + result}});
}

// The posts of results the stub parent received, oldest first.
std::vector<Message> ResultPosts(const Run& run)
{
    std::vector<Message> posts;
    for (const Message& request : run.parent->Requests()) {
        // The target is lowered before the search, so the post is found however the relay writes
        // the letters of the path; the method must be POST in capitals.
        std::string target = request.Target();
        for (char& c : target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (request.Method() == "POST" && target.find("postresults") != std::string::npos) posts.push_back(request);
    }
    return posts;
}

std::string DocumentView(const ResultDocument& document)
{
    std::string view = "signature " + Printable(document.signature) + ", checksum " +
                       (document.checksumOK ? "ok" : "wrong") + ", compressed " +
                       std::to_string(document.compressedSections) + ", sealed " +
                       std::to_string(document.sealedSections) + ", opened " +
                       std::to_string(document.openedSections) + ", " + std::to_string(document.reports.size()) +
                       " report(s)" + (document.error.empty() ? "" : ", error: " + document.error) + "\n";
    for (const std::string& report : document.reports) view += "  report " + Printable(report) + "\n";
    return view;
}

// A results post as the stub parent reads it: sealed sections opened when it holds a key pair.
ResultDocument ReadPosted(const Run& run, const std::string& body)
{
    // Without a key pair the document is read with no means of opening sealed sections. The
    // callback captures the opener by reference, and it lives as long as the run.
    if (!run.opener) return ReadResultDocument(body);
    SealOpener& opener = *run.opener;
    return ReadResultDocument(body, [&opener](const std::string& document, std::string& content) {
        return opener.Open(document, content);
    });
}

// The text must equal a whole report, not a part of one. Each call reads the posts received so far
// again from the start, so a report from an earlier step satisfies a later wait.
bool HasReport(const Run& run, const std::string& text)
{
    for (const Message& post : ResultPosts(run))
        for (const std::string& report : ReadPosted(run, post.body).reports)
            if (report == text) return true;
    return false;
}

// "Empty" means without regular files: subfolders do not count, and a folder that is missing or
// cannot be opened is empty too. stat follows links, so a link to a file counts as a file.
bool DirectoryEmpty(const std::string& path)
{
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return true;
    bool empty = true;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        if (::stat((path + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) empty = false;
    }
    closedir(directory);
    return empty;
}

// The checks of a "rows" block; the failures found and what was read, for the report.
std::vector<std::string> CheckRows(Run& run, const Step& step, std::string& actual)
{
    const std::string storage = run.Relay(step.words[0]).Storage() + "/";
    // A "file" line chooses the database for the selects after it, up to the next "file" line, so
    // a block must name one before its first select.
    std::string database;
    std::vector<std::string> failures;
    for (const std::string& line : step.lines) {
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 5, "file ") == 0) {
            database = storage + run.Subst(line.substr(5));
        } else if (line.compare(0, 7, "exists ") == 0 || line.compare(0, 8, "missing ") == 0) {
            const bool wanted = line[0] == 'e';
            const std::string path = storage + run.Subst(line.substr(wanted ? 7 : 8));
            if (FileExists(path) != wanted) failures.push_back("does not hold: " + line);
        } else if (line.compare(0, 5, "size ") == 0) {
            // For "size 12 a b" the blank after the number is at 7: characters 5 and 6 give "12",
            // and the path is the rest from 8, "a b". The size is compared as text, so it must be
            // written without leading zeros.
            const std::string size = line.substr(5, line.find(' ', 5) - 5);
            struct stat info;
            const std::string path = storage + run.Subst(line.substr(line.find(' ', 5) + 1));
            const bool there = ::lstat(path.c_str(), &info) == 0;
            if (!there || std::to_string(info.st_size) != size) failures.push_back("does not hold: " + line);
            actual += line + " => " + (there ? std::to_string(info.st_size) : "missing") + "\n";
        } else {
            // Split at the first " => ", which therefore cannot occur inside the select itself.
            // The select is run as written; placeholders are replaced in the expected text alone.
            const std::size_t arrow = line.find(" => ");
            if (arrow == std::string::npos) throw std::runtime_error("rows: neither file, exists, missing, size nor =>");
            std::string rows;
            std::string error;
            if (!Select(database, line.substr(0, arrow), rows, error))
                failures.push_back("cannot read " + database + ": " + error);
            else if (rows != run.Subst(line.substr(arrow + 4)))
                failures.push_back("does not hold: " + line);
            actual += line.substr(0, arrow) + " => " + (error.empty() ? rows : error) + "\n";
        }
    }
    return failures;
}

// The TLS source's answer to the request it has just received: the one set for its number, else the general one.
std::string SourceAnswer(Run& run)
{
    std::unique_lock<std::mutex> lock(run.answerMutex);
    // Sleeps with the mutex released, so steps can go on changing answers while a request is held.
    // There is no time limit: "source-release" or the end of the run lets it go.
    run.heldReleased.wait(lock, [&run] { return run.ending || !run.sourceHeld; });
    // Requests are numbered from 1, and the number is given after the hold, so held requests are
    // counted in the order in which they get through. A request that has no answer set for its
    // number gets the general one.
    const auto numbered = run.sourceAnswersByNumber.find(++run.sourceRequests);
    return numbered != run.sourceAnswersByNumber.end() ? numbered->second : run.sourceAnswer;
}

bool RunSourceAnswerNth(Run& run, const Step& step)
{
    if (!run.source) throw std::runtime_error("no tls-source in this case");
    std::lock_guard<std::mutex> lock(run.answerMutex);
    // The number counts from the start of the case, not from this step: after two requests,
    // "source-answer-nth 3" sets the answer to the next one. Setting the same number again
    // replaces the answer.
    run.sourceAnswersByNumber[std::stoul(step.words[0])] = MessageText(run, step.lines, "");
    return true;
}

// The proxy agent stub on the relay's port + 3, before the relay starts; when another socket holds that port, on a
// free one that the relay is told of ("ProxyAgent" "Notifications" "PortOverride").
bool RunProxyAgent(Run& run, const Step& step)
{
    RelayUnderTest& relay = run.Relay(step.words[0]);
    // The relay's client settings have to be in place before it starts, and the port override
    // below is one of them, hence the refusal once there is a process.
    if (relay.Pid() != -1) throw std::runtime_error("proxy-agent must come before the relay starts");
    run.proxyAgent.reset(new ProxyAgentStub(static_cast<uint16_t>(relay.Port() + 3)));
    if (!run.proxyAgent->OnWantedPort()) {
        std::cout << "note: port " << relay.Port() + 3 << " is taken; the proxy agent listens on "
                  << run.proxyAgent->Port() << " and the relay is told so\n";
        relay.SetClient("_ProxyAgent_Notifications_PortOverride", std::to_string(run.proxyAgent->Port()));
    }
    return true;
}

// Waits (cEventSeconds at most) until the proxy agent received a request, then checks them as parent-saw does.
bool RunProxySaw(Run& run, const Step& step)
{
    if (!run.proxyAgent) throw std::runtime_error("no proxy-agent in this case");
    // The wait ends with the first request, and the checks then run on the last one received by
    // that time. "count" lines are compared with the same list and kept from the message checks.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
    while (run.proxyAgent->Requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<Message> seen = run.proxyAgent->Requests();
    std::vector<std::string> failures;
    std::vector<std::string> checks;
    for (const std::string& line : step.lines) {
        if (line.compare(0, 6, "count ") == 0) {
            if (std::to_string(seen.size()) != line.substr(6))
                failures.push_back("does not hold: " + line + " (saw " + std::to_string(seen.size()) + ")");
        } else {
            checks.push_back(line);
        }
    }
    if (seen.empty()) failures.push_back("the proxy agent saw nothing within " + cEventLimit);
    const Message last = seen.empty() ? Message() : seen.back();
    if (!seen.empty()) {
        const std::vector<std::string> more = CheckMessage(run, last, checks, true);
        failures.insert(failures.end(), more.begin(), more.end());
    }
    if (failures.empty()) return true;
    std::string actual = last.startLine + "\n";
    for (const auto& field : last.fields) actual += field.first + ": " + field.second + "\n";
    // The body is shown inflated, so one that is no zlib stream is printed as empty here.
    Report(run, step, failures, actual + "\n" + Printable(Inflated(last.body)));
    return false;
}

bool RunSourceHold(Run& run, const Step& step)
{
    if (!run.source) throw std::runtime_error("no tls-source in this case");
    {
        std::lock_guard<std::mutex> lock(run.answerMutex);
        run.sourceHeld = step.kind == "source-hold";
    }
    // Notified for a hold as well, which does no harm: a woken thread tests its condition again
    // and goes back to sleep. The mutex is released first so that the woken thread can take it at
    // once.
    run.heldReleased.notify_all();
    return true;
}

std::string ReadPKIFile(const Run& run, const std::string& name)
{
    std::ifstream in(run.pki + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + run.pki + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The relays' decryption keys and masthead encryption certificates, and the stub parent's key pair.
void SetUpReportEncryption(Run& run, const Case& kase)
{
    // Key and certificate go into one file, the key first, under the name the case gives. This
    // must run before the relays start, and main calls it just ahead of that.
    for (const auto& key : kase.decryptionKeys)
        run.Relay(key.first).AddPrivateFile("Encryption Keys/" + key.second + ".pvk",
                                            ReadPKIFile(run, key.second + ".key.pem") +
                                                ReadPKIFile(run, key.second + ".cert.pem"));
    for (const auto& certificate : kase.mastheadEncryptionCertificates)
        run.Relay(certificate.first).SetMastheadEncryptionCertificate(run.pki + "/" + certificate.second + ".cert.pem");
    // A parent without a key leaves the opener null, and ReadPosted then reads results with sealed
    // sections left closed.
    if (!kase.parentKey.empty())
        run.opener.reset(new SealOpener(run.pki + "/" + kase.parentKey + ".cert.pem",
                                        run.pki + "/" + kase.parentKey + ".key.pem", run.Relay("A").Root()));
}

// "client-sealed": the request's body lines joined with nothing added, then sealed to the PKI's certificate of
// the name; Host and Content-Length added as "client" adds them.
bool RunSealedClient(Run& run, const Step& step)
{
    RelayUnderTest& relay = run.Relay(step.words[1]);
    std::string head;
    std::string body;
    bool inBody = false;
    for (std::size_t i = 0; i < step.lines.size(); ++i) {
        const std::string line = run.Subst(step.lines[i]);
        if (!inBody && line.empty()) {
            inBody = true;
        } else if (inBody) {
            body += line;
        } else {
            head += line + "\r\n";
            if (i == 0) head += "Host: 127.0.0.1:" + std::to_string(relay.Port()) + "\r\n";
        }
    }
    // Content-Length must give the size of the sealed bytes, so sealing comes before the head is
    // completed. A case must not write that line itself here, as it would be sent twice.
    const std::string sealed = Seal(body, run.pki + "/" + step.words[2] + ".cert.pem", relay.Root());
    run.lastRequest = head + "Content-Length: " + std::to_string(sealed.size()) + "\r\n\r\n" + sealed;
    run.lastResponse = stubparent::SendFrom(step.words[0], relay.Port(), run.lastRequest);
    // Forgets the answers of an earlier parallel step; "expect" prefers those when there are some
    // and would otherwise check the wrong answers.
    run.parallelResponses.clear();
    return true;
}

// "smime-verified": the last answer's body checked by "openssl smime -verify", then its signed content.
bool RunSMIMEVerified(Run& run, const Step& step)
{
    const std::string stem = run.Relay("A").Root() + "/smime-verified";
    // openssl reads its input from a file, so the body is written out byte for byte first. The
    // message, the content and the log lie in relay A's root, next to one another under one stem.
    WriteFile(stem + ".message", run.lastResponse.body);
    // With "-purpose any" the signer's certificate is not tied to a particular use; the signature
    // and the chain to the named CA file are still checked. Output and errors go to the log, which
    // the report shows when a check fails.
    const std::string command = "openssl smime -verify -in '" + stem + ".message' -CAfile '" + run.pki + "/" +
                                step.words[0] + "' -purpose any -out '" + stem + ".content' >'" + stem +
                                ".log' 2>&1";
    std::vector<std::string> failures;
    if (std::system(command.c_str()) != 0) failures.push_back("openssl smime -verify refuses the answer's body");
    std::ifstream in(stem + ".content", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    for (const std::string& line : step.lines) {
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 4, "has ") != 0) throw std::runtime_error("smime-verified: only \"has <text>\" lines");
        if (content.str().find(run.Subst(line.substr(4))) == std::string::npos)
            failures.push_back("does not hold: " + line);
    }
    if (failures.empty()) return true;
    std::ifstream log(stem + ".log");
    std::ostringstream said;
    said << log.rdbuf();
    Report(run, step, failures, MessageView(run.lastResponse) + "\n--- openssl ---\n" + said.str());
    return false;
}

// A file line of a signed site or an archive: "<name> <text>", the text "hex:<hex>", "@<kept bytes>" or plain.
std::pair<std::string, std::string> SiteFileLine(const Run& run, const std::string& line)
{
    // The working folder lies beside the storage of the first relay by name, so at least one relay
    // must exist. The name goes through placeholders first and then through
    // WithManyVersionDigests, so what the site gets can differ from the name in the line.
    const std::string work = run.relays.begin()->second->Storage() + "/../site-names";
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) throw std::runtime_error("site file line without a text: " + line);
    const std::string name = WithManyVersionDigests(work, run.Subst(line.substr(0, blank)));
    const std::string text = line.substr(blank + 1);
    if (text.compare(0, 4, "hex:") == 0) return {name, BytesOfHex(text.substr(4))};
    // After "signed-site A 5", the text "@/v5/__fullsite" stands for that site's full-site bytes.
    // Bytes must be kept by an earlier step: naming ones made later ends the case.
    if (text.compare(0, 1, "@") == 0) {
        const auto kept = run.siteBytes.find(run.Subst(text.substr(1)));
        if (kept == run.siteBytes.end()) throw std::runtime_error("no bytes kept as " + text.substr(1));
        return {name, kept->second};
    }
    return {name, run.Subst(text)};
}

// Signed sites, archives served or written, and checks of an answer's bytes against them.
bool RunSiteStep(Run& run, const Step& step)
{
    if (step.kind == "signed-site") {
        RelayUnderTest& relay = run.Relay(step.words[0]);
        const std::string version = step.words[1];
        // The site's own address is that of the stub parent, with the version in its path, so two
        // versions made in one case have separate folders and separate kept bytes.
        const std::string base = "http://127.0.0.1:" + std::to_string(run.parent->Port()) + "/v" + version + "/";
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, std::string>> answerHeaders = {{"x-kiv-http-local-addr", base}};
        std::string headers;
        std::string fullSiteURL = base + "__fullsite";
        for (const std::string& line : step.lines) {
            if (line.compare(0, 7, "header ") == 0) {
                headers += run.Subst(line.substr(7)) + "\r\n";
            } else if (line.compare(0, 14, "answer-header ") == 0) {
                const std::string rest = line.substr(14);
                const std::size_t blank = rest.find(' ');
                if (blank == std::string::npos) throw std::runtime_error("answer-header <name> <value>: " + line);
                answerHeaders.emplace_back(rest.substr(0, blank), run.Subst(rest.substr(blank + 1)));
            } else if (line == "no-local-address") {
                // Relies on the local address being the first entry, as it is from the start. The
                // line belongs in a block at most once, since a second one would take away
                // whichever header is first by then.
                answerHeaders.erase(answerHeaders.begin());
            } else if (line.compare(0, 12, "fullsiteurl ") == 0) {
                fullSiteURL = run.Subst(line.substr(12));
            } else {
                files.push_back(SiteFileLine(run, line));
            }
        }
        const std::string work = relay.Storage() + "/../signed-site-" + version;
        // The site is made from the relay's own masthead file, so it belongs to the same
        // deployment. This happens before the mutex is taken, so that stub threads are not kept
        // waiting while files are signed.
        const SignedSite site = MakeSignedSite(work, relay.Storage() + "/actionsite.afxm", KIV_SOURCE_DIR,
                                               static_cast<unsigned>(std::stoul(version)), files, fullSiteURL, headers);
        const std::string folder = "/v" + version + "/";
        // Bytes and answers change together under the mutex, so a request from the relay sees
        // either the old site or the new one and not a mixture.
        std::lock_guard<std::mutex> lock(run.answerMutex);
        run.siteBytes[folder + "__sdirlistc"] = site.list;
        run.siteBytes[folder + "__sdirlist"] = site.signedText;
        run.siteBytes[folder + "__fullsite"] = site.fullSite;
        // The files' bytes are kept for "@" lines and "expect-bytes", but get no answer here: a
        // relay that asks the parent for one of them receives what another step has set, or the
        // general answer.
        for (const auto& file : files) run.siteBytes[folder + file.first] = file.second;
        // Answers are looked up without the query, so a gather request gets this list whatever
        // parameters it carries.
        run.answersFor[{"GET", "/cgi-bin/qvtrennavar/KIVGatherMirror.exe"}] =
            stubparent::Response(200, "OK", site.list, answerHeaders);
        run.answersFor[{"GET", folder + "__fullsite"}] = stubparent::Response(200, "OK", site.fullSite);
        run.answersFor[{"GET", folder + "__sdirlistc"}] = stubparent::Response(200, "OK", site.list);
        return true;
    }
    if (step.kind == "site-archive" || step.kind == "write-archive") {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& line : step.lines) files.push_back(SiteFileLine(run, line));
        const std::string work = run.Relay(run.relays.count("A") ? "A" : run.relays.begin()->first).Storage() +
                                 "/../site-archives";
        if (step.kind == "site-archive") {
            const std::string path = run.Subst(step.words[0]);
            const std::string bytes = MakeSiteArchive(work, files, step.words.size() == 1);
            std::lock_guard<std::mutex> lock(run.answerMutex);
            run.siteBytes[path] = bytes;
            run.answersFor[{"GET", path}] = stubparent::Response(200, "OK", bytes);
            return true;
        }
        std::string relative;
        for (std::size_t i = 1; i < step.words.size(); ++i) relative += (i > 1 ? " " : "") + step.words[i];
        const std::string path = run.Relay(step.words[0]).Storage() + "/" + run.Subst(relative);
        const std::string temporary = path + ".e2e-partial";
        // Written in full, given its mode, then renamed over the target. Both names are in the
        // same folder, and a rename there replaces the file in one step, so a running relay cannot
        // read half an archive.
        WriteFile(temporary, MakeSiteArchive(work, files, true));
        if (::chmod(temporary.c_str(), 0600) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot place " + path);
        return true;
    }
    if (step.kind == "remove") {
        std::string relative;
        for (std::size_t i = 1; i < step.words.size(); ++i) relative += (i > 1 ? " " : "") + step.words[i];
        const std::string path = run.Relay(step.words[0]).Storage() + "/" + run.Subst(relative);
        if (::unlink(path.c_str()) == 0) return true;
        Report(run, step, {"cannot remove " + path + ": " + std::strerror(errno)}, "");
        return false;
    }
    // expect-bytes
    const auto kept = run.siteBytes.find(run.Subst(step.words[0]));
    if (kept == run.siteBytes.end()) throw std::runtime_error("no bytes kept as " + step.words[0]);
    if (run.lastResponse.body == kept->second) return true;
    Report(run, step,
           {"body is not the bytes of " + step.words[0] + " (" + std::to_string(kept->second.size()) + " bytes, got " +
            std::to_string(run.lastResponse.body.size()) + ")"},
           MessageView(run.lastResponse));
    return false;
}

// "eventually parent requests-within <seconds> <N> <METHOD> <path>": at least N such requests within the
// seconds given, for what a relay sends only after a period of its own (a task counted in minutes).
bool EventuallyParentRequestsWithin(Run& run, const Step& step)
{
    if (step.words.size() != 6)
        throw std::runtime_error("eventually parent requests-within <seconds> <N> <METHOD> <path>");
    const long seconds = std::stol(step.words[2]);
    const std::size_t want = std::stoul(step.words[3]);
    // The last two words, method and path, are just what RequestsOfStep takes as its filter. For
    // "requests-within 90 2 GET /x" the wait is 90 s and the number wanted is 2.
    const std::vector<std::string> which(step.words.begin() + 4, step.words.end());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < until) {
        // Requests from before this step count too, so the number wanted must include those
        // already made.
        seen = RequestsOfStep(run, which).size();
        if (seen >= want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Report(run, step, {"never held within " + step.words[2] + " s: saw " + std::to_string(seen)}, "");
    return false;
}

// "held-request <name> A|B": another request on a held connection; a kept connection answers it as the next
// message, so a first answer with bytes beyond its length shows here as a wrong second answer.
bool RunHeldRequest(Run& run, const Step& step)
{
    auto found = run.connections.find(step.words[0]);
    if (found == run.connections.end()) throw std::runtime_error("no held connection " + step.words[0]);
    RelayUnderTest& relay = run.Relay(step.words[1]);
    run.lastRequest = MessageText(run, step.lines, "Host: 127.0.0.1:" + std::to_string(relay.Port()) + "\r\n");
    run.parallelResponses.clear();
    // The relay may close a kept connection between two requests, which shows as a failed send.
    // That is a result a case can check, so it becomes an empty answer and not the end of the run.
    try {
        found->second->Send(run.lastRequest);
    } catch (const std::exception&) {
        // The relay closed the connection: the answer is the empty one.
        run.lastResponse = Message();
        return true;
    }
    run.lastResponse = found->second->ReadResponse(30000);
    return true;
}

// "expect-fields <name> ...": the last answer's header field names, exactly and in order.
bool RunExpectFields(Run& run, const Step& step)
{
    std::vector<std::string> names;
    for (const auto& field : run.lastResponse.fields) names.push_back(field.first);
    // Compared as two lists, so order, repeated fields and the capitals in a name must all agree.
    if (names == step.words) return true;
    Report(run, step, {"field names: expected " + JoinFrom(step.words, 0) + ", got " + JoinFrom(names, 0)},
           MessageView(run.lastResponse));
    return false;
}

// "parent-down", "parent-up <seconds>" (opened again that long after it went down) and
// "parent-asked-within <seconds> <METHOD> <path>": such a request reached the stub parent within the seconds
// after the gate opened again; the time it took is printed.
bool RunGateStep(Run& run, const Step& step)
{
    if (!run.gate) throw std::runtime_error("no setting names %GATE_PORT% in this case");
    if (step.kind == "parent-down") {
        run.gate->Close();
        return true;
    }
    if (step.kind == "parent-up") {
        // Measured from the moment the gate went down, not from now: with "parent-up 20" after 5 s
        // of other steps it sleeps 15 s more, and not at all when 20 s have already passed.
        std::this_thread::sleep_until(run.gate->Changed() + std::chrono::seconds(std::stol(step.words[0])));
        // Counted before the gate opens. Counted afterwards, a relay that calls at once could
        // already be in the number, and "parent-asked-within" would pass over its request.
        run.requestsAtGateOpen = run.parent->Requests().size();
        run.gate->Open();
        return true;
    }
    const long seconds = std::stol(step.words[0]);
    const auto opened = run.gate->Changed();
    const auto until = opened + std::chrono::seconds(seconds);
    const std::string path = run.Subst(step.words[2]);
    // Looks first and tests the time afterwards, so there is at least one look even when the
    // period is already over as the step begins.
    for (;;) {
        const std::vector<Message> seen = run.parent->Requests();
        for (std::size_t i = run.requestsAtGateOpen; i < seen.size(); ++i)
            if (seen[i].Method() == step.words[1] && PathOf(seen[i]) == path) {
                // The time runs from the opening to the moment the request is noticed here, so it
                // can be about a tenth of a second above the true one, the pause between two
                // looks.
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - opened);
                std::cout << "the parent was asked " << step.words[1] << " " << path << " "
                          << static_cast<double>(took.count()) / 1000 << " s after it came back\n";
                return true;
            }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Report(run, step, {"not asked within " + step.words[0] + " s of its return"}, "");
    return false;
}

// Carries out one step and tells whether it held. False follows a printed report; a mistake in the
// case itself throws, and main prints that. The tests are made in order, and the forms of
// "eventually" depend on it: special ones come first, and the one for a relay's plain query is
// last, taking what is left. A new form must stand above the more general ones.
bool RunStep(Run& run, const Step& step)
{
    if (step.kind == "parent-down" || step.kind == "parent-up" || step.kind == "parent-asked-within")
        return RunGateStep(run, step);
    if (step.kind == "held-request") return RunHeldRequest(run, step);
    if (step.kind == "expect-fields") return RunExpectFields(run, step);
    if (step.kind == "source-answer-nth") return RunSourceAnswerNth(run, step);
    if (step.kind == "source-hold" || step.kind == "source-release") return RunSourceHold(run, step);
    if (step.kind == "proxy-agent") return RunProxyAgent(run, step);
    if (step.kind == "proxy-saw") return RunProxySaw(run, step);
    if (step.kind == "client-sealed") return RunSealedClient(run, step);
    if (step.kind == "smime-verified") return RunSMIMEVerified(run, step);
    if (step.kind == "parent-results") {
        const std::vector<Message> posts = ResultPosts(run);
        const Message last = posts.empty() ? Message() : posts.back();
        // The checks look at the last post alone, while "posts" counts them all. With no post, an
        // empty body is read so that the report still has a document to show.
        const ResultDocument document = ReadPosted(run, last.body);
        std::vector<std::string> failures;
        std::vector<std::string> messageLines;
        if (posts.empty()) failures.push_back("the parent saw no post of results");
        for (const std::string& line : step.lines) {
            if (line.empty() || line[0] == '#') continue;
            const std::string argument = run.Subst(RestAfter(line, 1));
            bool ok = true;
            if (line.compare(0, 10, "signature ") == 0)
                ok = document.signature == argument;
            else if (line == "checksum-ok")
                ok = document.checksumOK && document.error.empty();
            else if (line.compare(0, 8, "reports ") == 0)
                ok = std::to_string(document.reports.size()) == argument;
            else if (line.compare(0, 7, "report ") == 0)
                ok = std::find(document.reports.begin(), document.reports.end(), argument) != document.reports.end();
            else if (line.compare(0, 11, "compressed ") == 0)
                ok = std::to_string(document.compressedSections) == argument;
            else if (line.compare(0, 7, "sealed ") == 0)
                ok = std::to_string(document.sealedSections) == argument;
            else if (line.compare(0, 6, "posts ") == 0)
                ok = std::to_string(posts.size()) == argument;
            else if (line.compare(0, 7, "opened ") == 0)
                ok = std::to_string(document.openedSections) == argument;
            else
                messageLines.push_back(line);
            if (!ok) failures.push_back("does not hold: " + line);
        }
        if (!posts.empty()) {
            const std::vector<std::string> more = CheckMessage(run, last, messageLines, true);
            failures.insert(failures.end(), more.begin(), more.end());
        }
        if (failures.empty()) return true;
        std::string actual = std::to_string(posts.size()) + " post(s); the last:\n" + last.startLine + "\n";
        for (const auto& field : last.fields) actual += field.first + ": " + field.second + "\n";
        Report(run, step, failures, actual + DocumentView(document));
        return false;
    }
    if (step.kind == "eventually" && step.words.size() >= 3 && step.words[0] == "parent" &&
        (step.words[1] == "report" || step.words[1] == "results")) {
        std::string rest;
        for (std::size_t i = 2; i < step.words.size(); ++i) rest += (i > 2 ? " " : "") + step.words[i];
        const std::string text = run.Subst(rest);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        while (std::chrono::steady_clock::now() < until) {
            // "report" waits for a report with exactly this text; "results" takes the text as a
            // number and waits for at least that many posts since the start of the case.
            if (step.words[1] == "report" ? HasReport(run, text) : ResultPosts(run).size() >= std::stoul(text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string actual;
        for (const Message& post : ResultPosts(run)) actual += DocumentView(ReadPosted(run, post.body));
        Report(run, step, {"never held within " + cEventLimit}, actual.empty() ? "(no post of results)" : actual);
        return false;
    }
    if (step.kind == "files") {
        const std::string directory = run.Relay(step.words[0]).Storage() + "/" + run.Subst(step.words[1]);
        // MakeFolders stops at the last slash, so an invented last name makes it create the folder
        // itself, even when the count is 0.
        MakeFolders(directory + "/x");
        const unsigned long count = std::stoul(step.words[2]);
        const std::string text = run.Subst(step.words.size() > 3 ? step.words[3] : "");
        // Names run from seed-1 to seed-N, so running the step again on the same folder overwrites
        // files and adds new ones only beyond the earlier count.
        for (unsigned long i = 1; i <= count; ++i) WriteFile(directory + "/seed-" + std::to_string(i), text);
        return true;
    }
    // A line the relay writes again after a restart (its log is kept across starts): counted, not only found.
    if (step.kind == "eventually" && step.words.size() >= 4 && step.words[1] == "log-count") {
        RelayUnderTest& relay = run.Relay(step.words[0]);
        const std::size_t wanted = std::stoul(step.words[2]);
        std::string rest;
        for (std::size_t i = 3; i < step.words.size(); ++i) rest += (i > 3 ? " " : "") + step.words[i];
        const std::string text = run.Subst(rest);
        std::size_t seen = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        while (std::chrono::steady_clock::now() < until) {
            const std::string log = relay.LogTail(1000000);
            // Counted afresh on each pass, since the log is read again from the beginning; adding
            // up would count the same line twice. Matches do not overlap, as the search goes on
            // after the one just found.
            seen = 0;
            for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++seen;
            if (seen >= wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Report(run, step, {"never held within " + cEventLimit}, text + ": " + std::to_string(seen) + " times");
        return false;
    }
    if (step.kind == "eventually" && step.words.size() >= 3 &&
        (step.words[1] == "exists" || step.words[1] == "missing" || step.words[1] == "empty" ||
         step.words[1] == "log")) {
        RelayUnderTest& relay = run.Relay(step.words[0]);
        // The rest of the line, blanks and all: storage paths hold them ("Mirror Server").
        std::string rest;
        for (std::size_t i = 2; i < step.words.size(); ++i) rest += (i > 2 ? " " : "") + step.words[i];
        const std::string path = relay.Storage() + "/" + run.Subst(rest);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        while (std::chrono::steady_clock::now() < until) {
            // "log" searches the relay's log for the text, while the other three take the same
            // text as a path below its storage. For "log" the path in the failure report is
            // therefore merely the storage folder with the text after it.
            if (step.words[1] == "log" ? relay.LogTail(1000000).find(run.Subst(rest)) != std::string::npos
                : step.words[1] == "exists" ? FileExists(path)
                : step.words[1] == "missing" ? !FileExists(path) : DirectoryEmpty(path))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Report(run, step, {"never held within " + cEventLimit}, path);
        return false;
    }
    if (step.kind == "parent-hold-until") {
        std::lock_guard<std::mutex> lock(run.answerMutex);
        const std::pair<std::string, std::string> which{step.words[1], run.Subst(step.words[2])};
        run.heldRequests.insert(which);
        run.heldUntil[which] = std::stoul(step.words[0]);
        // The count starts from zero, so a second hold on the same method and path gathers a new
        // group. The steps "parent-hold-until 3 GET /x" let go once three such requests wait at
        // the same time.
        run.heldWaiting[which] = 0;
        return true;
    }
    if (step.kind == "parent-hold" || step.kind == "parent-release") {
        {
            std::lock_guard<std::mutex> lock(run.answerMutex);
            const std::pair<std::string, std::string> which{step.words[0], run.Subst(step.words[1])};
            if (step.kind == "parent-hold")
                run.heldRequests.insert(which);
            else if (run.heldRequests.erase(which) == 0)
                throw std::runtime_error("no parent-hold for " + step.words[0] + " " + step.words[1]);
        }
        run.heldReleased.notify_all();
        return true;
    }
    if (step.kind == "parent-answer-clear") {
        std::lock_guard<std::mutex> lock(run.answerMutex);
        if (run.answersFor.erase({step.words[0], run.Subst(step.words[1])}) == 0)
            throw std::runtime_error("no answer set for " + step.words[0] + " " + step.words[1]);
        return true;
    }
    if (step.kind == "parent-answer" || step.kind == "parent-answer-hex") {
        // Built before the mutex is taken; once it is set, the next request to be answered gets
        // it, including one held at this moment, because the stub looks up its answer after the
        // wait.
        const std::string text =
            step.kind == "parent-answer" ? MessageText(run, step.lines, "") : HexMessageText(run, step.lines);
        std::lock_guard<std::mutex> lock(run.answerMutex);
        if (step.words.size() == 2)
            run.answersFor[{step.words[0], run.Subst(step.words[1])}] = text;
        else
            run.answer = text;
        return true;
    }
    if (step.kind == "client") {
        RelayUnderTest& relay = run.Relay(step.words[1]);
        // The third word is optional: "deflate" compresses the body, "raw" joins its lines with no
        // line ends. Another word there has no effect.
        run.lastRequest = MessageText(run, step.lines, "Host: 127.0.0.1:" + std::to_string(relay.Port()) + "\r\n",
                                      step.words.size() == 3 && step.words[2] == "deflate",
                                      step.words.size() == 3 && step.words[2] == "raw");
        run.lastResponse = stubparent::SendFrom(step.words[0], relay.Port(), run.lastRequest);
        run.parallelResponses.clear();
        return true;
    }
    if (step.kind == "client-parallel") {
        RelayUnderTest& relay = run.Relay(step.words[2]);
        run.lastRequest = MessageText(run, step.lines, "Host: 127.0.0.1:" + std::to_string(relay.Port()) + "\r\n",
                                      false, step.words.size() == 4);
        // Filled to its full size before the threads start, since each of them writes through a
        // reference to its own element; growing the vector later would move the elements away from
        // under them. The step joins the threads before it returns.
        run.parallelResponses.assign(std::stoul(step.words[0]), Message());
        std::vector<std::thread> senders;
        for (Message& answer : run.parallelResponses)
            senders.emplace_back([&run, &answer, &step, &relay] {
                answer = stubparent::SendFrom(step.words[1], relay.Port(), run.lastRequest, 60000);
            });
        for (std::thread& sender : senders) sender.join();
        run.lastResponse = run.parallelResponses.empty() ? Message() : run.parallelResponses.front();
        return true;
    }
    if (step.kind == "capture") {
        const std::string text = MessageView(run.lastResponse);
        std::smatch match;
        // The pattern needs a group in parentheses, as that group's text is what is kept; without
        // one the match has a size of 1 and is reported as no match. It is matched against the
        // printed form of the answer, in which a CR in the body is the two characters \r.
        if (!std::regex_search(text, match, std::regex(step.words[1])) || match.size() < 2) {
            Report(run, step, {"no match of " + step.words[1]}, text);
            return false;
        }
        // Capturing under the same name again replaces the value, so later steps use the newest.
        run.captured[step.words[0]] = match[1].str();
        return true;
    }
    if (step.kind == "expect") {
        const std::vector<Message> answers =
            run.parallelResponses.empty() ? std::vector<Message>{run.lastResponse} : run.parallelResponses;
        // Of parallel answers, the first that fails is shown, and how many held.
        std::size_t held = 0, first = answers.size();
        std::vector<std::string> failures;
        // With three answers of which the second fails, the first and third raise the held count
        // to 2, the second sets the index to 1, and the report reads "answer 2 of 3 (2 of them
        // hold every check)". An index still equal to the number of answers means that none
        // failed.
        for (std::size_t i = 0; i < answers.size(); ++i) {
            std::vector<std::string> these = CheckMessage(run, answers[i], step.lines, false);
            if (these.empty()) {
                ++held;
            } else if (first == answers.size()) {
                first = i;
                failures = std::move(these);
            }
        }
        if (first == answers.size()) return true;
        if (answers.size() > 1)
            failures.insert(failures.begin(), "answer " + std::to_string(first + 1) + " of " +
                                                  std::to_string(answers.size()) + " (" + std::to_string(held) +
                                                  " of them hold every check)");
        Report(run, step, failures, MessageView(answers[first]));
        return false;
    }
    if (step.kind == "upload-with-kills") {
        UploadWithKillsPlan plan;
        plan.sha1 = step.words[1];
        plan.bytes = std::stoul(step.words[2]);
        plan.chunk = std::stoul(step.words[3]);
        plan.appendKills = std::stoi(step.words[4]);
        plan.handOverKills = std::stoi(step.words[5]);
        const char* seed = std::getenv("KIV_E2E_SEED");
        // KIV_E2E_SEED repeats a run with the same seed; unset or empty, a new random one is
        // drawn.
        plan.seed = seed && *seed ? std::stoull(seed) : std::random_device()();
        // The uploaded bytes are handed over as a function and not as a value, because they grow
        // while the upload runs. It copies them under the mutex, as stub threads append to them
        // meanwhile.
        const std::vector<std::string> failures = RunUploadWithKills(run.Relay(step.words[0]), plan, [&run] {
            std::lock_guard<std::mutex> lock(run.answerMutex);
            return run.held;
        });
        if (failures.empty()) return true;
        Report(run, step, failures, "");
        return false;
    }
    if (step.kind == "source-answer") {
        if (!run.source) throw std::runtime_error("no tls-source in this case");
        std::lock_guard<std::mutex> lock(run.answerMutex);
        run.sourceAnswer = MessageText(run, step.lines, "");
        return true;
    }
    if (step.kind == "parent-saw" || step.kind == "source-saw") {
        const bool ofSource = step.kind == "source-saw";
        const std::vector<Message> seen = RequestsOfStep(run, step.words, ofSource);
        std::vector<std::string> failures;
        std::vector<std::string> checks;
        for (const std::string& line : step.lines) {
            // A count that does not agree is reported here, and the line still goes on to the
            // message checks, where "count" is passed over. With "count 0" and no request there is
            // nothing further to check and the step holds.
            if (line.compare(0, 6, "count ") == 0 && std::to_string(seen.size()) != line.substr(6))
                failures.push_back("does not hold: " + line + " (saw " + std::to_string(seen.size()) + ")");
            if (line == "all-over-tls") {
                std::size_t plain = 0;
                for (const Message& one : seen) plain += one.tls ? 0 : 1;
                // "all-over-tls" fails when there was no request at all, since an empty list would
                // otherwise prove nothing about the transport.
                if (seen.empty() || plain != 0)
                    failures.push_back("does not hold: " + line + " (" + std::to_string(plain) + " of " +
                                       std::to_string(seen.size()) + " in plain HTTP)");
            } else if (ofSource && line.compare(0, 4, "tls ") == 0) {
                const int tls = run.source->TLSConnections();
                if (std::to_string(tls) != line.substr(4))
                    failures.push_back("does not hold: " + line + " (" + std::to_string(tls) + ")");
            } else {
                checks.push_back(line);
            }
        }
        const Message last = seen.empty() ? Message() : seen.back();
        if (!seen.empty()) {
            const std::vector<std::string> more = CheckMessage(run, last, checks, true);
            failures.insert(failures.end(), more.begin(), more.end());
        }
        if (failures.empty()) return true;
        std::string actual = seen.empty() ? ofSource ? "(the source saw nothing)" : "(the parent saw nothing)" : "";
        if (!seen.empty()) {
            actual = last.startLine + "\n";
            for (const auto& field : last.fields) actual += field.first + ": " + field.second + "\n";
            actual += "\n" + Printable(last.body);
        }
        Report(run, step, failures, actual);
        return false;
    }
    if (step.kind == "udp-listen") {
        const uint16_t port = static_cast<uint16_t>(std::stoi(run.Subst(step.words[1])));
        if (step.words[0] == "127.0.0.1" && port == run.udpPort && run.udpPortHolder)
            run.listeners[step.words[0]] = std::move(run.udpPortHolder);  // the holder is that client's socket
        else
            run.listeners[step.words[0]].reset(new UDPListener(step.words[0], port));
        return true;
    }
    if (step.kind == "udp-expect") {
        auto found = run.listeners.find(step.words[0]);
        if (found == run.listeners.end()) throw std::runtime_error("no udp-listen for " + step.words[0]);
        std::size_t want = 1;
        for (const std::string& line : step.lines)
            if (line.compare(0, 6, "count ") == 0) want = std::stoul(line.substr(6));
        std::vector<std::string> got;
        std::string datagram;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        // Stops waiting once the wanted number is there, 1 unless a "count" line says otherwise,
        // then keeps reading until half a second passes in silence. That second loop catches
        // surplus datagrams, so a relay that sends three where two are wanted fails the count.
        while (got.size() < want && std::chrono::steady_clock::now() < until)
            if (found->second->Receive(200, datagram)) got.push_back(datagram);
        while (found->second->Receive(500, datagram)) got.push_back(datagram);
        // Kept for the "udp" check of "held-expect", which compares what came over a connection
        // with the first of these.
        run.datagrams[step.words[0]] = got;
        std::vector<std::string> failures;
        for (const std::string& line : step.lines) {
            if (line.empty() || line[0] == '#') continue;
            bool ok = true;
            if (line.compare(0, 6, "count ") == 0) {
                ok = got.size() == want;
            } else if (line.compare(0, 7, "prefix ") == 0) {
                const std::string prefix = run.Subst(line.substr(7));
                for (const std::string& one : got) ok = ok && one.compare(0, prefix.size(), prefix) == 0;
            } else if (line.compare(0, 7, "hex-at ") == 0) {
                std::istringstream in(line.substr(7));
                std::size_t offset = 0;
                std::string hex;
                in >> offset >> hex;
                std::string bytes;
                // Two digits make one byte, so "0aff" gives 0x0A and 0xFF; the condition i + 1 <
                // size leaves out a single digit at the end.
                for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                for (const std::string& one : got) ok = ok && one.compare(offset, bytes.size(), bytes) == 0;
            } else if (line == "same") {
                for (const std::string& one : got) ok = ok && one == got.front();
            } else {
                failures.push_back("unknown check: " + line);
            }
            if (!ok) failures.push_back("does not hold: " + line);
        }
        if (failures.empty()) return true;
        std::ostringstream actual;
        actual << got.size() << " datagram(s)\n";
        for (const std::string& one : got) {
            for (const unsigned char ch : one) actual << std::hex << std::setw(2) << std::setfill('0') << int(ch);
            actual << std::dec << "\n";
        }
        Report(run, step, failures, actual.str());
        return false;
    }
    if (step.kind == "hold") {
        RelayUnderTest& relay = run.Relay(step.words[2]);
        const bool tls = step.words.size() > 3;
        // With just "tls" the certificate path stays empty. A fifth word chooses one: "relay-cert"
        // for the relay's own pair, otherwise a computer ID, for which a certificate is made now
        // and used with the shared client key.
        std::string certificate;
        std::string key = run.pki + "/client.key.pem";
        if (step.words.size() == 5 && step.words[4] == "relay-cert") {
            certificate = run.pki + "/relay.cert.pem";
            key = run.pki + "/relay.key.pem";
        } else if (step.words.size() == 5) {
            certificate = relay.Root() + "/computer-" + step.words[4] + ".cert.pem";
            MakeComputerCertificate(run.pki, relay.Storage() + "/actionsite.afxm", std::stoull(step.words[4]),
                                    certificate);
        }
        run.lastRequest = MessageText(run, step.lines, "Host: 127.0.0.1:" + std::to_string(relay.Port()) + "\r\n");
        std::unique_ptr<HeldConnection> connection(new HeldConnection(step.words[1], relay.Port(), tls, certificate, key));
        connection->Send(run.lastRequest);
        run.lastResponse = connection->ReadResponse(30000);
        // Stored only after the answer was read. A connection already held under this name is
        // closed by the assignment, so names may be used again.
        run.connections[step.words[0]] = std::move(connection);
        return true;
    }
    if (step.kind == "held-expect") {
        auto found = run.connections.find(step.words[0]);
        if (found == run.connections.end()) throw std::runtime_error("no held connection " + step.words[0]);
        // The checks of the block work on the bytes of the latest "read" or "read-message" line,
        // so the order of lines matters: a check placed ahead of the first read sees nothing.
        std::string bytes;
        std::vector<std::string> failures;
        for (const std::string& line : step.lines) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            std::string check;
            in >> check;
            bool ok = true;
            if (check == "read") {
                std::size_t count = 0;
                in >> count;
                bytes = found->second->Read(count, 30000);
                ok = bytes.size() == count;
            } else if (check == "read-message") {
                // A persistent relay message: index and length (little-endian, 32 bits each), then the body.
                bytes = found->second->Read(8, 30000);
                ok = bytes.size() == 8;
                if (ok) {
                    uint32_t length = 0;
                    // Built from the highest byte down: bytes 4 to 7 of 2C 01 00 00 give 0, 0, 1
                    // and then 1 * 256 + 44 = 300. The cast keeps a byte above 127 from turning
                    // negative and setting the upper bits.
                    for (int i = 7; i >= 4; --i) length = length << 8 | static_cast<unsigned char>(bytes[i]);
                    const std::string body = found->second->Read(length, 30000);
                    ok = body.size() == length;
                    bytes += body;
                }
            } else if (check == "inflated-body-has") {
                const std::string text = run.Subst(RestAfter(line, 1));
                // Skips the 8 bytes of index and length that "read-message" left in front, as the
                // zlib stream begins after them.
                ok = bytes.size() > 8 && Inflated(bytes.substr(8)).find(text) != std::string::npos;
            } else if (check == "closed") {
                ok = found->second->WaitClosed(30000);
            } else if (check == "hex" || check == "hex-at" || check == "has-hex") {
                std::size_t offset = 0;
                if (check == "hex-at") in >> offset;
                std::string hex;
                in >> hex;
                std::string want;
                for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                    want += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                if (check == "hex")
                    ok = bytes == want;
                else if (check == "has-hex")
                    ok = bytes.find(want) != std::string::npos;
                else
                    ok = offset <= bytes.size() && bytes.compare(offset, want.size(), want) == 0;
            } else if (check == "prefix") {
                const std::string prefix = run.Subst(RestAfter(line, 1));
                ok = bytes.compare(0, prefix.size(), prefix) == 0;
            } else if (check == "udp") {
                std::string address;
                std::size_t offset = 0;
                in >> address >> offset;
                // An address with no "udp-expect" before it gets a new, empty list here, and the
                // check then fails on the test for emptiness below.
                const std::vector<std::string>& got = run.datagrams[address];
                ok = !got.empty() && offset <= bytes.size() && bytes.substr(offset) == got.front();
            } else {
                failures.push_back("unknown check: " + line);
            }
            if (!ok) failures.push_back("does not hold: " + line);
        }
        if (failures.empty()) return true;
        std::ostringstream actual;
        actual << bytes.size() << " byte(s)\n";
        for (const unsigned char ch : bytes) actual << std::hex << std::setw(2) << std::setfill('0') << int(ch);
        Report(run, step, failures, actual.str());
        return false;
    }
    if (step.kind == "link-saw") {
        if (!run.link) throw std::runtime_error("no link in this case");
        std::vector<std::string> failures;
        // The two kinds are checked differently on purpose: "plain" asks for an exact number,
        // usually to show there was none, while "tls-min" is a lower bound, as a relay may open as
        // many connections as it likes.
        const int tls = run.link->TLSConnections();
        const int plain = run.link->PlainConnections();
        for (const std::string& line : step.lines) {
            if (line.empty() || line[0] == '#') continue;
            if (line.compare(0, 6, "plain ") == 0) {
                if (std::to_string(plain) != line.substr(6)) failures.push_back("does not hold: " + line);
            } else if (line.compare(0, 8, "tls-min ") == 0) {
                if (tls < std::stoi(line.substr(8))) failures.push_back("does not hold: " + line);
            } else {
                failures.push_back("unknown check: " + line);
            }
        }
        if (failures.empty()) return true;
        Report(run, step, failures,
               std::to_string(tls) + " TLS connection(s), " + std::to_string(plain) + " plain connection(s)");
        return false;
    }
    if (step.kind == "release") {
        // Dropping the entry destroys the connection. A name that is not held is passed over
        // without a failure.
        run.connections.erase(step.words[0]);
        return true;
    }
    if (step.kind == "parent-uploads") {
        std::lock_guard<std::mutex> lock(run.answerMutex);
        run.takesUploads = true;
        return true;
    }
    if (step.kind == "stop") {
        // "exits": the cases that say so show a stop ending a wait of the relay's own (30 s and longer) at once.
        if (step.words.size() == 1) {
            // Without "exits" the result of the stop is not looked at, so the step holds however
            // the relay ended.
            run.Relay(step.words[0]).Stop();
            return true;
        }
        if (run.Relay(step.words[0]).Stop(30)) return true;
        Report(run, step, {"relay " + step.words[0] + " did not exit with status 0 within 30 s of SIGTERM"}, "");
        return false;
    }
    if (step.kind == "kill") {
        run.Relay(step.words[0]).Kill();
        return true;
    }
    if (step.kind == "start") {
        RelayUnderTest& relay = run.Relay(step.words[0]);
        if (relay.Start()) return true;
        std::cout << "FAILED: " << run.c.file << ": " << relay.Failure() << "\n";
        return false;
    }
    if (step.kind == "signed-site" || step.kind == "site-archive" || step.kind == "write-archive" ||
        step.kind == "expect-bytes" || step.kind == "remove")
        return RunSiteStep(run, step);
    if (step.kind == "write") {
        std::string text;
        // Nothing is put between the lines, so line ends the file needs must be part of the lines'
        // own text. This differs from a message body, which gets CR LF after each line.
        for (const std::string& line : step.lines) text += run.Subst(line);
        std::string relative;
        for (std::size_t i = 1; i < step.words.size(); ++i) relative += (i > 1 ? " " : "") + step.words[i];
        const std::string path = run.Relay(step.words[0]).Storage() + "/" + run.Subst(relative);
        WriteFile(path, text);
        return true;
    }
    if (step.kind == "write-mode") {
        // Written beside the target, given the mode, then renamed: a reader never sees it half-written.
        std::string text;
        for (const std::string& line : step.lines) text += run.Subst(line);
        std::string relative;
        for (std::size_t i = 2; i < step.words.size(); ++i) relative += (i > 2 ? " " : "") + step.words[i];
        const std::string path = run.Relay(step.words[0]).Storage() + "/" + run.Subst(relative);
        const std::string temporary = path + ".e2e-partial";
        WriteFile(temporary, text);
        // The mode is read as octal, so "600" means owner read and write. It is set on the
        // temporary file, so the target never appears under its name with another mode.
        if (::chmod(temporary.c_str(), static_cast<mode_t>(std::stoul(step.words[1], nullptr, 8))) != 0 ||
            ::rename(temporary.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot place " + path);
        return true;
    }
    if (step.kind == "sql") {
        const std::string storage = run.Relay(step.words[0]).Storage() + "/";
        // As in a "rows" block, a "file" line holds for the statements after it. Each other line
        // is run on a connection of its own, so a transaction cannot be spread over several lines.
        std::string database;
        for (const std::string& line : step.lines) {
            if (line.empty() || line[0] == '#') continue;
            if (line.compare(0, 5, "file ") == 0) {
                database = storage + run.Subst(line.substr(5));
                continue;
            }
            std::string error;
            if (!Execute(database, run.Subst(line), error))
                throw std::runtime_error("sql on " + database + ": " + error + ": " + line);
        }
        return true;
    }
    if (step.kind == "rows" || step.kind == "eventually-rows") {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        std::vector<std::string> failures;
        std::string actual;
        // "rows" reads once; "eventually-rows" repeats until the block holds as a whole in a
        // single pass. The text read is cleared before each pass, so the report shows the last
        // state alone.
        for (;;) {
            actual.clear();
            failures = CheckRows(run, step, actual);
            if (failures.empty()) return true;
            if (step.kind == "rows" || std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (step.kind == "eventually-rows") failures.insert(failures.begin(), "never held within " + cEventLimit);
        Report(run, step, failures, actual);
        return false;
    }
    if (step.kind == "eventually" && step.words[0] == "parent" && step.words[1] == "requests-within")
        return EventuallyParentRequestsWithin(run, step);
    if (step.kind == "eventually" && step.words[0] == "parent" && step.words[1] == "requests") {
        // "<N> <METHOD> <path>": at least N such requests (cEventSeconds at most).
        if (step.words.size() != 5) throw std::runtime_error("eventually parent requests <N> <METHOD> <path>");
        const std::size_t want = std::stoul(step.words[2]);
        const std::vector<std::string> which(step.words.begin() + 3, step.words.end());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        std::size_t seen = 0;
        while (std::chrono::steady_clock::now() < until) {
            seen = RequestsOfStep(run, which).size();
            if (seen >= want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Report(run, step, {"never held within " + cEventLimit + ": saw " + std::to_string(seen)}, "");
        return false;
    }
    if (step.kind == "eventually" && (step.words[0] == "parent" || step.words[0] == "source") &&
        step.words[1] == "saw") {
        // "<METHOD> <path>": such a request; "/<path> [<header> <value>]": a request for the path (query aside),
        // with that header's value when given; any other text: a request whose line or body holds it.
        const bool ofSource = step.words[0] == "source";
        if (ofSource && !run.source) throw std::runtime_error("no tls-source in this case");
        stubparent::StubParent& stub = ofSource ? *run.source : *run.parent;
        const std::vector<std::string> which(step.words.begin() + 2, step.words.end());
        // Two words of which the first is all capitals A to Z are taken for a method and a path,
        // so "GET /x" is a request and not a text to look for. A text to search for must therefore
        // not have this shape.
        const bool byMethod = which.size() == 2 && !which[0].empty() &&
                              std::all_of(which[0].begin(), which[0].end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        const bool byPath = !byMethod && !which.empty() && !which[0].empty() && which[0][0] == '/';
        const std::string path = byPath ? run.Subst(which[0]) : "";
        // For "/x X-A v" the path is /x, the name X-A and the value v. With the name but no value
        // given, the header must be present and empty; the value is one word, and further words
        // are ignored.
        const std::string name = byPath && which.size() > 1 ? which[1] : "";
        const std::string value = byPath && which.size() > 2 ? run.Subst(which[2]) : "";
        const std::string text = run.Subst(JoinFrom(step.words, 2));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        // The list is read anew on each pass, and requests from before this step count, so the
        // step can hold at once.
        while (std::chrono::steady_clock::now() < until) {
            if (byMethod) {
                if (!RequestsOfStep(run, which, ofSource).empty()) return true;
            } else {
                for (const Message& request : stub.Requests()) {
                    if (byPath) {
                        const std::string target = request.Target();
                        if (target.substr(0, target.find('?')) == path &&
                            (name.empty() || (request.HasField(name) && request.Field(name) == value)))
                            return true;
                    } else if (request.startLine.find(text) != std::string::npos ||
                               request.body.find(text) != std::string::npos) {
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string actual;
        for (const Message& one : stub.Requests()) actual += one.startLine + "\n" + Printable(one.body) + "\n";
        if (ofSource) actual += std::to_string(run.source->TLSConnections()) + " TLS connection(s) begun\n";
        Report(run, step, {"never seen within " + cEventLimit + ": " + text},
               actual.empty() ? "(the " + step.words[0] + " saw nothing)" : actual);
        return false;
    }
    if (step.kind == "eventually" && step.words[0] == "parent") {
        const std::string text = run.Subst(step.words.size() > 2 ? step.words[2] : "");
        // A relay's upload worker waits 100 times a listing's duration (up to 100 s) after each listing, also after
        // the one that finds the file: on a loaded machine two slow listings per relay hold the upload back.
        const long limit = 210L * static_cast<long>(run.relays.size());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
        std::string held;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(run.answerMutex);
                held = run.held;
            }
            if (held == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Report(run, step,
               {"never held within " + std::to_string(limit) + " s: the parent holds " + std::to_string(held.size()) +
                " bytes"},
               Printable(held));
        return false;
    }
    if (step.kind == "eventually" && step.words.size() > 4 && step.words[1] == "tls") {
        // The query over TLS from 127.0.0.1, presenting a certificate for the computer ID.
        RelayUnderTest& relay = run.Relay(step.words[0]);
        const std::string certificate = relay.Root() + "/computer-" + step.words[2] + ".cert.pem";
        MakeComputerCertificate(run.pki, relay.Storage() + "/actionsite.afxm", std::stoull(step.words[2]),
                                certificate);
        const std::string& what = step.words[3];
        const std::string text = run.Subst(step.words[4]);
        // A word that starts with a slash is a path of its own; anything else is the query of the
        // relay's ClientRegister address. The form without TLS further down uses the same rule.
        const std::string target =
            what[0] == '/' ? run.Subst(what) : "/cgi-bin/qvtrennavar/ClientRegister.exe?" + run.Subst(what);
        run.lastRequest = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        Message answer;
        std::string failure;
        while (std::chrono::steady_clock::now() < until) {
            // A new connection for each try, because the relay may refuse or drop one until it is
            // ready for this certificate. An exception is a reason to try again, and its text is
            // what the report shows if the time runs out.
            try {
                HeldConnection connection("127.0.0.1", relay.Port(), true, certificate, run.pki + "/client.key.pem");
                connection.Send(run.lastRequest);
                answer = connection.ReadResponse(30000);
                if (answer.body.find(text) != std::string::npos) return true;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        Report(run, step,
               {"never held within " + cEventLimit + ": eventually " + step.words[0] + " tls " + what + " " + text},
               failure.empty() ? MessageView(answer) : failure);
        return false;
    }
    if (step.kind == "eventually") {
        RelayUnderTest& relay = run.Relay(step.words[0]);
        const std::string& what = step.words[1];
        // The text is the rest of the line: a body must hold all of it, not only its first word.
        std::string rest;
        for (std::size_t i = 2; i < step.words.size(); ++i) rest += (i > 2 ? " " : "") + step.words[i];
        const std::string text = run.Subst(rest);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(cEventSeconds);
        Message answer;
        while (std::chrono::steady_clock::now() < until) {
            // Three things can be waited for: a registration row by computer ID, a text in a file
            // below the storage, or else a text in the answer to a GET that is sent again on each
            // pass.
            if (what == "database") {
                if (DatabaseHas(relay.Database(), text)) return true;
            } else if (what == "file-has") {
                std::string text;
                for (std::size_t i = 3; i < step.words.size(); ++i) text += (i > 3 ? " " : "") + step.words[i];
                // Opened again on each pass, as the relay may replace the file; one that does not
                // exist yet reads as empty and is simply tried again.
                std::ifstream in(relay.Storage() + "/" + run.Subst(step.words[2]), std::ios::binary);
                std::ostringstream held;
                held << in.rdbuf();
                // Runs of blanks count as one: settings files pad their names.
                std::string squeezed;
                // "Name   =  1" becomes "Name = 1", so the case writes its text with single
                // blanks. Tabs and line ends are left as they are.
                for (const char c : held.str())
                    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
                if (squeezed.find(run.Subst(text)) != std::string::npos) return true;
            } else {
                const std::string target =
                    what[0] == '/' ? run.Subst(what) : "/cgi-bin/qvtrennavar/ClientRegister.exe?" + run.Subst(what);
                run.lastRequest = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                answer = stubparent::SendFrom("127.0.0.1", relay.Port(), run.lastRequest);
                if (answer.body.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        Report(run, step,
               {"never held within " + cEventLimit + ": eventually " + step.words[0] + " " + what + " " + text},
               what == "database" ? "(no row in " + relay.Database() + ")" : MessageView(answer));
        return false;
    }
    // Reached for a kind that none of the tests above took, so a step added to the case reader
    // also needs a branch in this function.
    throw std::runtime_error("unknown step " + step.kind);
}

}  // namespace

int main(int argc, char** argv)
{
    // Reads the case and prints its size without starting anything, so a case file can be checked
    // for mistakes on its own. Exit status 1 means it could not be read.
    if (argc == 3 && std::string(argv[1]) == "--parse") {
        try {
            const Case kase = ReadCase(argv[2]);
            std::cout << kase.file << ": " << kase.relays << " relay(s), " << kase.steps.size() << " steps\n";
            return 0;
        } catch (const std::exception& error) {
            std::cout << error.what() << "\n";
            return 1;
        }
    }
    // Status 2 marks a wrong call, apart from 1 for a case that failed.
    if (argc != 2) {
        std::cerr << "usage: kiv_e2e_runner [--parse] CASE-FILE\n";
        return 2;
    }
    // A relay killed mid-exchange leaves the stubs writing to closed sockets (TLS writes carry no MSG_NOSIGNAL):
    // that is a failed write, not the end of the runner.
    std::signal(SIGPIPE, SIG_IGN);
    const char* binary = std::getenv("KIV_BINARY_DIR");
    const char* source = std::getenv("KIV_SOURCE_DIR");
    // An environment value that is set and not empty takes precedence over the folder fixed at
    // build time.
    const std::string binaryDir = binary && *binary ? binary : KIV_BINARY_DIR;
    const std::string sourceDir = source && *source ? source : KIV_SOURCE_DIR;
    try {
        const Case kase = ReadCase(argv[1]);
        // Declared after the case it refers to, and inside the try block: on a return or an
        // exception it is destroyed in here, which stops the relays and stubs before the process
        // ends.
        Run run(kase);
        run.pki = sourceDir + "/tools/pki/dev";
        const std::vector<std::string> names = kase.relays == 2 ? std::vector<std::string>{"A", "B"}
                                                                : std::vector<std::string>{"A"};
        // The relays are only prepared here, not started. Their folders and ports are needed by
        // what follows, while the settings below must be written before Start.
        for (const std::string& name : names) run.relays[name].reset(new RelayUnderTest(name, binaryDir, sourceDir));
        // Credentials as a deployment issues them: its files lie in relay A's root, removed with it.
        const std::string deployment = run.Relay("A").Root() + "/deployment";
        std::string parentCertificate = run.pki + "/relay.cert.pem";
        if (!kase.deploymentCredentials.empty()) {
            ::mkdir(deployment.c_str(), 0755);
            MakeDeploymentOwner(sourceDir, run.pki, deployment + "/owner.cert.pem");
            parentCertificate = deployment + "/root-server.cert.pem";
            MakeDeploymentRelayCertificate(run.pki, deployment + "/owner.cert.pem", 0, "", parentCertificate);
            for (const std::string& relay : kase.deploymentCredentials) {
                // A relay's certificate is made for its computer ID, so the case has to give that
                // relay one. Relay B gets the link's address in its certificate too, since it is
                // reached there; the parent's certificate is made with ID 0.
                const auto id = std::find_if(kase.computerIDs.begin(), kase.computerIDs.end(),
                                             [&](const std::pair<std::string, std::string>& e) { return e.first == relay; });
                if (id == kase.computerIDs.end())
                    throw std::runtime_error("deployment credentials of relay " + relay + " need its computerid");
                MakeDeploymentRelayCertificate(run.pki, deployment + "/owner.cert.pem", std::stoull(id->second),
                                               relay == "B" ? kase.linkFrom : "",
                                               deployment + "/" + relay + ".cert.pem");
            }
        }
        run.parent.reset(new stubparent::StubParent(
            [&run](const Message& request) {
                // Runs on the stub's threads, possibly several at once, and holds the mutex except
                // while waiting. Answers are copied out on return, so a step may replace them
                // right afterwards.
                std::unique_lock<std::mutex> lock(run.answerMutex);
                const std::pair<std::string, std::string> which{request.Method(), PathOf(request)};
                const auto released = [&] { return run.ending || run.heldRequests.count(which) == 0; };
                const auto until = run.heldUntil.find(which);
                // With a limit of 2, the first request raises the count to 1 and waits; the second
                // raises it to 2, removes the hold and wakes the first, and both go on to their
                // answers. Later requests find no hold and pass straight through.
                if (until == run.heldUntil.end()) {
                    run.heldReleased.wait(lock, released);
                } else if (++run.heldWaiting[which] >= until->second) {
                    run.heldRequests.erase(which);
                    run.heldUntil.erase(until);
                    run.heldReleased.notify_all();
                } else {
                    const std::size_t wanted = until->second;  // the entry may go while this one waits
                    // Unlike a plain hold, this wait has a limit, 30 s: a relay that sends its
                    // requests one after another would otherwise never reach the number. The 500
                    // below then names what was missing.
                    const bool let = run.heldReleased.wait_for(lock, std::chrono::seconds(30), released);
                    --run.heldWaiting[which];
                    if (!let)
                        return stubparent::Response(500, "Held Too Long",
                                                    "fewer than " + std::to_string(wanted) +
                                                        " such requests ever waited at once");
                }
                // Looked up after the wait, so an answer set while the request was held is the one
                // it gets. An answer for the method and path comes first, then the upload rule,
                // then the general answer.
                const auto specific = run.answersFor.find({request.Method(), PathOf(request)});
                if (specific != run.answersFor.end()) return specific->second;
                if (run.takesUploads) return UploadAnswer(run, request);
                return run.answer;
            },
            kase.httpsTree ? parentCertificate : "", kase.httpsTree ? run.pki + "/relay.key.pem" : ""));
        if (!kase.tlsSource.empty()) {
            // Its files lie in relay A's root, removed with it; the relay trusts the certificate only when told.
            run.sourceCertificate = MakeSelfSignedCertificate(kase.tlsSource, run.Relay("A").Root());
            // The source always speaks TLS, with its own certificate or, when the case says so,
            // the PKI's relay certificate. Its handler locks the mutex itself in SourceAnswer.
            run.source.reset(new stubparent::StubParent(
                [&run](const Message&) { return SourceAnswer(run); },
                kase.tlsSourceRelayCertificate ? run.pki + "/relay.cert.pem" : run.sourceCertificate.certificateFile,
                kase.tlsSourceRelayCertificate ? run.pki + "/relay.key.pem" : run.sourceCertificate.keyFile,
                kase.tlsSource));
        }
        const std::string registration = "/cgi-bin/qvtrennavar/clientregister.exe";
        const std::string key = "_Trennavar Server_ClientRegister_ParentRelayURL";
        // A relay made by a recipe gets its parents from the recipe alone.
        const auto recipeOf = [&](const std::string& relay) {
            for (const auto& recipe : kase.recipes)
                if (recipe.first == relay) return recipe.second;
            return std::string();
        };
        // No parent: the setting stored empty (unset, it has a default).
        if (recipeOf("A").empty())
            run.Relay("A").SetClient(key, kase.noParent ? std::string() : run.parent->URL(registration, kase.httpsTree));
        else
            run.Relay("A").SetRecipe(recipeOf("A"), run.parent->URL("", false));
        if (!kase.linkFrom.empty()) {
            if (kase.relays != 2) throw std::runtime_error("a link needs two relays");
            run.link.reset(new RelayLink(kase.linkFrom, run.Relay("A").Port()));
            run.Relay("B").SetClient("_KIVRelay_HTTPServer_BindAddressList", "127.0.0.1;" + kase.linkFrom);
        }
        if (kase.relays == 2) {
            const std::string parentOfB = std::string(kase.httpsTree ? "https" : "http") + "://127.0.0.1:" +
                                          std::to_string(run.link ? run.link->Port() : run.Relay("A").Port());
            if (recipeOf("B").empty())
                run.Relay("B").SetClient(key, parentOfB + registration);
            else
                run.Relay("B").SetRecipe(recipeOf("B"), parentOfB);
        }
        // One gate serves all settings that name it. It must exist before the next loop, which
        // replaces the placeholder; otherwise the relay would be given the bare text %GATE_PORT%.
        for (const auto& setting : kase.settings)
            if (setting.value.find("%GATE_PORT%") != std::string::npos && !run.gate)
                run.gate.reset(new ParentGate(run.parent->Port()));
        // Ports of the relays, stubs, link and gate are known by now, so placeholders can be
        // replaced. These come after the parent settings above and are handed to the same
        // SetClient.
        for (const auto& setting : kase.settings) run.Relay(setting.relay).SetClient(setting.key, run.Subst(setting.value));
        for (const auto& id : kase.computerIDs) run.Relay(id.first).SetComputerID(std::stoull(id.second));
        for (const auto& header : kase.mastheadHeaders) run.Relay(header.first).AddMastheadHeader(header.second);
        for (const auto& file : kase.files) run.Relay(file.relay).AddFile(file.path, Unescape(file.text));
        // Relay B's credentials, reached at the link's address, must name it.
        std::string linkCertificate;
        if (run.link) {
            linkCertificate = run.Relay("B").Root() + "/relay-" + kase.linkFrom + ".cert.pem";
            MakeRelayCertificate(run.pki, kase.linkFrom, linkCertificate);
        }
        // Copied by value because the text may be exchanged below for the path of a certificate
        // made in this run, while the case itself stays as read.
        for (auto copy : kase.copies) {
            // A case names the PKI's relay certificate in general terms; for relay B behind a link
            // it is swapped for the one made above. The comparison is with the text as written,
            // before placeholders are replaced.
            if (run.link && copy.relay == "B" && copy.text == "%PKI%/relay.cert.pem") copy.text = linkCertificate;
            if (copy.text == cDeploymentCertificate) copy.text = deployment + "/" + copy.relay + ".cert.pem";
            if (copy.text == cDeploymentOwner) copy.text = deployment + "/owner.cert.pem";
            std::ifstream in(run.Subst(copy.text), std::ios::binary);
            if (!in) throw std::runtime_error("cannot read " + run.Subst(copy.text));
            std::ostringstream text;
            text << in.rdbuf();
            run.Relay(copy.relay).AddRootFile(copy.path, text.str());
        }
        for (const auto& entry : kase.serverSettings)
            run.Relay(entry.relay).SetServer(entry.subkey, entry.name, run.Subst(entry.value));
        SetUpReportEncryption(run, kase);
        // Relay A starts before B, whose parent it is, and a failed start ends the case at once.
        // With notStarted the settings are prepared in the same way, and the case starts the
        // relays by its own "start" steps.
        for (const std::string& name : names)
            if (!kase.notStarted && !run.Relay(name).Start()) {
                std::cout << "FAILED: " << kase.file << ": " << run.Relay(name).Failure() << "\n";
                return 1;
            }
        for (const Step& step : kase.steps)
            if (!RunStep(run, step)) {
                // RunStep has already printed the reason; the end of each relay's log follows it,
                // while their folders still exist, since those go when the run is destroyed.
                for (const std::string& name : names) std::cout << run.Relay(name).LogTail(25) << "\n";
                return 1;
            }
        std::cout << "passed: " << kase.file << " (" << kase.title << ")\n";
        return 0;
    } catch (const std::exception& error) {
        // Reached for mistakes in a case and for set-up that failed. The run has been destroyed by
        // the time this prints, so no relay log can be shown here.
        std::cout << "FAILED: " << argv[1] << ": " << error.what() << "\n";
        return 1;
    }
}
