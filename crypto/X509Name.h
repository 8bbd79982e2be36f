#pragma once
// Owned X.509 distinguished names and the few operations on them that the system needs: building a name
// entry by entry and reading the raw value of an entry.

#include "core/ConstData.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"

#include <openssl/x509.h>

#include <string>

KIV_OPENSSL_ERROR_CLASS(CreateX509_NAME_Failed);
KIV_OPENSSL_ERROR_CLASS(AddX509_NAME_Entry_Failed);

class AutoX509_NAME : public OpenSSLHolder<AutoX509_NAME, X509_NAME> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509_NAME(X509_NAME* name) noexcept;
    static void Dispose(X509_NAME* name) noexcept { DisposeX509_NAME(name); }
};

AutoX509_NAME CreateX509_NAME();
// Appends an entry whose value is the ASCII text (the library chooses the string type by its string mask);
// set 0 starts a new relative distinguished name, -1 adds to the last one.
void AddEntry(X509_NAME* name, int nid, const std::string& asciiValue, int set);
// The raw bytes of the first entry with the NID, as stored (no conversion); empty for null or none.
ConstData FirstNameEntry(X509_NAME* name, int nid);
// Whether the library, with the string mask in force, stores a plain ASCII common name as a PrintableString.
bool CanCreateASCIIOnlySubjectNames();
