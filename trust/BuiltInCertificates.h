#pragma once
// The certificates built into the program: the action-site registrar, the 4096-bit action-site registrar
// and the 4096-bit root. Each getter parses a fresh copy, owned by the caller; a certificate the build
// holds none of gives an empty holder. Which files they come from is a build setting
// (KIV_BUILTIN_CERTIFICATE_DIR, trust/extra.cmake).

#include "crypto/X509Certificate.h"

#include <utility>

AutoX509 ActionSiteRegistrarCertificate();
AutoX509 ActionSiteRegistrar4096Certificate();
AutoX509 Tavrix4096Certificate();

// (issued by a built-in registrar, that registrar is the 4096-bit one), by issuer name.
std::pair<bool, bool> IsCertIssuedByActionSiteRegistrarAndIs4096(X509* certificate);
// A copy of the built-in registrar that issued the certificate (by issuer name), or an empty holder.
AutoX509 ActionSiteRegistrar(X509* certificate);
