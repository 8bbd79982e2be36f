#include "crypto/AllowableHashAlgorithms.h"

#include "core/ConstData.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/CryptoText.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLInitialization.h"
#include "platform/AccessLock.h"
#include "text/UStringRefIgnoringCase.h"

#include <string>

namespace {

// Guards the singleton's lists; a function-local static so that it exists before any use.
AccessLock& ListsLock()
{
    static AccessLock lock;
    return lock;
}

bool ListHas(const HashAlgorithms& list, const UStringRef<UTF8>& name)
{
    for (const CopiedUString<UTF8>& entry : list)
        if (EqualIgnoringCase(entry.Ref(), name))
            return true;
    return false;
}

} // namespace

AllowableHashAlgorithms::AllowableHashAlgorithms()
{
    PushDefaultAllowed(m_download);
    PushDefaultAllowed(m_signature);
}

AllowableHashAlgorithms& AllowableHashAlgorithms::The()
{
    static AllowableHashAlgorithms instance;
    return instance;
}

void AllowableHashAlgorithms::PushDefaultAllowed(HashAlgorithms& list)
{
    list.clear();
    list.push_back(U8("sha256"));
    list.push_back(U8("sha1"));
}

void AllowableHashAlgorithms::SetAlgorithms(const HashAlgorithms& download, const HashAlgorithms& signature)
{
    HashAlgorithms newDownload;
    HashAlgorithms newSignature;
    for (const CopiedUString<UTF8>& name : download)
        if (IsValidHashAlgorithm(name.Ref()))
            newDownload.push_back(name.Ref());
    for (const CopiedUString<UTF8>& name : signature)
        if (IsValidHashAlgorithm(name.Ref()))
            newSignature.push_back(name.Ref());
    AccessLocker lock(ListsLock());
    m_download = newDownload;
    m_signature = newSignature;
}

HashAlgorithms AllowableHashAlgorithms::GetDownloadAlgorithms() const
{
    AccessLocker lock(ListsLock());
    return m_download;
}

HashAlgorithms AllowableHashAlgorithms::GetSignatureAlgorithms() const
{
    AccessLocker lock(ListsLock());
    return m_signature;
}

bool AllowableHashAlgorithms::IsDownloadAlgorithm(const UStringRef<UTF8>& name) const
{
    return ListHas(GetDownloadAlgorithms(), name);
}

bool AllowableHashAlgorithms::IsSignatureAlgorithm(const UStringRef<UTF8>& name) const
{
    return ListHas(GetSignatureAlgorithms(), name);
}

bool AllowableHashAlgorithms::IsDownloadAlgorithm(const OpenSSLHashValue& value) const
{
    return IsDownloadAlgorithm(value.GetAlgorithmName().Ref());
}

bool AllowableHashAlgorithms::IsSignatureAlgorithm(const OpenSSLHashValue& value) const
{
    return IsSignatureAlgorithm(value.GetAlgorithmName().Ref());
}

bool AllowableHashAlgorithms::IsValidHashAlgorithm(const UStringRef<UTF8>& name)
{
    CheckOpenSSLInitialized();
    const std::string text = ToStdString(name);
    return KIV_CRYPTO(EVP_get_digestbyname)(text.c_str()) != nullptr && IsValidHashAlgorithmName(name);
}

bool AllowableHashAlgorithms::IsInWhiteList(const HashAlgorithms& list, const UStringRef<UTF8>& name,
                                            uint32_t& position)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (EqualIgnoringCase(list[i].Ref(), name)) {
            position = static_cast<uint32_t>(i);
            return true;
        }
    }
    return false;
}

bool AllowableHashAlgorithms::UseThisHash(const HashAlgorithms& list, const UStringRef<UTF8>& text, bool stronger,
                                          uint32_t& position)
{
    const uint8_t* colon = text.begin();
    while (colon != text.end() && *colon != ':')
        ++colon;
    const ConstData trimmed = TrimAsciiWhitespace(ConstData(text.begin(), colon));
    if (trimmed.Length() == 0)
        return false;
    const UStringRef<UTF8> name(trimmed.begin(), trimmed.end());
    uint32_t found = 0;
    if (!IsInWhiteList(list, name, found) || !IsValidHashAlgorithm(name))
        return false;
    if (stronger ? found >= position : found < position)
        return false;
    position = found;
    return true;
}

const OpenSSLHashValue* AllowableHashAlgorithms::ChooseBestHash(const HashAlgorithms& list,
                                                                const std::vector<OpenSSLHashValue>& values)
{
    for (const CopiedUString<UTF8>& entry : list) {
        if (!IsValidHashAlgorithm(entry.Ref()))
            continue;
        for (const OpenSSLHashValue& value : values)
            if (EqualIgnoringCase(value.GetAlgorithmName().Ref(), entry.Ref()))
                return &value;
    }
    return nullptr;
}

CopiedUString<UTF8> AllowableHashAlgorithms::StrongestHashAlgorithmFromList(const HashAlgorithms& list)
{
    for (const CopiedUString<UTF8>& entry : list)
        if (IsValidHashAlgorithm(entry.Ref()))
            return entry;
    return CopiedUString<UTF8>(U8("sha1"));
}

CopiedUString<UTF8> AllowableHashAlgorithms::WeakestHashAlgorithmFromList(const HashAlgorithms& list)
{
    for (std::size_t i = list.size(); i-- > 0;)
        if (IsValidHashAlgorithm(list[i].Ref()))
            return list[i];
    return CopiedUString<UTF8>(U8("sha1"));
}

bool IsSHA1(const OpenSSLHashValue& value)
{
    return value.HasData() && value.AlgorithmOrZero() == kNID_sha1;
}

bool IsSHA256(const OpenSSLHashValue& value)
{
    return value.HasData() && value.AlgorithmOrZero() == kNID_sha256;
}

bool IsSHA1(const NullOr<OpenSSLHashValue>& value)
{
    return !value.IsNull() && IsSHA1(value.Value());
}

bool IsSHA256(const NullOr<OpenSSLHashValue>& value)
{
    return !value.IsNull() && IsSHA256(value.Value());
}

const EVP_MD* GetDownloadMD(const OpenSSLHashValue& value)
{
    return AllowableHashAlgorithms::The().IsDownloadAlgorithm(value) ? GetEVP_MD(value.GetAlgorithm()) : nullptr;
}

const EVP_MD* GetSignatureMD(const OpenSSLHashValue& value)
{
    return AllowableHashAlgorithms::The().IsSignatureAlgorithm(value) ? GetEVP_MD(value.GetAlgorithm()) : nullptr;
}

const EVP_MD* GetBestDownloadMD()
{
    const HashAlgorithms list = AllowableHashAlgorithms::The().GetDownloadAlgorithms();
    return list.empty() ? nullptr : GetEVP_MD(list[0].Ref());
}

const EVP_MD* GetBestSignatureMD()
{
    const HashAlgorithms list = AllowableHashAlgorithms::The().GetSignatureAlgorithms();
    return list.empty() ? nullptr : GetEVP_MD(list[0].Ref());
}
