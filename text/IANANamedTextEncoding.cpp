#include "text/IANANamedTextEncoding.h"

#include <cstdint>
#include <cstring>

#include "core/Ascii.h"
#include "core/TokenTable.h"

namespace {

// Sorted by the alias's bytes; all lower case; the null row ends the table.
const TokenTableAssociation<const char*> aliasRows[] = {
    {"ansi_x3.4-1968", "us-ascii"},
    {"ansi_x3.4-1986", "us-ascii"},
    {"ascii", "us-ascii"},
    {"cp367", "us-ascii"},
    {"cp819", "iso-8859-1"},
    {"csascii", "us-ascii"},
    {"csisolatin1", "iso-8859-1"},
    {"ibm367", "us-ascii"},
    {"ibm819", "iso-8859-1"},
    {"iso-ir-100", "iso-8859-1"},
    {"iso-ir-6", "us-ascii"},
    {"iso646-us", "us-ascii"},
    {"iso_646.irv:1991", "us-ascii"},
    {"iso_8859-1", "iso-8859-1"},
    {"iso_8859-1:1987", "iso-8859-1"},
    {"l1", "iso-8859-1"},
    {"latin1", "iso-8859-1"},
    {"us", "us-ascii"},
    {nullptr, nullptr},
};

// Built on first use; a function-local static is initialised once even when threads race to it.
const TokenTable<const char*>& AliasTable()
{
    static const TokenTable<const char*> table(aliasRows);
    return table;
}

IANANamedTextEncoding NameOf(const char* text)
{
    return IANANamedTextEncoding(ConstData(text, std::strlen(text)));
}

}  // namespace

namespace {

// The canonical bytes of a name: the alias table's row, or the name lowered into the given storage (of at
// least maxNameLength bytes).
ConstData CanonicalName(ConstData name, unsigned char* lowered)
{
    const unsigned n = name.Length();  // at most 48, the capacity of a name
    Ascii::LowerCase(name, Data(lowered, lowered + n));
    const ConstData key(lowered, lowered + n);
    if (const char* const* canonical = AliasTable().LookFor(key)) return ConstData(*canonical, std::strlen(*canonical));
    return key;
}

}  // namespace

IANANamedTextEncoding NormalizeIANAEncoding(const IANANamedTextEncoding& encoding)
{
    unsigned char lowered[IANANamedTextEncoding::maxNameLength];
    return IANANamedTextEncoding(CanonicalName(encoding.Name(), lowered));
}

bool operator==(const IANANamedTextEncoding& a, const IANANamedTextEncoding& b)
{
    // Names equal but for case have one canonical form: most comparisons end here, with no table search.
    if (Ascii::EqualIgnoringCase(a.Name(), b.Name())) return true;
    unsigned char loweredA[IANANamedTextEncoding::maxNameLength];
    unsigned char loweredB[IANANamedTextEncoding::maxNameLength];
    return CanonicalName(a.Name(), loweredA) == CanonicalName(b.Name(), loweredB);
}

template <>
IANANamedTextEncoding IANAEncodingName<UTF8>(const UTF8&)
{
    return NameOf("UTF-8");
}

// The byte order is found at run time: 0xFE in the first byte of the unit 0xFEFF means big-endian.
template <>
IANANamedTextEncoding IANAEncodingName<UTF16>(const UTF16&)
{
    const uint16_t mark = 0xFEFF;
    unsigned char bytes[2];
    std::memcpy(bytes, &mark, sizeof bytes);
    return NameOf(bytes[0] == 0xFE ? "UTF-16BE" : "UTF-16LE");
}

// For the 32-bit unit 0x0000FEFF the third byte is 0xFE on a big-endian machine.
template <>
IANANamedTextEncoding IANAEncodingName<UTF32>(const UTF32&)
{
    const uint32_t mark = 0xFEFF;
    unsigned char bytes[4];
    std::memcpy(bytes, &mark, sizeof bytes);
    return NameOf(bytes[2] == 0xFE ? "UTF-32BE" : "UTF-32LE");
}
