/*
 * Reduces the many spellings of an encoding name to one standard form, so that names can be
 * compared, listed and described. Each lookup runs on byte strings: Korean aliases first, then
 * ICU's IANA name, then the Thai aliases. The UTF-8 overloads first narrow a name to ASCII through
 * a strict US-ASCII converter, and a name that does not narrow skips the lookup. The alias and
 * description tables are constant, so no call depends on an earlier one.
 */
#include "text/CharacterSetNames.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <unicode/ucnv.h>

#include "text/CharacterSet.h"
#include "text/MakeUString.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

// The first entry is the form returned for every alias in the table, so it must stay first.
const char* const koreanAliases[] = {
    "windows-949-2000", "windows-949", "KS_C_5601-1987", "KS_C_5601-1989", "KSC_5601",
    "csKSC56011987",    "korean",      "iso-ir-149",     "ms949",          "x-KSC5601",
};

// Entry 0 is again the result, but this table is consulted only when ICU offers no IANA name.
const char* const thaiAliases[] = {
    "windows-874-2000", "TIS-620", "windows-874", "MS874", "x-windows-874",
};

template <std::size_t N>
bool InTable(const char* const (&table)[N], const std::string& name)
{
    // ICU's comparison ignores case and punctuation, so "ksc_5601" matches "KSC_5601" and no
    // spelling variants need listing.
    for (const char* alias : table) {
        if (ucnv_compareNames(name.c_str(), alias) == 0) return true;
    }
    return false;
}

using Description = std::pair<std::string, std::string>;

const std::vector<Description>& Descriptions()
{
    // The empty row ends the lookup and supplies the empty description, so new rows go above it.
    static const std::vector<Description> table = {
        {"ANSI_X3.4-1968", "US-ASCII"},
        {"Big5", "Traditional Chinese, windows-950"},
        {"Big5-HKSCS", "Hong Kong Supplementary Character Set"},
        {"EUC-KR", "Korean, windows-51949"},
        {"Extended_UNIX_Code_Packed_Format_for_Japanese", "Japanese, EUC-JP"},
        {"GB_2312-80", "Chinese"},
        {"gb18030", "Simplified Chinese, windows-54936"},
        {"GB2312", "Simplified Chinese, EUC-CN"},
        {"GBK", "Simplified Chinese, windows-936"},
        {"ISO_8859-1:1987", "Latin 1"},
        {"ISO_8859-2:1987", "Latin 2"},
        {"ISO_8859-3:1988", "Latin 3"},
        {"ISO_8859-4:1988", "Latin 4"},
        {"ISO_8859-5:1988", "Cyrillic, windows-28595"},
        {"ISO_8859-6:1987", "Arabic, windows-28596"},
        {"ISO_8859-7:1987", "Greek, windows-28597"},
        {"ISO_8859-8:1988", "Hebrew, windows-28598"},
        {"ISO_8859-9:1989", "Latin 5, windows-28599"},
        {"ISO-8859-10", "Latin 6"},
        {"ISO-8859-13", "Latin 7, windows-28603"},
        {"ISO-8859-14", "Latin 8"},
        {"ISO-8859-15", "Latin 9, windows-28605"},
        {"KOI8-R", "Russian, windows-20866"},
        {"KOI8-U", "Ukrainian, windows-21866"},
        {"Shift_JIS", "Kanji, windows-932"},
        {"TIS-620", "Thai, windows-874"},
        {"windows-1250", "Latin 2 / Central European"},
        {"windows-1251", "Cyrillic"},
        {"windows-1252", "Latin 1 / Western European"},
        {"windows-1253", "Greek"},
        {"windows-1254", "Turkish"},
        {"windows-1255", "Hebrew"},
        {"windows-1256", "Arabic"},
        {"windows-1257", "Baltic"},
        {"windows-1258", "Vietnamese"},
        {"windows-874-2000", "Thai, TIS-620"},
        {"", ""},
    };
    return table;
}

// The name as US-ASCII bytes up to its first NUL, or false when it holds a byte above 0x7F.
bool AsAsciiName(const CharacterSet& ascii, const UStringRef<UTF8>& text, std::string& name)
{
    AutoUString<Local8Bit> converted;
    if (!ascii.ConvertFromUTF8(text, converted).IsSuccess()) return false;
    name.assign(converted.begin(), converted.SizeInUnits());
    // ICU reads the name as a C string, so the length is cut to match: the bytes "Big5", NUL, "x"
    // become "Big5".
    name.resize(std::strlen(name.c_str()));
    return true;
}

}  // namespace

std::string IANANameOrEmptyString(const std::string& name)
{
    UErrorCode status = U_ZERO_ERROR;
    // The returned pointer belongs to ICU and is copied into the result. An unknown name gives
    // null, which falls through to the Thai table.
    const char* iana = ucnv_getStandardName(name.c_str(), "IANA", &status);
    if (U_SUCCESS(status) && iana != nullptr && *iana != '\0') return iana;
    if (InTable(thaiAliases, name)) return thaiAliases[0];
    return std::string();
}

std::string StandardizedCharacterSetName(const std::string& name)
{
    // The Korean check precedes ICU's so that an IANA name of ICU's own cannot win: "ms949" gives
    // "windows-949-2000".
    if (InTable(koreanAliases, name)) return koreanAliases[0];
    std::string standard = IANANameOrEmptyString(name);
    return standard.empty() ? name : standard;
}

AutoUString<UTF8> StandardizedCharacterSetName(const UStringRef<UTF8>& name)
{
    const CharacterSet ascii("US-ASCII", CharacterSet::StopOnInvalidCharacter, true);
    std::string asciiName;
    if (!AsAsciiName(ascii, name, asciiName)) return MakeUString(name);
    const std::string standard = StandardizedCharacterSetName(asciiName);
    const auto* begin = reinterpret_cast<const uint8_t*>(standard.data());
    return MakeUString(UStringRef<UTF8>(begin, begin + standard.size()));
}

std::string GetDefaultCharacterSetName()
{
    const char* name = ucnv_getDefaultName();
    return StandardizedCharacterSetName(std::string(name != nullptr ? name : ""));
}

bool EquivalentCharacterSets(const UStringRef<UTF8>& a, const UStringRef<UTF8>& b)
{
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
    const CharacterSet ascii("US-ASCII", CharacterSet::StopOnInvalidCharacter, true);
    std::string nameA;
    std::string nameB;
    if (AsAsciiName(ascii, a, nameA) && AsAsciiName(ascii, b, nameB)) {
        // Both sides are standardized, then compared loosely, so two names unknown to ICU still
        // match when they differ only in case or punctuation.
        return ucnv_compareNames(StandardizedCharacterSetName(nameA).c_str(),
                                 StandardizedCharacterSetName(nameB).c_str()) == 0;
    }
    return EqualIgnoringCase(a, b);
}

const std::string& GetIANACharacterSetDescription(const std::string& ianaName)
{
    const std::vector<Description>& table = Descriptions();
    for (const Description& row : table) {
        // The match is exact: "GBK" finds its row, while "gbk" runs on to the empty one.
        if (row.first.empty() || row.first == ianaName) return row.second;
    }
    return table.back().second;
}

void GetIANACharacterSets(std::list<std::string>& names)
{
    names.clear();
    const int32_t count = ucnv_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
        const char* available = ucnv_getAvailableName(i);
        if (available == nullptr || *available == '\0') continue;
        // Opening the converter yields its standardized name. A converter that fails to open
        // throws ICUResult out of the function, with the caller's previous list already cleared.
        const CharacterSet set(available, CharacterSet::StopOnInvalidCharacter, true);
        std::string iana = IANANameOrEmptyString(set.Name());
        if (!iana.empty()) names.push_back(std::move(iana));
    }
    // unique() drops only adjacent duplicates, so the sort has to come first.
    names.sort();
    names.unique();
}

UStringRef<UTF8> MakeUTF8Ref(const UStringRef<IANANamedTextEncoding>& text)
{
    // The view shares the caller's bytes, so it is valid only as long as they are.
    const UStringRef<UTF8> bytes(text.begin(), text.end());
    // Text labelled UTF-8 returns here without its bytes being examined.
    if (text.Encoding() == IANANamedTextEncoding(ConstData("UTF-8"))) return bytes;
    for (const uint8_t* p = text.begin(); p < text.end(); ++p) {
        if (*p >= 0x80) throw NamedNotIANAUTF8Encoding();
    }
    return bytes;
}
