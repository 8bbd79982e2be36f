#include "trust/NameEquivalence.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509ChainHooks.h"
#include "crypto/X509Extensions.h"
#include "crypto/X509Stack.h"

namespace {

// The deployment's pairs as PEM certificates, in pair order (trust/extra.cmake). The project's own PKI defines none.
const char* const kBuiltInEquivalentSubjects =
#include "trust/EquivalentSubjectsPEM.inc"
    ;

constexpr char kSkippedPrefix[] = "CustomRetrievedProperties:";

std::mutex g_holderLock;
std::atomic<const EquivalentSubjectHolder*> g_holder{nullptr};
// Every table ever installed: a comparison running on another thread may still read an earlier one.
std::vector<std::unique_ptr<EquivalentSubjectHolder>> g_holders;

std::vector<AutoX509> ReadPEMCertificates(const std::string& pem)
{
    std::vector<AutoX509> certificates;
    if (pem.find("-----BEGIN") == std::string::npos) return certificates;
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    AutoX509Stack stack = PEMReadOneOrMoreX509(bio);
    for (int i = 0; i < X509Count(stack); ++i) certificates.push_back(AddReference(X509At(stack, i)));
    return certificates;
}

const EquivalentSubjectHolder& Install(std::vector<AutoX509> certificates)
{
    auto holder = std::make_unique<EquivalentSubjectHolder>(std::move(certificates));
    const EquivalentSubjectHolder* installed = holder.get();
    g_holders.push_back(std::move(holder));
    g_holder.store(installed);
    return *installed;
}

const unsigned char* Bytes(ASN1_STRING* value) { return KIV_CRYPTO(ASN1_STRING_data)(value); }
int Length(ASN1_STRING* value) { return KIV_CRYPTO(ASN1_STRING_length)(value); }
int Type(ASN1_STRING* value) { return KIV_CRYPTO(ASN1_STRING_type)(value); }

bool IsSpace(unsigned char c) { return std::isspace(c) != 0; }

// PrintableString values compare ignoring letter case, leading and trailing white space and the length of
// inner runs of it.
int CompareSpaceNormalised(ASN1_STRING* a, ASN1_STRING* b)
{
    const unsigned char* pa = Bytes(a);
    const unsigned char* pb = Bytes(b);
    const unsigned char* ea = pa + Length(a);
    const unsigned char* eb = pb + Length(b);
    while (pa < ea && IsSpace(*pa)) ++pa;
    while (pb < eb && IsSpace(*pb)) ++pb;
    while (ea > pa && IsSpace(ea[-1])) --ea;
    while (eb > pb && IsSpace(eb[-1])) --eb;
    while (pa < ea && pb < eb) {
        const int ca = std::tolower(*pa), cb = std::tolower(*pb);
        if (ca != cb) return ca - cb;
        ++pa;
        ++pb;
        if (pa == ea || pb == eb) break;
        if (IsSpace(*pa) && IsSpace(*pb)) {
            while (pa < ea && IsSpace(*pa)) ++pa;
            while (pb < eb && IsSpace(*pb)) ++pb;
        }
    }
    return static_cast<int>(ea - pa) - static_cast<int>(eb - pb);
}

int CompareValues(X509_NAME_ENTRY* ea, X509_NAME_ENTRY* eb)
{
    ASN1_STRING* a = KIV_CRYPTO(X509_NAME_ENTRY_get_data)(ea);
    ASN1_STRING* b = KIV_CRYPTO(X509_NAME_ENTRY_get_data)(eb);
    if (Type(a) != Type(b)) return Type(a) - Type(b);
    if (Type(a) == V_ASN1_PRINTABLESTRING) return CompareSpaceNormalised(a, b);
    if (Length(a) != Length(b)) return Length(a) - Length(b);
    if (Type(a) == V_ASN1_IA5STRING &&
        KIV_CRYPTO(OBJ_obj2nid)(KIV_CRYPTO(X509_NAME_ENTRY_get_object)(ea)) == NID_pkcs9_emailAddress) {
        for (int i = 0; i < Length(a); ++i) {
            const int ca = std::tolower(Bytes(a)[i]), cb = std::tolower(Bytes(b)[i]);
            if (ca != cb) return ca - cb;
        }
        return 0;
    }
    return Length(a) == 0 ? 0 : std::memcmp(Bytes(a), Bytes(b), static_cast<size_t>(Length(a)));
}

X509_NAME_ENTRY* Entry(X509_NAME* name, int position) { return KIV_CRYPTO(X509_NAME_get_entry)(name, position); }

// The position of the next entry that is not skipped, at or before position, counting skipped ones; -1 when the
// walk would pass the first entry.
int NextCompared(X509_NAME* name, int position, int& skipped)
{
    while (position >= 0 && ShouldSkipEntry(Entry(name, position))) {
        --position;
        ++skipped;
    }
    return position;
}

bool Matches(X509_NAME* name, X509* certificate)
{
    return certificate != nullptr &&
           KIV_x509_name_cmp_internal(name, KIV_CRYPTO(X509_get_subject_name)(certificate)) == 0;
}

constexpr int kAkidMismatch = X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH;

// A fresh certificate from the (changed) copy, so that the library's cached extension data is that of the copy.
AutoX509 Reparsed(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = KIV_CRYPTO(i2d_X509)(certificate, &der);
    if (length <= 0) return AutoX509();
    AutoX509 parsed;
    try {
        parsed = CreateX509(ConstData(der, length));
    } catch (...) {
    }
    KIV_CRYPTO(CRYPTO_free)(der, OPENSSL_FILE, OPENSSL_LINE);
    return parsed;
}

// The issuer check again, with the authority key identifier's directory name replaced by the issuer's own
// issuer name when the two are equivalent.
int RetryWithAuthorityKeyID(X509* copy, X509* issuer)
{
    if (copy == nullptr || issuer == nullptr) return kAkidMismatch;
    AutoAuthorityKeyID id(static_cast<AUTHORITY_KEYID*>(
        KIV_CRYPTO(X509_get_ext_d2i)(copy, NID_authority_key_identifier, nullptr, nullptr)));
    if (!id || id->issuer == nullptr) return kAkidMismatch;
    OPENSSL_STACK* names = reinterpret_cast<OPENSSL_STACK*>(id->issuer);
    X509_NAME* named = nullptr;
    for (int i = 0; i < KIV_CRYPTO(sk_num)(names) && named == nullptr; ++i) {
        auto* general = static_cast<GENERAL_NAME*>(KIV_CRYPTO(sk_value)(names, i));
        if (general != nullptr && general->type == GEN_DIRNAME) named = general->d.directoryName;
    }
    X509_NAME* issuerIssuer = KIV_CRYPTO(X509_get_issuer_name)(issuer);
    if (named == nullptr || KIV_x509_name_cmp(named, issuerIssuer) != 0) return kAkidMismatch;

    GENERAL_NAME* replacement = KIV_CRYPTO(GENERAL_NAME_new)();
    OPENSSL_STACK* replacementNames = KIV_CRYPTO(sk_new_null)();
    X509_NAME* name = KIV_CRYPTO(X509_NAME_dup)(issuerIssuer);
    if (replacement == nullptr || replacementNames == nullptr || name == nullptr) {
        if (replacement != nullptr) KIV_CRYPTO(GENERAL_NAME_free)(replacement);
        if (replacementNames != nullptr) KIV_CRYPTO(sk_free)(replacementNames);
        if (name != nullptr) KIV_CRYPTO(X509_NAME_free)(name);
        return kAkidMismatch;
    }
    replacement->type = GEN_DIRNAME;
    replacement->d.directoryName = name;
    if (KIV_CRYPTO(sk_push)(replacementNames, replacement) <= 0) {
        KIV_CRYPTO(GENERAL_NAME_free)(replacement);
        KIV_CRYPTO(sk_free)(replacementNames);
        return kAkidMismatch;
    }
    GENERAL_NAMES* earlier = id->issuer;
    id->issuer = reinterpret_cast<GENERAL_NAMES*>(replacementNames);
    int result = kAkidMismatch;
    try {
        AutoX509Extension extension = MakeX509Extension(id.Get());
        const int at = KIV_CRYPTO(X509_get_ext_by_NID)(copy, NID_authority_key_identifier, -1);
        if (at >= 0) {
            X509_EXTENSION* removed = KIV_CRYPTO(X509_delete_ext)(copy, at);
            if (removed != nullptr) KIV_CRYPTO(X509_EXTENSION_free)(removed);
        }
        if (KIV_CRYPTO(X509_add_ext)(copy, extension, -1) == 1) {
            // Changing extensions leaves the cached encoding in place: re-encoding the body marks it stale.
            KIV_CRYPTO(i2d_re_X509_tbs)(copy, nullptr);
            AutoX509 fresh = Reparsed(copy);
            if (fresh) result = KIV_CRYPTO(X509_check_issued)(issuer, fresh);
        }
    } catch (...) {
        result = kAkidMismatch;
    }
    id->issuer = earlier;
    KIV_CRYPTO(GENERAL_NAMES_free)(reinterpret_cast<GENERAL_NAMES*>(replacementNames));
    return result;
}

}  // namespace

EquivalentSubjectHolder::EquivalentSubjectHolder(std::vector<AutoX509> certificates)
    : m_certificates(std::move(certificates))
{
    for (size_t i = 0; i + 1 < m_certificates.size(); i += 2) {
        m_pairs.emplace_back(m_certificates[i].Get(), m_certificates[i + 1].Get());
    }
}

const EquivalentSubjectHolder& TheEquivalentSubjectHolder()
{
    const EquivalentSubjectHolder* holder = g_holder.load();
    if (holder != nullptr) return *holder;
    std::lock_guard<std::mutex> lock(g_holderLock);
    holder = g_holder.load();
    if (holder != nullptr) return *holder;
    return Install(ReadPEMCertificates(kBuiltInEquivalentSubjects));
}

void InitializeEquivalentSubjectHolder() { TheEquivalentSubjectHolder(); }

void InstallEquivalentSubjectPairs(const std::string& pemCertificates)
{
    std::vector<AutoX509> certificates = ReadPEMCertificates(pemCertificates);
    std::lock_guard<std::mutex> lock(g_holderLock);
    Install(std::move(certificates));
}

void InstallNameEquivalenceHooks()
{
    X509ChainHooks hooks = CurrentX509ChainHooks();
    hooks.checkIssued = &KIV_check_issued;
    hooks.objectCompare = &KIV_x509_object_cmp;
    SetX509ChainHooks(hooks);
}

bool ShouldSkipEntry(X509_NAME_ENTRY* entry)
{
    ASN1_STRING* value = KIV_CRYPTO(X509_NAME_ENTRY_get_data)(entry);
    if (value == nullptr || Type(value) != V_ASN1_PRINTABLESTRING) return false;
    const size_t n = std::min(sizeof kSkippedPrefix - 1, static_cast<size_t>(Length(value)));
    return n == 0 || std::memcmp(Bytes(value), kSkippedPrefix, n) == 0;
}

int KIV_x509_name_cmp_internal(X509_NAME* a, X509_NAME* b)
{
    const int na = KIV_CRYPTO(X509_NAME_entry_count)(a);
    const int nb = KIV_CRYPTO(X509_NAME_entry_count)(b);
    if (na == 0) return nb == 0 ? 0 : -nb;
    int sa = 0, sb = 0;
    for (int i = 0; i < na - sa && i < nb - sb; ++i) {
        const int pa = NextCompared(a, na - 1 - i - sa, sa);
        const int pb = NextCompared(b, nb - 1 - i - sb, sb);
        // Skipping ran past the first entry of a name: that name is used up.
        if (pa < 0 || pb < 0) break;
        X509_NAME_ENTRY* ea = Entry(a, pa);
        X509_NAME_ENTRY* eb = Entry(b, pb);
        if (const int values = CompareValues(ea, eb)) return values;
        const int setA = KIV_CRYPTO(X509_NAME_ENTRY_set)(ea), setB = KIV_CRYPTO(X509_NAME_ENTRY_set)(eb);
        if (setA != setB) return setA - setB;
        if (const int types = KIV_CRYPTO(OBJ_cmp)(KIV_CRYPTO(X509_NAME_ENTRY_get_object)(ea),
                                                  KIV_CRYPTO(X509_NAME_ENTRY_get_object)(eb))) {
            return types;
        }
    }
    return (na - sa) - (nb - sb);
}

extern "C" int KIV_x509_name_cmp(X509_NAME* a, X509_NAME* b)
{
    for (const auto& [first, second] : TheEquivalentSubjectHolder().Pairs()) {
        if ((Matches(a, first) || Matches(a, second)) && (Matches(b, first) || Matches(b, second))) return 0;
    }
    return KIV_x509_name_cmp_internal(a, b);
}

extern "C" int KIV_x509_object_cmp(const X509_OBJECT* const* a, const X509_OBJECT* const* b)
{
    const X509_LOOKUP_TYPE typeA = KIV_CRYPTO(X509_OBJECT_get_type)(*a);
    const X509_LOOKUP_TYPE typeB = KIV_CRYPTO(X509_OBJECT_get_type)(*b);
    if (typeA != typeB) return static_cast<int>(typeA) - static_cast<int>(typeB);
    if (typeA == X509_LU_X509) {
        return KIV_x509_name_cmp(KIV_CRYPTO(X509_get_subject_name)(KIV_CRYPTO(X509_OBJECT_get0_X509)(*a)),
                                 KIV_CRYPTO(X509_get_subject_name)(KIV_CRYPTO(X509_OBJECT_get0_X509)(*b)));
    }
    if (typeA == X509_LU_CRL) {
        return KIV_CRYPTO(X509_CRL_cmp)(KIV_CRYPTO(X509_OBJECT_get0_X509_CRL)(*a),
                                        KIV_CRYPTO(X509_OBJECT_get0_X509_CRL)(*b));
    }
    return 0;
}

extern "C" int KIV_check_issued(X509_STORE_CTX* ctx, X509* x, X509* issuer)
{
    try {
        X509_NAME* subject = KIV_CRYPTO(X509_get_subject_name)(issuer);
        X509_NAME* issuerName = KIV_CRYPTO(X509_get_issuer_name)(x);
        AutoX509 copy;
        if (KIV_CRYPTO(X509_NAME_cmp)(subject, issuerName) != 0 && KIV_x509_name_cmp(subject, issuerName) == 0) {
            copy = DuplicateX509(x);
            SetIssuerName(copy, subject);
        }
        int result = KIV_CRYPTO(X509_check_issued)(issuer, copy ? copy.Get() : x);
        if (result == X509_V_OK) return 1;
        if (result == kAkidMismatch) {
            if (!copy) copy = DuplicateX509(x);
            result = RetryWithAuthorityKeyID(copy, issuer);
            if (result == X509_V_OK) return 1;
        }
        X509_VERIFY_PARAM* parameters = ctx != nullptr ? KIV_CRYPTO(X509_STORE_CTX_get0_param)(ctx) : nullptr;
        if (parameters == nullptr || (KIV_CRYPTO(X509_VERIFY_PARAM_get_flags)(parameters) & cVerifyFlagIssuerCheckReports) == 0) {
            return 0;
        }
        // The library offers no setter of the current issuer: the callback sees the error and the certificate.
        KIV_CRYPTO(X509_STORE_CTX_set_error)(ctx, result);
        KIV_CRYPTO(X509_STORE_CTX_set_current_cert)(ctx, x);
        X509_STORE_CTX_verify_cb callback = KIV_CRYPTO(X509_STORE_CTX_get_verify_cb)(ctx);
        return callback != nullptr ? callback(0, ctx) : 0;
    } catch (...) {
        return 0;
    }
}
