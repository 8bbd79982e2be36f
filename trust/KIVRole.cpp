#include "trust/KIVRole.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/X509Certificate.h"

#include <mutex>

namespace {

void* NewOctetString()
{
    return KIV_CRYPTO(ASN1_OCTET_STRING_new)();
}

void FreeOctetString(void* value)
{
    KIV_CRYPTO(ASN1_OCTET_STRING_free)(static_cast<ASN1_OCTET_STRING*>(value));
}

void* DecodeOctetString(void* /*reuse*/, const unsigned char** in, long length)
{
    return KIV_CRYPTO(d2i_ASN1_OCTET_STRING)(nullptr, in, length);
}

int EncodeOctetString(const void* value, unsigned char** out)
{
    return KIV_CRYPTO(i2d_ASN1_OCTET_STRING)(static_cast<const ASN1_OCTET_STRING*>(value), out);
}

// One method per role: the library keeps the method it is given.
X509V3_EXT_METHOD OctetStringMethod()
{
    return X509V3_EXT_METHOD{0,       0,       nullptr, &NewOctetString, &FreeOctetString, &DecodeOctetString,
                             &EncodeOctetString, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

X509V3_EXT_METHOD s_ownerMethod = OctetStringMethod();
X509V3_EXT_METHOD s_userMethod = OctetStringMethod();

// Safe under concurrent first use; a failed registration is tried again by the next caller.
int Register(X509V3_EXT_METHOD& method, int (*nid)(), int& registered)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (registered == 0) {
        method.ext_nid = nid();
        registered = RegisterX509ExtensionType(&method);
    }
    return registered;
}

} // namespace

int KIVRole::KIVCustomSiteOwnerRoleExtension()
{
    static int nid = 0;
    return Register(s_ownerMethod, &KIVRoleCustomSiteOwnerNID, nid);
}

int KIVRole::KIVCustomSiteUserRoleExtension()
{
    static int nid = 0;
    return Register(s_userMethod, &KIVRoleCustomSiteUserNID, nid);
}

bool operator==(const KIVRole& a, const KIVRole& b)
{
    return a.Identifier() == b.Identifier() && a.Context() == b.Context();
}

KIVRole CustomSiteOwnerRole(const UStringRef<UTF8>& siteName)
{
    return KIVRole(KIVRole::KIVCustomSiteOwnerRoleExtension(), siteName);
}

KIVRole CustomSiteUserRole(const UStringRef<UTF8>& siteName)
{
    return KIVRole(KIVRole::KIVCustomSiteUserRoleExtension(), siteName);
}

AutoX509Extension MakeRoleExtension(const KIVRole& role)
{
    const UStringRef<UTF8> context = role.Context();
    AutoASN1OctetString value = NewASN1OctetString(ConstData(context.begin(), context.SizeInBytes()));
    return MakeX509Extension(role.Identifier(), false, value.Get());
}

void AddRoleExtension(X509* certificate, const KIVRole& role)
{
    AutoX509Extension extension = MakeRoleExtension(role);
    AddExtension(certificate, extension);
}

bool GrantsRole(X509* certificate, const KIVRole& role)
{
    if (certificate == nullptr)
        return false;
    const UStringRef<UTF8> context = role.Context();
    const ConstData wanted(context.begin(), context.SizeInBytes());
    int next = -1;
    for (;;) {
        void* decoded = KIV_CRYPTO(X509_get_ext_d2i)(certificate, role.Identifier(), nullptr, &next);
        if (decoded == nullptr) {
            KIV_CRYPTO(ERR_clear_error)();
            return false;
        }
        AutoASN1OctetString value(static_cast<ASN1_OCTET_STRING*>(decoded));
        if (KIV_CRYPTO(ASN1_STRING_type)(value) == V_ASN1_OCTET_STRING && AsConstData(value) == wanted)
            return true;
    }
}
