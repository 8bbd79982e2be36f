#pragma once
// The system's comparison of X.509 names while chains are built: entries of the kind
// "CustomRetrievedProperties:" (PrintableString) take no part, the rest are compared from the last to the
// first (PrintableString ignoring case and runs of white space, emailAddress ignoring case), and the subject
// names of each pair of the table of equivalent subjects count as equal. The issuer check accepts an issuer
// whose subject is equivalent to the certificate's issuer name, also where the certificate's authority key
// identifier names the issuer's issuer by an equivalent name.
//
// The table is the deployment's: built from the built-in PEM pairs (none in the project's own PKI) on first use,
// or from the pairs a deployment or a test installs with InstallEquivalentSubjectPairs.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/X509Certificate.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

class EquivalentSubjectHolder {
public:
    // Certificates in pair order: (1st, 2nd), (3rd, 4th), ...; an odd last one is ignored.
    explicit EquivalentSubjectHolder(std::vector<AutoX509> certificates);
    EquivalentSubjectHolder(const EquivalentSubjectHolder&) = delete;
    EquivalentSubjectHolder& operator=(const EquivalentSubjectHolder&) = delete;

    const std::vector<std::pair<X509*, X509*>>& Pairs() const { return m_pairs; }

private:
    std::vector<AutoX509> m_certificates;
    std::vector<std::pair<X509*, X509*>> m_pairs;
};

// The process-wide table, built from the built-in pairs on the first call.
const EquivalentSubjectHolder& TheEquivalentSubjectHolder();
void InitializeEquivalentSubjectHolder();
// Replaces the table with the certificates of the PEM text, in pair order. Done at start-up (or in a test),
// before chains are built; earlier tables stay alive for comparisons already running.
void InstallEquivalentSubjectPairs(const std::string& pemCertificates);

// Installs the name comparison and issuer check into the chain builder's hooks (crypto/X509ChainHooks.h),
// keeping the hooks that others installed there.
void InstallNameEquivalenceHooks();

// The verify-parameter flag by which a context asks KIV_check_issued to report a refused issuer to its verify
// callback. The library's own name for it is 0 since OpenSSL 3.0, so the value is kept here; the library
// gives flag 1 no meaning of its own.
constexpr unsigned long cVerifyFlagIssuerCheckReports = 0x1;

bool ShouldSkipEntry(X509_NAME_ENTRY* entry);
int KIV_x509_name_cmp_internal(X509_NAME* a, X509_NAME* b);

extern "C" {
int KIV_x509_name_cmp(X509_NAME* a, X509_NAME* b);
int KIV_x509_object_cmp(const X509_OBJECT* const* a, const X509_OBJECT* const* b);
int KIV_check_issued(X509_STORE_CTX* ctx, X509* x, X509* issuer);
}
