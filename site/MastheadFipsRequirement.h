#pragma once
// The masthead's FIPS requirement, read for the crypto layer's start-up decision before anything is
// verified: the header "x-kiv-require-fips-cryptography" of the masthead's signed part, a decimal integer,
// non-zero meaning FIPS cryptography is required. The signature is not checked. Errors of reading or
// parsing the file pass to the caller.

#include "platform/FileLocation.h"

bool ReadMastheadFipsRequirement(const FileLocation& mastheadFile);

// Makes ReadMastheadFipsRequirement the crypto layer's masthead reader (MastheadRequiresFIPSCryptography).
void InstallMastheadFipsRequirementReader();
