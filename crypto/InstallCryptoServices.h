#pragma once
// The services the layers below crypto/ reach through hooks, installed in one call: the CRC-32/BZIP2 of
// version fingerprints (core/ManyVersion) and file checksums (platform/FileItem), the ASN1Decode_Failed
// refusal of core/ReadASN1, the random bits of the retry timer (platform/RetryTimer) and of multipart
// boundaries (formats/MultipartBoundary), and the hash-algorithm names of "micalg" parameters
// (formats/HashAlgorithmNameLookup).
//
// The relay calls it right after InitializeOpenSSL, before anything that uses those services starts.
// Calling it again installs the same services again and changes nothing else.

// OpenSSLNotInitialized when OpenSSL has not been started; nothing is installed then.
void InstallCryptoServices();
