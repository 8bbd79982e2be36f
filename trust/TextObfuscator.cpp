#include "trust/TextObfuscator.h"

#include <string>

#include "core/Base64Decoder.h"
#include "crypto/OpenSSLError.h"
#include "platform/Base64Encoder.h"
#include "text/MakeUString.h"
#include "trust/IVHistory.h"
#include "trust/SystemDerivedKey.h"
#include "trust/Utf8Bytes.h"

namespace textobfuscator {

namespace {

bool StartsWith(const UStringRef<UTF8>& text, const UStringRef<UTF8>& prefix)
{
    return text.SizeInUnits() >= prefix.SizeInUnits() &&
           UStringRef<UTF8>(text.begin(), text.begin() + prefix.SizeInUnits()) == prefix;
}

UStringRef<UTF8> After(const UStringRef<UTF8>& text, const UStringRef<UTF8>& prefix)
{
    return UStringRef<UTF8>(text.begin() + prefix.SizeInUnits(), text.end());
}

AutoUString<UTF8> Concatenate(const UStringRef<UTF8>& a, const UStringRef<UTF8>& b)
{
    AutoUString<UTF8> result = MakeUString(a);
    result += b;
    return result;
}

bool RecogniseAES1(const UStringRef<UTF8>& text) { return StartsWith(text, systemEncryptionPrefixVersion1()); }

AutoUString<UTF8> ObfuscateAES1(const UStringRef<UTF8>& text)
{
    return Concatenate(systemEncryptionPrefixVersion1(), SystemDerivedKeyEncryptor::The().EncryptUString(text).Ref());
}

AutoUString<UTF8> UnobfuscateAES1(const UStringRef<UTF8>& text)
{
    try {
        return SystemDerivedKeyEncryptor::The().DecryptUString(After(text, systemEncryptionPrefixVersion1()));
    } catch (...) {
        throw ExceptionPL(U8("Unable to decrypt {aes,1} encrypted string"));
    }
}

bool RecogniseOBF(const UStringRef<UTF8>& text) { return StartsWith(text, cPrefix()); }

AutoUString<UTF8> ObfuscateOBF(const UStringRef<UTF8>& text)
{
    const std::string encoded = Base64Encode(ConstData(text.begin(), text.SizeInUnits()));
    const auto* begin = reinterpret_cast<const uint8_t*>(encoded.data());
    return Concatenate(cPrefix(), UStringRef<UTF8>(begin, begin + encoded.size()));
}

AutoUString<UTF8> UnobfuscateOBF(const UStringRef<UTF8>& text)
{
    const UStringRef<UTF8> body = After(text, cPrefix());
    const std::vector<unsigned char> bytes = Base64Decode(ConstData(body.begin(), body.SizeInUnits()));
    return UTF8FromBytes(bytes.data(), bytes.size());
}

}  // namespace

UStringRef<UTF8> systemEncryptionPrefixVersion1() { return U8("{aes,1}"); }
UStringRef<UTF8> cPrefix() { return U8("{obf}"); }

const ObfuscationMethod PlatformObfuscationMethods[2] = {
    {RecogniseAES1, ObfuscateAES1, UnobfuscateAES1},
    {RecogniseOBF, ObfuscateOBF, UnobfuscateOBF},
};

LegacyObfuscationException::LegacyObfuscationException()
    : ExceptionPL(U8("Impossible to obfuscate legacy obfusctaed password"))
{
}

ObfuscationStatus GetObfuscationStatus(const UStringRef<UTF8>& text)
{
    for (int32_t row = 0; row < 2; ++row) {
        if (PlatformObfuscationMethods[row].recognise(text)) return static_cast<ObfuscationStatus>(row + 1);
    }
    return cNotObfuscated;
}

bool IsObfuscated(const UStringRef<UTF8>& text) { return GetObfuscationStatus(text) != cNotObfuscated; }

AutoUString<UTF8> Obfuscate(const UStringRef<UTF8>& text)
{
    switch (GetObfuscationStatus(text)) {
    case cLegacyMethod:
        throw LegacyObfuscationException();
    case cNotObfuscated:
        return PlatformObfuscationMethods[0].obfuscate(text);
    default:
        return MakeUString(text);
    }
}

AutoUString<UTF8> Unobfuscate(const UStringRef<UTF8>& text)
{
    const ObfuscationStatus status = GetObfuscationStatus(text);
    if (status == cNotObfuscated) return MakeUString(text);
    return PlatformObfuscationMethods[status - 1].unobfuscate(text);
}

AutoUString<UTF8> LegacyUnobfuscate(const UStringRef<UTF8>& text)
{
    if (PlatformObfuscationMethods[1].recognise(text)) return PlatformObfuscationMethods[1].unobfuscate(text);
    return MakeUString(text);
}

AutoUString<UTF8> CheckAndUpgradeObfuscation(const UStringRef<UTF8>& text)
{
    if (GetObfuscationStatus(text) != cLegacyMethod) return AutoUString<UTF8>();
    const AutoUString<UTF8> clear = PlatformObfuscationMethods[1].unobfuscate(text);
    return PlatformObfuscationMethods[0].obfuscate(clear.Ref());
}

AutoUString<UTF8> CheckAndReencryptPassword(const UStringRef<UTF8>& text)
{
    if (!StartsWith(text, systemEncryptionPrefixVersion1())) return AutoUString<UTF8>();
    const UStringRef<UTF8> body = After(text, systemEncryptionPrefixVersion1());
    const SymmetricKeyAndIV& current = SystemDerivedKeyEncryptor::The().KeyAndIV();
    try {
        SystemDerivedKeyEncryptor::DecryptUString(body, current);
        return AutoUString<UTF8>();
    } catch (const OpenSSLError&) {
        // Made under another host name, or not decryptable at all: the history decides.
    }
    for (const IVHistory& record : GetIVHistory()) {
        SystemDerivedKeyEncryptor earlier(record.ivBase.Ref());
        try {
            const AutoUString<UTF8> clear = SystemDerivedKeyEncryptor::DecryptUString(body, earlier.KeyAndIV());
            return Concatenate(systemEncryptionPrefixVersion1(),
                               SystemDerivedKeyEncryptor::EncryptUString(clear.Ref(), current).Ref());
        } catch (const OpenSSLError&) {
            // Not this host name.
        }
    }
    return AutoUString<UTF8>();
}

}  // namespace textobfuscator
