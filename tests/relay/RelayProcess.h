#pragma once
// The real relay program under a temporary root: its settings, the development PKI's files, the process with
// its environment, its log, curl against it, and what the running process holds as /proc shows it (CPU, memory,
// descriptors, sockets). Waits poll with generous limits; nothing here measures time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StubProcess.h"
#include "support/LoopbackSockets.h"

namespace relaytest {

// The relay's clients are sockets from loopback addresses of their own (tests/support).
using testpeer::ConnectFrom;
using testpeer::Handshake;
using testpeer::Loopback;
using testpeer::PostHoldingTheLastByte;
using testpeer::ReadStatus;
using testpeer::SendAll;

// Far above what any quiet run needs: these bound a failing run, they are not the verdict.
constexpr int cPatienceSeconds = 60;
constexpr std::chrono::seconds cPatience(cPatienceSeconds);
// The roads that take bodies wait on hundreds of request threads at once or on results of megabytes: twice that.
constexpr std::chrono::seconds cBodyPatience(2 * cPatienceSeconds);
// Seconds a head may take ("KIVRelay_HTTPServer_ReadTimeOut"), and the start of a body's allowance: beyond any
// wait here, so that only the handling under test closes a connection or cuts a body (the default, a minute, is
// within the patience above).
constexpr const char* cLongReadTimeOut = "3600";

// A fresh KIV_ROOT with the relay's and the client's folders, a web root, a settings file and the deployment
// masthead ("actionsite.afxm" in the relay's folder).
// A loopback port held for one root: bound (with SO_REUSEADDR, never listening) until the root goes, so no other
// process's ephemeral bind or connect takes it between the choice and the relay's own bind, which the held socket
// does not hinder.
class ReservedPort {
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    uint16_t Port() const { return port; }

private:
    int descriptor = -1;
    uint16_t port = 0;
};

class RelayRoot {
public:
    RelayRoot();

    std::string Path() const { return dir.Path(); }
    std::string RelayDir() const { return dir / "var/opt/KIVRelay"; }
    std::string ClientDir() const { return dir / "var/opt/KIVClient"; }
    std::string WebRoot() const { return RelayDir() + "/wwwrootkiv"; }
    std::string LogFile() const { return dir / "var/log/KIVRelay.log"; }
    uint16_t Port() const { return port.Port(); }

    // Client settings of the relay file ("_{name}" keys), written whole with the storage paths.
    void Set(const std::string& name, const std::string& value) { settings[name] = value; }
    void Unset(const std::string& name) { settings.erase(name); }
    void WithoutStoragePath() { storagePath = false; }
    // The relay's TLS certificate (with its chain) and key from the development PKI; the root starts so.
    void UseDevelopmentTLSCertificate();
    // No certificate files: the server makes its own credentials (a 4096-bit key, which takes seconds).
    void UseGeneratedTLSCredentials();
    // The relay's own client certificate, its CA certificate and key, as a key exchange leaves them.
    void InstallClientCredentials();
    void WriteSettings() const;
    void WriteMasthead(const std::string& text) const;
    void WriteWebFile(const std::string& name, const std::string& content) const;

private:
    stub::TempDir dir;
    std::map<std::string, std::string> settings;
    bool storagePath = true;
    ReservedPort port;
};

struct Launch {
    std::map<std::string, std::string> environment;  // over the defaults; an empty value unsets
    mode_t umask = 022;
    // The soft descriptor limit the program starts with (0: the test's own).
    uint64_t descriptorLimit = 0;
};

class RelayProcess {
public:
    RelayProcess(const RelayRoot& root, const Launch& launch = Launch());
    // Kills the program when it is still running.
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    pid_t Pid() const { return pid; }
    std::string Stderr() const { return stub::ReadFile(stderrFile); }
    void Signal(int signal) const;
    // The exit status as stub::WaitExit gives it.
    int WaitExit(int limitSeconds = 60);

private:
    pid_t pid = -1;
    std::string stderrFile;
};

// The relay the crowd tests run against: it serves "a.txt" ("answered\n") from its web root and gives heads
// cLongReadTimeOut. A test adds to or changes the root's settings and files, then Start writes the settings,
// starts the program and waits for its listener.
class ServingRelay {
public:
    ServingRelay();

    // False when nothing came to listen (Stderr says why).
    bool Start(const Launch& launch = Launch());
    std::string Stderr() const { return process ? process->Stderr() : std::string(); }
    pid_t Pid() const { return process ? process->Pid() : -1; }
    uint16_t Port() const { return root.Port(); }

    RelayRoot root;

private:
    std::unique_ptr<RelayProcess> process;  // after root: stopped before its root goes
};

// The build directory the test programs and the relay program are in.
std::string BinaryDir();
// A deployment masthead signed with the development PKI (tools/pki/make-dev-masthead.sh), made once.
std::string DevelopmentMasthead();
// One with further header lines in its signed part, made anew.
std::string DevelopmentMasthead(const std::string& extraHeaders);
// The development PKI file (tools/pki/dev).
std::string PKIFile(const std::string& name);
// The lines of the log without their time and thread prefix.
std::vector<std::string> LogMessages(const RelayRoot& root);
bool LogHas(const RelayRoot& root, const std::string& message);
// Polls the log for the message.
bool WaitForLogLine(const RelayRoot& root, const std::string& message, int limitSeconds = 60);
// Polls until something accepts TCP connections on 127.0.0.1 at the port.
bool WaitForListener(uint16_t port, int limitSeconds = 60);

struct CurlResult {
    int exitCode = -1;
    std::string headers;  // the response head, as curl dumped it
    std::string body;
};
// curl with the arguments (-s and the dump options added), run to its end; its files go in the root.
CurlResult Curl(const RelayRoot& root, const std::vector<std::string>& arguments);

// The SHA-1 digest of the bytes in lower-case hex, as uploads name their files.
std::string SHA1Hex(const std::string& bytes);

// What a running process holds, read from outside (/proc).
// Its CPU time so far (every thread's, user and system), in clock ticks.
uint64_t CPUTicks(pid_t pid);
// A number of /proc/<pid>/status: "VmRSS" and "VmHWM" (KiB), "Threads"; 0 when the field is not there.
long StatusNumber(pid_t pid, const std::string& field);
// Its open descriptors.
std::size_t DescriptorCount(pid_t pid);

// A line of the kernel's TCP tables (/proc/net/tcp, /proc/net/tcp6).
struct TCPSocketRow {
    bool ipv6 = false;
    // Host order; of an IPv6 address its last 32 bits: the IPv4 address an IPv4 client's mapped one holds (the
    // relay's listener takes IPv4 clients on an IPv6 socket too).
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
    unsigned state = 0;  // 0x01 established, 0x0A listening
    std::size_t receiveQueue = 0;  // of a listener: connections the kernel completed that it has not accepted
    unsigned long inode = 0;
};
constexpr unsigned cTCPEstablished = 0x01;
constexpr unsigned cTCPListening = 0x0A;
// The rows of the process's own sockets (matched by inode with its descriptors). The tables are not read at one
// instant: while other sockets come and go a line may come twice or be missed. So each is read twice, and a
// socket may stand in more than one row.
std::vector<TCPSocketRow> TCPSocketsOf(pid_t pid);
// The connections the process holds on its own port (its sockets there that are not listening, each once): what
// it has accepted, unlike its descriptor count, which its files and databases move too.
std::size_t ConnectionsOnPort(pid_t pid, uint16_t port);

}  // namespace relaytest
