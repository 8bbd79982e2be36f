#pragma once
// OpenSSLHashValue: a digest of at most 64 bytes with its algorithm (one of the six NIDs of
// crypto/HashAlgorithmNames.h, or 0 for none). A plain fixed-size value, cheap to copy and to use as a key.
// Every setter checks the algorithm.
//
// Binary record form (formats/DataSerialize.h): a SHA-1 digest as its length (u32) and bytes; any other as
// the marker 0xFFFFFFFF, the length, the bytes and the NID (i32).

#include "core/ByteSink.h"
#include "core/ConstData.h"
#include "core/DataReader.h"
#include "core/NullOr.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

#include <openssl/bio.h>

#include <cstdint>
#include <string>

// "Bad OpenSSLHashValue algorithm NID ({n})"
class OpenSSLBadHashValueAlgorithm : public ExceptionPL {
public:
    explicit OpenSSLBadHashValueAlgorithm(int32_t nid);
};

// "No algorithm specified in OpenSSLHashValue."
class OpenSSLNoAlgorithm : public ExceptionPL {
public:
    OpenSSLNoAlgorithm();
};

class OpenSSLHashValue {
public:
    static constexpr uint32_t kMaxSize = 64;

    OpenSSLHashValue() = default;
    explicit OpenSSLHashValue(int32_t nid);
    explicit OpenSSLHashValue(const UStringRef<UTF8>& name);
    OpenSSLHashValue(ConstData bytes, int32_t nid);
    OpenSSLHashValue(ConstData bytes, const UStringRef<UTF8>& name);

    // Bytes of length 0..64 become the value; longer input leaves it empty (size 0), without error.
    void SetData(ConstData bytes);
    void SetAlgorithm(int32_t nid);
    void SetAlgorithm(const UStringRef<UTF8>& name);

    // The NID when it is one of the six, else OpenSSLBadHashValueAlgorithm (0 included).
    static int32_t SanitizeAlgorithm(int32_t nid);
    static int32_t GetAlgorithmByName(const UStringRef<UTF8>& name);

    // The NID; OpenSSLNoAlgorithm when there is none.
    int32_t GetAlgorithm() const;
    // The canonical name; InvalidHashAlgorithmNID when there is no algorithm.
    CopiedUString<UTF8> GetAlgorithmName() const;

    // Two lower-case hexadecimal digits per byte.
    AutoUString<UTF8> AsHexUString() const;
    std::string AsHexString() const;

    ConstData Bytes() const { return ConstData(m_bytes, m_bytes + m_size); }
    uint32_t Size() const { return m_size; }
    bool HasData() const { return m_size != 0; }
    bool HasAlgorithm() const { return m_algorithm != 0; }
    int32_t AlgorithmOrZero() const { return m_algorithm; }

private:
    unsigned char m_bytes[kMaxSize] = {};
    uint32_t m_size = 0;
    int32_t m_algorithm = 0;
};

// False when either side is empty or has no algorithm; otherwise equal bytes and equal algorithms.
bool operator==(const OpenSSLHashValue& a, const OpenSSLHashValue& b);
bool operator!=(const OpenSSLHashValue& a, const OpenSSLHashValue& b);
// The bytes only, unsigned and lexicographic, a proper prefix first; the algorithm takes no part.
bool operator<(const OpenSSLHashValue& a, const OpenSSLHashValue& b);

void DataSerialize(ByteSink& out, const OpenSSLHashValue& value);
void DataSerialize(DataReader& in, OpenSSLHashValue& value);

// The finished digest of a digest filter BIO, as a value of the algorithm (checked).
OpenSSLHashValue MakeOpenSSLHashValue(BIO* digestBIO, int32_t nid);
OpenSSLHashValue MakeOpenSSLHashValue(BIO* digestBIO, const UStringRef<UTF8>& name);

// A value from hexadecimal text (either case): decoding stops after 64 bytes, a lone last digit is dropped,
// any other character throws InvalidHexDigit.
OpenSSLHashValue MakeOpenSSLHashValueFromHex(ConstData hex, int32_t nid);
OpenSSLHashValue MakeOpenSSLHashValueFromHex(ConstData hex, const UStringRef<UTF8>& name);
// The same; absent instead of any exception.
NullOr<OpenSSLHashValue> TryMakeOpenSSLHashValueFromHex(ConstData hex, int32_t nid);
NullOr<OpenSSLHashValue> TryMakeOpenSSLHashValueFromHex(ConstData hex, const UStringRef<UTF8>& name);
