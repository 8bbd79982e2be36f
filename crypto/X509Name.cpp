#include "crypto/X509Name.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"

void AutoX509_NAME::DisposeX509_NAME(X509_NAME* name) noexcept
{
    if (name != nullptr)
        KIV_CRYPTO(X509_NAME_free)(name);
}

AutoX509_NAME CreateX509_NAME()
{
    AutoX509_NAME name(KIV_CRYPTO(X509_NAME_new)());
    if (!name)
        throw CreateX509_NAME_Failed();
    return name;
}

void AddEntry(X509_NAME* name, int nid, const std::string& asciiValue, int set)
{
    if (KIV_CRYPTO(X509_NAME_add_entry_by_NID)(name, nid, MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>(asciiValue.data()),
                                               static_cast<int>(asciiValue.size()), -1, set) == 0)
        throw AddX509_NAME_Entry_Failed();
}

ConstData FirstNameEntry(X509_NAME* name, int nid)
{
    if (name == nullptr)
        return ConstData();
    const int index = KIV_CRYPTO(X509_NAME_get_index_by_NID)(name, nid, -1);
    if (index < 0)
        return ConstData();
    X509_NAME_ENTRY* entry = KIV_CRYPTO(X509_NAME_get_entry)(name, index);
    if (entry == nullptr)
        return ConstData();
    return AsConstData(KIV_CRYPTO(X509_NAME_ENTRY_get_data)(entry));
}

bool CanCreateASCIIOnlySubjectNames()
{
    AutoX509_NAME name = CreateX509_NAME();
    AddEntry(name, NID_commonName, "FT", 0);
    X509_NAME_ENTRY* entry = KIV_CRYPTO(X509_NAME_get_entry)(name, 0);
    return entry != nullptr &&
           KIV_CRYPTO(ASN1_STRING_type)(KIV_CRYPTO(X509_NAME_ENTRY_get_data)(entry)) == V_ASN1_PRINTABLESTRING;
}
