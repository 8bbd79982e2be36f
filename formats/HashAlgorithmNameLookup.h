#pragma once
// The digest identifiers of hash-algorithm names, as the MIME layer needs them for "micalg" parameters.
//
// Upward link: the names and identifiers belong to the cryptography layer (LookupHashAlgorithmNID), above
// this one. That layer, or the relay at start-up, installs its lookup here; until then every name gives 0
// (unknown). Identifiers are collected in a plain set of NIDs, which the cryptography layer turns into its
// HashAlgorithmSet.

#include <cstdint>
#include <set>

#include "text/UStringRef.h"

using HashAlgorithmNIDLookup = int32_t (*)(const UStringRef<UTF8>& name);
// The NIDs of a micalg list; 0 is never a member.
using HashAlgorithmNIDSet = std::set<int32_t>;

// Installs the lookup (null removes it).
void SetHashAlgorithmNIDLookup(HashAlgorithmNIDLookup lookup);
// The installed lookup's identifier for the name, 0 for an unknown name or when none is installed.
int32_t LookupHashAlgorithmNIDOfName(const UStringRef<UTF8>& name);
