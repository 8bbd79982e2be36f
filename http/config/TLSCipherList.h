#pragma once

// http/config: the HTTP server's configuration and content types, on top of the server core.
//   TLSCipherList.h                        the process-wide TLS cipher list and the built-in cipher strings
//   RelayHTTPServerConfigurationLoader.h   the server's settings (component KIVRelay, section HTTPServer)
//   RelayHTTPServerLogger.h                the relay's server logger ("critical", "debug", "audit-ssl")
//   ReadContentType.h                      the extension-to-content-type map and "ContentTypeHeaders.txt"
// The RFC 7919 groups (http/server/tls/DiffieHellmanParameters.h), GetAllTLSCiphers
// (http/server/tls/AllTLSCiphers.h) and the built-in cipher strings themselves live in the server core, which
// uses them and comes first in the library order.
//
// TLSCipherList: the cipher list in force for the relay's HTTPS server, an OpenSSL cipher string. It
// starts as the built-in default; the deployment masthead may replace it while the relay runs; the relay
// body copies it into the server configuration at start-up. Readers share a read-write lock; a set holds
// it only while it swaps the text.

#include <string>

#include "http/server/tls/AllTLSCiphers.h"
#include "http/server/tls/TLSCipherStrings.h"
#include "platform/ReaderWriterLock.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

class TLSCipherList {
public:
    // The default list; a failing lock initialisation throws PthreadError.
    TLSCipherList();
    TLSCipherList(const TLSCipherList&) = delete;
    TLSCipherList& operator=(const TLSCipherList&) = delete;

    // Stores the list unchanged (OpenSSL judges it when a context is built); an empty list restores the
    // default. The conversion to the local encoding happens before the lock is taken: when it throws, the
    // list in force is unchanged.
    void SetCipherList(UStringRef<UTF8> list);
    AutoUString<UTF8> GetCipherList() const;
    AutoUString<Local8Bit> GetLocalCipherList() const;

    static TLSCipherList gTLSCipherList;

    static const UStringRef<UTF8> cDefaultCipherList;
    static const UStringRef<Local8Bit> cDefaultCiphersRef;
    static constexpr const char* cDefaultCiphersCString = TLSCipherStrings::cDefaultCiphers;
    static constexpr const char* cBroaderCiphersCString = TLSCipherStrings::cBroaderCiphers;

private:
    std::string m_text;  // local 8-bit
    mutable ReaderWriterLock m_lock;
};
