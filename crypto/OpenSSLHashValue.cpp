/*
 * Implements the digest value, its comparisons, and its conversions from and to hexadecimal text,
 * binary records and digest BIOs. Each way of setting an algorithm passes through
 * SanitizeAlgorithm(), so m_algorithm is either 0, from default construction, or a valid NID.
 * SetData() is the one place that writes the bytes and keeps the size within kMaxSize. The Make
 * functions create a value with its algorithm first and then fill in the bytes, so a bad algorithm
 * throws before any input is decoded.
 */
#include "crypto/OpenSSLHashValue.h"

#include "core/Buffer.h"
#include "core/HexDecoder.h"
#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/CryptoText.h"
#include "crypto/HashAlgorithmNames.h"
#include "formats/DataSerialize.h"
#include "formats/FormatError.h"

#include <algorithm>
#include <cstring>

namespace {

// Cannot be confused with a real length, since lengths above 64 are refused on reading.
constexpr uint32_t kExtendedMarker = 0xFFFFFFFFu;

} // namespace

OpenSSLBadHashValueAlgorithm::OpenSSLBadHashValueAlgorithm(int32_t nid)
    : ExceptionPL(UTF8View("Bad OpenSSLHashValue algorithm NID (" + std::to_string(nid) + ")"))
{
}

OpenSSLNoAlgorithm::OpenSSLNoAlgorithm() : ExceptionPL(U8("No algorithm specified in OpenSSLHashValue.")) {}

OpenSSLHashValue::OpenSSLHashValue(int32_t nid) : m_algorithm(SanitizeAlgorithm(nid)) {}

OpenSSLHashValue::OpenSSLHashValue(const UStringRef<UTF8>& name) : m_algorithm(GetAlgorithmByName(name)) {}

OpenSSLHashValue::OpenSSLHashValue(ConstData bytes, int32_t nid) : OpenSSLHashValue(nid)
{
    SetData(bytes);
}

OpenSSLHashValue::OpenSSLHashValue(ConstData bytes, const UStringRef<UTF8>& name) : OpenSSLHashValue(name)
{
    SetData(bytes);
}

void OpenSSLHashValue::SetData(ConstData bytes)
{
    // With 65 bytes the size becomes 0 and HasData() turns false, while the algorithm is kept.
    if (bytes.Length() > kMaxSize) {
        m_size = 0;
        return;
    }
    // An empty range may have a null begin, which memcpy must not be given even for zero bytes.
    if (bytes.Length() != 0)
        std::memcpy(m_bytes, bytes.begin(), bytes.Length());
    m_size = bytes.Length();
}

void OpenSSLHashValue::SetAlgorithm(int32_t nid)
{
    m_algorithm = SanitizeAlgorithm(nid);
}

void OpenSSLHashValue::SetAlgorithm(const UStringRef<UTF8>& name)
{
    m_algorithm = GetAlgorithmByName(name);
}

int32_t OpenSSLHashValue::SanitizeAlgorithm(int32_t nid)
{
    if (!IsValidHashAlgorithmNID(nid))
        throw OpenSSLBadHashValueAlgorithm(nid);
    return nid;
}

int32_t OpenSSLHashValue::GetAlgorithmByName(const UStringRef<UTF8>& name)
{
    return SanitizeAlgorithm(LookupHashAlgorithmNID(name));
}

int32_t OpenSSLHashValue::GetAlgorithm() const
{
    if (m_algorithm == 0)
        throw OpenSSLNoAlgorithm();
    return m_algorithm;
}

CopiedUString<UTF8> OpenSSLHashValue::GetAlgorithmName() const
{
    return CopiedUString<UTF8>(LookupHashAlgorithmName(m_algorithm));
}

std::string OpenSSLHashValue::AsHexString() const
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * m_size);
    for (uint32_t i = 0; i < m_size; ++i) {
        // The high half comes first: 0xA7 gives index 10, 'a', then index 7, '7'. The bytes are
        // unsigned, so the shift cannot give a negative index.
        hex += kDigits[m_bytes[i] >> 4];
        hex += kDigits[m_bytes[i] & 0x0F];
    }
    return hex;
}

AutoUString<UTF8> OpenSSLHashValue::AsHexUString() const
{
    const std::string hex = AsHexString();
    return MakeUString(UTF8View(hex));
}

bool operator==(const OpenSSLHashValue& a, const OpenSSLHashValue& b)
{
    // An empty value is therefore unequal even to itself, and operator!= returns true for it.
    if (!a.HasData() || !b.HasData() || !a.HasAlgorithm() || !b.HasAlgorithm())
        return false;
    return a.AlgorithmOrZero() == b.AlgorithmOrZero() && a.Size() == b.Size() &&
           std::memcmp(a.Bytes().begin(), b.Bytes().begin(), a.Size()) == 0;
}

bool operator!=(const OpenSSLHashValue& a, const OpenSSLHashValue& b)
{
    return !(a == b);
}

bool operator<(const OpenSSLHashValue& a, const OpenSSLHashValue& b)
{
    const ConstData x = a.Bytes();
    const ConstData y = b.Bytes();
    // Values with the same bytes but different algorithms are equivalent in this order, so an
    // ordered set or map keyed by them keeps just one.
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

void DataSerialize(ByteSink& out, const OpenSSLHashValue& value)
{
    // Fetched before anything is written: a value without an algorithm throws and leaves no
    // partial record in the sink.
    const int32_t nid = value.GetAlgorithm();
    // A 20-byte SHA-1 digest takes 4 + 20 = 24 bytes; a 32-byte SHA-256 digest takes 4 + 4 + 32 +
    // 4 = 44.
    if (nid != kNID_sha1)
        DataSerialize(out, kExtendedMarker);
    DataSerialize(out, value.Size());
    out << value.Bytes();
    if (nid != kNID_sha1)
        DataSerialize(out, nid);
}

void DataSerialize(DataReader& in, OpenSSLHashValue& value)
{
    uint32_t length = 0;
    DataSerialize(in, length);
    const bool extended = length == kExtendedMarker;
    if (extended)
        DataSerialize(in, length);
    // Must precede the read, which would otherwise run past the 64-byte buffer. A second marker in
    // the place of the length is refused here too.
    if (length > OpenSSLHashValue::kMaxSize)
        throw FormatError();
    unsigned char bytes[OpenSSLHashValue::kMaxSize];
    if (length != 0)
        in >> Data(bytes, bytes + length);
    int32_t nid = kNID_sha1;
    if (extended) {
        DataSerialize(in, nid);
        nid = OpenSSLHashValue::SanitizeAlgorithm(nid);
    }
    // Assigned last, so a short or malformed record that throws leaves the caller's value as it
    // was.
    value = OpenSSLHashValue(ConstData(bytes, bytes + length), nid);
}

OpenSSLHashValue MakeOpenSSLHashValue(BIO* digestBIO, int32_t nid)
{
    OpenSSLHashValue value(nid);
    char digest[OpenSSLHashValue::kMaxSize];
    // A digest BIO answers BIO_gets with the raw digest instead of a line of text, finishes the
    // computation and returns the number of bytes. Zero or a negative result means failure.
    const int size = KIV_CRYPTO(BIO_gets)(digestBIO, digest, sizeof digest);
    if (size <= 0 || static_cast<uint32_t>(size) > OpenSSLHashValue::kMaxSize)
        throw BIOReadFailed();
    value.SetData(ConstData(digest, digest + size));
    return value;
}

OpenSSLHashValue MakeOpenSSLHashValue(BIO* digestBIO, const UStringRef<UTF8>& name)
{
    return MakeOpenSSLHashValue(digestBIO, OpenSSLHashValue::GetAlgorithmByName(name));
}

OpenSSLHashValue MakeOpenSSLHashValueFromHex(ConstData hex, int32_t nid)
{
    OpenSSLHashValue value(nid);
    unsigned char bytes[OpenSSLHashValue::kMaxSize];
    ConstBuffer in(hex);
    Buffer out(bytes, bytes + sizeof bytes);
    HexDecoder decoder;
    decoder(in, out);
    // The decoded length is what the decoder used of the buffer: 40 digits fill 20 bytes, leave 44
    // free, and 64 - 44 = 20.
    value.SetData(ConstData(bytes, bytes + (sizeof bytes - out.FreeSpace())));
    return value;
}

OpenSSLHashValue MakeOpenSSLHashValueFromHex(ConstData hex, const UStringRef<UTF8>& name)
{
    return MakeOpenSSLHashValueFromHex(hex, OpenSSLHashValue::GetAlgorithmByName(name));
}

NullOr<OpenSSLHashValue> TryMakeOpenSSLHashValueFromHex(ConstData hex, int32_t nid)
{
    try {
        return MakeOpenSSLHashValueFromHex(hex, nid);
    } catch (...) {
        return NullOr<OpenSSLHashValue>();
    }
}

NullOr<OpenSSLHashValue> TryMakeOpenSSLHashValueFromHex(ConstData hex, const UStringRef<UTF8>& name)
{
    try {
        return MakeOpenSSLHashValueFromHex(hex, name);
    } catch (...) {
        return NullOr<OpenSSLHashValue>();
    }
}
