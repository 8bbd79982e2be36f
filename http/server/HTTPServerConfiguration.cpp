/*
 * Holds the built-in paths and cipher string and copies them, with the numeric and switch
 * defaults, into a settings value. SetDefaults overwrites each field it assigns, so loaded
 * settings have to be applied after it or they are lost. TLS and dynamic throttling start switched
 * off.
 */
#include "http/server/HTTPServerConfiguration.h"

#include "platform/BuiltInLocation.h"
#include "text/UStringRef.h"

const char* const HTTPServerConfiguration::cDefaultLogFilePath = "/var/log/KIVRelay.log";
const char* const HTTPServerConfiguration::cDefaultHttpServerRootPath = "/var/opt/KIVRelay/wwwrootkiv";
const char* const HTTPServerConfiguration::cDefaultSSLCertificateFilePath = "/var/opt/KIVRelay/certfile.pem";
const char* const HTTPServerConfiguration::cDefaultSSLPrivateKeyFilePath = "/var/opt/KIVRelay/private.key";
// In OpenSSL's syntax an entry after ! is removed for good, so a later entry cannot bring it back;
// !kRSA takes out the suites with static RSA key exchange.
const char* const HTTPServerConfiguration::cDefaultCipherList =
    "HIGH:!ADH:!AECDH:!kDH:!kECDH:!kRSA:!PSK:!SRP:!SHA1";

namespace {

// The path must be non-null and zero-terminated: the scan stops at the zero byte, which stays
// outside the range from b to e.
FileLocation Default(const char* path)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(path);
    const unsigned char* e = b;
    while (*e) ++e;
    return BuiltInLocation(UStringRef<UTF8>(b, e));
}

}  // namespace

void HTTPServerConfiguration::SetDefaults()
{
    IsEnabled = true;
    PortNumber = 52311;
    MaxConnections = 2048;
    MaxConnectionsPerAddress = 256;
    HostName = CopiedUString<UTF8>();
    BindAddressList = CopiedUString<UTF8>();
    LogFilePath = Default(cDefaultLogFilePath);
    // 50 * 1024 * 1024.
    LogFileSizeLimit = 52428800;
    LogFileRotationLimit = 10;
    MaxRequestLineLength = 32768;
    ReadTimeOut = TimeInterval(60LL * 1000000);
    WriteTimeOut = TimeInterval(300LL * 1000000);
    MinBodyBytesPerSecond = 256;
    MaxThreadSharePerAddress = 25;
    ServerRootPath = Default(cDefaultHttpServerRootPath);
    ThrottleKBPS = 0;
    UseSSLFlag = false;
    RequireTLS12 = false;
    AllowSSLMixedMode = false;
    CipherList = cDefaultCipherList;
    SSLCertificateFilePath = Default(cDefaultSSLCertificateFilePath);
    SSLPrivateKeyFilePath = Default(cDefaultSSLPrivateKeyFilePath);
    DynamicThrottleEnabled = false;
    DynamicThrottleMaxKBPS = 0;
    DynamicThrottleMinKBPS = 0;
    DynamicThrottlePercentage = 0.0;
    HttpLogDirectoryPath = NullOr<FileLocation>();
    HttpLogExpirationDays = 0;
    UseKeepAlive = true;
    ServeStaticFiles = true;
    MaxFileTransfers = 0;
    AddSecurityHeaders = false;
    RequestClientCertificate = true;
}
