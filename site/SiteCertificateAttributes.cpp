/*
 * Reads site settings held as text in a certificate's subject, each value following a fixed head
 * such as "Hash:". The site name, hash list and permission readers share one search over the
 * subject entries and differ in the head they pass and in how they interpret the value. The
 * ConstData results point into the certificate's own memory, so they must not be used after it is
 * freed.
 */
#include "site/SiteCertificateAttributes.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "formats/HashAlgorithmReceiver.h"

namespace {

ConstData EntryData(X509_NAME_ENTRY* entry)
{
    return entry != nullptr ? AsConstData(KIV_CRYPTO(X509_NAME_ENTRY_get_data)(entry)) : ConstData();
}

// The first match ends the search: "Hash:sha256" with the head "Hash:" gives "sha256". An entry
// holding the head alone gives an empty value, which callers cannot tell from a missing entry.
ConstData FirstNameWithHead(X509_NAME* subject, ConstData head)
{
    const int count = subject != nullptr ? KIV_CRYPTO(X509_NAME_entry_count)(subject) : 0;
    for (int i = 0; i < count; ++i) {
        X509_NAME_ENTRY* entry = KIV_CRYPTO(X509_NAME_get_entry)(subject, i);
        // Only entries of the "name" attribute type count; a common name beginning with the same
        // head is passed over.
        if (entry == nullptr || KIV_CRYPTO(OBJ_obj2nid)(KIV_CRYPTO(X509_NAME_ENTRY_get_object)(entry)) != NID_name)
            continue;
        const ConstData text = EntryData(entry);
        if (text.StartsWith(head))
            return ConstData(text.begin() + head.Length(), text.end());
    }
    return ConstData();
}

// A permission is granted by default, so a certificate without the attribute has it; any other
// text, such as "Disable", withholds it.
bool AbsentEmptyOr(ConstData value, ConstData allowed) { return value.IsEmpty() || value == allowed; }

}  // namespace

ConstData CommonName(X509* certificate) { return FirstCommonName(certificate); }

ConstData FirstNameWithHead(X509* certificate, ConstData head)
{
    return certificate ? FirstNameWithHead(KIV_CRYPTO(X509_get_subject_name)(certificate), head) : ConstData();
}

ConstData FirstNameWithHead(X509_REQ* request, ConstData head)
{
    return request ? FirstNameWithHead(KIV_CRYPTO(X509_REQ_get_subject_name)(request), head) : ConstData();
}

ConstData SiteName(X509* certificate) { return FirstNameWithHead(certificate, ConstData("Sitename:")); }

ConstData HashName(X509* certificate) { return FirstNameWithHead(certificate, ConstData("Hash:")); }

HashAlgorithmSet Hash(X509* certificate)
{
    // The parser is a receiver bound to this set, so the attribute is pushed through it in one
    // piece and ended before the identifiers are copied out.
    HashAlgorithmNIDSet nids;
    HashAlgorithmReceiver reader;
    DataReceiver& in = reader(nids);
    in.Start();
    in.Receive(HashName(certificate));
    in.ReceiveEnd();
    HashAlgorithmSet set;
    for (int32_t nid : nids)
        set.Insert(nid);
    return set;
}

bool CustomActions(X509* certificate)
{
    return AbsentEmptyOr(FirstNameWithHead(certificate, ConstData("CustomActions:")), ConstData("Enable"));
}

bool CustomRetrievedProperties(X509* certificate)
{
    return AbsentEmptyOr(FirstNameWithHead(certificate, ConstData("CustomRetrievedProperties:")), ConstData("Enable"));
}

bool IsServerSigningCertificate(X509* certificate)
{
    return CommonName(certificate).StartsWith(ConstData("ServerSigningCertificate"));
}

X509* OwnerCertificate(const PKCS7SignatureSet& signatures) { return OwnerCertificate(signatures.AuthorizedSigner(0)); }

AutoX509 TavrixCertificate() { return AutoX509(); }
