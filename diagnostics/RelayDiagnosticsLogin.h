#pragma once

// The login values and the login page of the diagnostics pages.

#include "text/AutoUString.h"
#include "text/UStringRef.h"

// A fresh random value (SHA1Base64 of 16 random bytes: 27 Base64 characters, no "="): login nonce and
// session value alike.
AutoUString<UTF8> RelayDiagnosticsLoginRnd();

// The login form: posts "password" and "rnd" (the nonce, a hidden field) to "/rd". After a wrong password
// its text begins by saying so; otherwise the page is the same.
AutoUString<UTF8> RelayDiagnosticsLoginOut(const UStringRef<UTF8>& nonce, bool wrongPassword = false);
