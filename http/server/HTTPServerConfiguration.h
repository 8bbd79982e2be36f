#pragma once

// HTTPServerConfiguration: every setting of the HTTP server as one plain value. Built once by the relay's
// run function (construction, SetDefaults, the settings loader of http/config), then passed by const
// reference to the server, its connections and its writing pool.
//
// The TLS credentials used when the certificate file is missing come with the server's TLS support
// (http/config and the server TLS side); this value holds only the file locations until then.

#include <cstdint>
#include <string>

#include "core/NullOr.h"
#include "platform/FileLocation.h"
#include "text/CopiedUString.h"
#include "text/time/TimeInterval.h"

class ChildRelayAddresses;

class HTTPServerConfiguration {
public:
    // Texts and locations empty, no access-log directory; numbers and switches only mean something after
    // SetDefaults.
    HTTPServerConfiguration() = default;

    // Every field its default, except ContentTypeFilePath, which keeps what it holds.
    void SetDefaults();

    bool IsEnabled = false;
    uint32_t PortNumber = 0;
    uint32_t MaxConnections = 0;
    // Most connections one client address may hold at once (0: no cap); generous, since many clients may
    // share an address behind a NAT.
    uint32_t MaxConnectionsPerAddress = 0;
    CopiedUString<UTF8> HostName;
    CopiedUString<UTF8> BindAddressList;
    FileLocation LogFilePath;
    uint32_t LogFileSizeLimit = 0;
    uint32_t LogFileRotationLimit = 0;
    uint32_t MaxRequestLineLength = 0;
    TimeInterval ReadTimeOut;
    TimeInterval WriteTimeOut;
    // The slowest a request body may come: after a grace of ReadTimeOut, each window (ReadTimeOut, at most 10 s)
    // must bring this many bytes a second, whatever came before (BodyCollector for a body the loop reads, the
    // plug-in channel for one its thread reads; 0: no minimum).
    uint32_t MinBodyBytesPerSecond = 0;
    // The share, in whole percent, of one plug-in's request threads that one client address may hold at once
    // while the plug-in is contended (never fewer than PlugInThreadShare::cMinThreadsPerAddress); past it that
    // address is answered 503 while another address waits or the plug-in's reserve of free threads is reached.
    // A child relay's address is held to no share. 0 or 100: no share, only the plug-in's thread limit.
    uint32_t MaxThreadSharePerAddress = 0;
    FileLocation ServerRootPath;
    uint32_t ThrottleKBPS = 0;
    bool UseSSLFlag = false;
    bool RequireTLS12 = false;
    bool AllowSSLMixedMode = false;
    std::string CipherList;  // local 8-bit text, handed to the TLS library as it is
    FileLocation SSLCertificateFilePath;
    FileLocation SSLPrivateKeyFilePath;
    bool DynamicThrottleEnabled = false;
    uint32_t DynamicThrottleMaxKBPS = 0;
    uint32_t DynamicThrottleMinKBPS = 0;
    double DynamicThrottlePercentage = 0.0;
    NullOr<FileLocation> HttpLogDirectoryPath;
    uint32_t HttpLogExpirationDays = 0;
    bool UseKeepAlive = false;
    bool ServeStaticFiles = false;
    uint32_t MaxFileTransfers = 0;
    bool AddSecurityHeaders = false;
    FileLocation ContentTypeFilePath;
    bool RequestClientCertificate = false;
    // Not a setting: whether the server's TLS contexts keep each session's traffic secrets, which a held
    // connection needs to go on in the user-space record layer; the program sets it when it may hold TLS
    // connections. Off, a new connection costs no key logging and a held one stays on libssl.
    bool CaptureTLSTrafficSecrets = false;
    // Not a setting: which client addresses are child relays', held to no one client's share of a plug-in's
    // threads (the program sets it to its registration list, which outlives the server); null: none.
    ChildRelayAddresses* ChildRelays = nullptr;

    static const char* const cDefaultLogFilePath;
    static const char* const cDefaultHttpServerRootPath;
    static const char* const cDefaultSSLCertificateFilePath;
    static const char* const cDefaultSSLPrivateKeyFilePath;
    // The built-in TLS cipher string; the relay replaces it with the list in force.
    static const char* const cDefaultCipherList;
};
