#pragma once

// Shared helpers of the download tests: text conversions, digests from hexadecimal, whole bodies read and
// written through strings.

#include <string>
#include <vector>

#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadRequestTarget.h"
#include "download/DownloadResponse.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

namespace downloadtest {

UStringRef<UTF8> Ref(const std::string& text);
std::string Str(const UStringRef<UTF8>& text);
inline std::string Str(const AutoUString<UTF8>& text) { return Str(text.Ref()); }

// A digest of the algorithm made of the byte repeated.
OpenSSLHashValue Digest(int32_t nid, unsigned char byte);
inline OpenSSLHashValue SHA1(unsigned char byte) { return Digest(kNID_sha1, byte); }
inline OpenSSLHashValue SHA256(unsigned char byte) { return Digest(kNID_sha256, byte); }

std::vector<DownloadRequestTarget> ReadRequest(const std::string& body);
std::vector<DownloadResponse> ReadResponse(const std::string& body);
std::string WriteRequest(const std::vector<DownloadRequestTarget>& targets);
std::string WriteResponse(const std::vector<DownloadResponse>& responses);

}  // namespace downloadtest
