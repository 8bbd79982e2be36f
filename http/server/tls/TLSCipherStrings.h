#pragma once

// The built-in OpenSSL cipher strings of the server's TLS contexts. The default leaves out RSA key exchange
// and SHA-1 message authentication; the broader one allows both. The process-wide cipher list of
// http/config (TLSCipherList) starts from the default and names both strings among its constants.

namespace TLSCipherStrings {

inline constexpr char cDefaultCiphers[] = "HIGH:!ADH:!AECDH:!kDH:!kECDH:!kRSA:!PSK:!SRP:!SHA1";
inline constexpr char cBroaderCiphers[] = "HIGH:!ADH:!AECDH:!kDH:!kECDH:!PSK:!SRP";

}  // namespace TLSCipherStrings
