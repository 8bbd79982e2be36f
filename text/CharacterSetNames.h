#pragma once

// Character-set names: one standard form for every name ICU knows (ICU's IANA name, with the Korean
// aliases folded to "windows-949-2000" and the Thai ones, where ICU has no IANA name, to
// "windows-874-2000"), equivalence of two names, the IANA names ICU offers, short descriptions of some of
// them, and IANA-labelled text viewed as UTF-8 where that needs no conversion. A name ICU does not know
// stands for itself.

#include <list>
#include <string>

#include "core/DebuggableException.h"
#include "text/AutoUString.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

// MakeUTF8Ref was given non-ASCII text in an encoding other than UTF-8.
class NamedNotIANAUTF8Encoding : public DebuggableException {};

// ICU's IANA name for name, or the Thai standard form, or "".
std::string IANANameOrEmptyString(const std::string& name);

std::string StandardizedCharacterSetName(const std::string& name);
// A name with a byte above 0x7F comes back unchanged.
AutoUString<UTF8> StandardizedCharacterSetName(const UStringRef<UTF8>& name);

// The standard form of ICU's default converter name, which ICU takes from the process locale.
std::string GetDefaultCharacterSetName();

// Whether two names denote the same encoding. An empty name is equivalent only to an empty name; a name
// with a non-ASCII byte only to one equal to it ignoring ASCII case.
bool EquivalentCharacterSets(const UStringRef<UTF8>& a, const UStringRef<UTF8>& b);

// The description of an IANA name (exact, case-sensitive lookup), or an empty string; valid until exit.
const std::string& GetIANACharacterSetDescription(const std::string& ianaName);

// Replaces names with the sorted IANA names of every converter ICU offers, without duplicates.
void GetIANACharacterSets(std::list<std::string>& names);

// The text's bytes as UTF-8: when it is labelled UTF-8, or is pure ASCII. Otherwise throws
// NamedNotIANAUTF8Encoding.
UStringRef<UTF8> MakeUTF8Ref(const UStringRef<IANANamedTextEncoding>& text);
