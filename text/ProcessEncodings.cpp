/*
 * Holds the process-wide encodings as pairs of a name and the object built from it, which the
 * getters return by reference without a lock. InitializeICU settles the C locale before it loads
 * ICU; InitializeEncoding then resolves both names through CharacterSet and assigns the globals in
 * place, so a reference obtained earlier shows the new value afterwards. The code-page set is
 * constant and independent of both calls.
 */
#include "text/ProcessEncodings.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <unicode/uclean.h>

#include "text/CharacterSet.h"

namespace {

IANANamedTextEncoding EncodingNamed(const std::string& name)
{
    return IANANamedTextEncoding(ConstData(name.data(), name.data() + name.size()));
}

CopiedUString<UTF8> Utf8(const char* text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    return CopiedUString<UTF8>(UStringRef<UTF8>(begin, begin + std::strlen(text)));
}

const CopiedUString<UTF8> encodings[14] = {
    Utf8("windows-1258"), Utf8("windows-1257"), Utf8("windows-1256"), Utf8("windows-1255"), Utf8("windows-1254"),
    Utf8("windows-1253"), Utf8("windows-1252"), Utf8("windows-1251"), Utf8("windows-1250"), Utf8("windows-950"),
    Utf8("windows-949"),  Utf8("windows-936"),  Utf8("windows-932"),  Utf8("windows-874"),
};
// Must stay below encodings: globals of one source file are constructed in order of definition,
// and the set copies those strings. The name and encoding pairs below depend on the same order.
const std::set<CopiedUString<UTF8>> validEncodings(std::begin(encodings), std::end(encodings));

std::string g_ywfEncodingName = "US-ASCII";
IANANamedTextEncoding g_ywfEncoding = EncodingNamed(g_ywfEncodingName);
std::string g_localEncodingName = "US-ASCII";
IANANamedTextEncoding g_localEncoding = EncodingNamed(g_localEncodingName);
const std::string g_utf8EncodingName = "UTF-8";
const IANANamedTextEncoding g_utf8Encoding = EncodingNamed(g_utf8EncodingName);

// A locale name that stands for none: shorter than two characters (so "C" too) or "POSIX".
bool IsNoLocale(const std::string& locale) { return locale.size() < 2 || locale == "POSIX"; }

}  // namespace

ICUResult InitializeICU()
{
    std::setlocale(LC_ALL, "");
    // A null locale only queries. A later setlocale call may overwrite the returned string, so it
    // is copied at once.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string locale = current != nullptr ? current : "";
    // If the environment names a locale that is not installed, the call above fails and the query
    // still gives "C"; the variable's own text is then used.
    if (IsNoLocale(locale)) {
        if (const char* value = std::getenv("LC_CTYPE")) locale = value;
    }
    if (IsNoLocale(locale)) {
        if (const char* value = std::getenv("LANG")) locale = value;
    }
    if (IsNoLocale(locale)) {
        // No usable locale in the environment: the UTF-8 C locale when the machine has it.
        locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr ? "C.UTF-8" : "en";
    }
    // A name the C library does not have leaves LC_CTYPE unchanged, and ICU is initialised all the
    // same.
    std::setlocale(LC_CTYPE, locale.c_str());

    ICUResult result("u_init");
    u_init(&result.code);
    if (!result.IsSuccess()) u_cleanup();
    return result;
}

void InitializeEncoding(const std::string& ywfEncodingName, bool useUTF8Locale)
{
    std::string ywfName;
    {
        const CharacterSet set(ywfEncodingName, CharacterSet::StopOnInvalidCharacter, true);
        ywfName = set.Name();
    }
    const IANANamedTextEncoding ywfEncoding = EncodingNamed(ywfName);

    std::string localName;
    {
        const CharacterSet set(static_cast<const char*>(nullptr), CharacterSet::StopOnInvalidCharacter, true);
        localName = set.Name();
    }
    // The flag is tested first, so the locale of the whole process changes only on request. The
    // name is lower case here, unlike "UTF-8" in g_utf8EncodingName, so comparing the two byte for
    // byte fails.
    if (useUTF8Locale && std::setlocale(LC_ALL, "en_US.UTF-8") != nullptr) localName = "utf-8";
    const IANANamedTextEncoding localEncoding = EncodingNamed(localName);

    // Both converter lookups lie above, so an unknown name throws while the old pairs still stand.
    g_ywfEncodingName = ywfName;
    g_ywfEncoding = ywfEncoding;
    g_localEncodingName = localName;
    g_localEncoding = localEncoding;
}

const std::string& GetYWFEncodingName() { return g_ywfEncodingName; }
const IANANamedTextEncoding& GetYWFNamedTextEncoding() { return g_ywfEncoding; }
const std::string& GetLocalEncodingName() { return g_localEncodingName; }
const IANANamedTextEncoding& GetLocalEncoding() { return g_localEncoding; }
const std::string& GetUTF8EncodingName() { return g_utf8EncodingName; }
const IANANamedTextEncoding& GetUTF8Encoding() { return g_utf8Encoding; }

bool IsValidEncoding(const UStringRef<UTF8>& name)
{
    return validEncodings.count(CopiedUString<UTF8>(name)) != 0;
}

void GetValidEncodings(std::set<CopiedUString<UTF8>>& names) { names = validEncodings; }
