/*
 * Turns the numeric classifications of an audit line into fixed words, each overload using the
 * value as an index into its own table. The tables are positional: their order has to follow the
 * enumerator values, so a new enumerator needs its text at the matching place.
 */
#include "logging/AuditFields.h"

namespace {

// N is deduced from the array, so the bound grows with the table: with six sources, 5 gives CLIENT
// and 6 takes the fallback.
template <size_t N>
UStringRef<UTF8> Pick(const UStringRef<UTF8> (&texts)[N], uint32_t value)
{
    return value < N ? texts[value] : U8("");
}

}  // namespace

namespace AuditEnum {

UStringRef<UTF8> ToUTF8Ref(const AuditMessageVersion version)
{
    static const UStringRef<UTF8> texts[] = {U8("1")};
    return Pick(texts, version);
}

UStringRef<UTF8> ToUTF8Ref(const AuditMessagePriority priority)
{
    static const UStringRef<UTF8> texts[] = {U8("EMERG"), U8("ERROR"), U8("INFO"), U8("WARN")};
    // Bypasses Pick because its fallback is a real word; the 4 must stay equal to the table's
    // length.
    return priority < 4 ? texts[priority] : U8("INFO");
}

UStringRef<UTF8> ToUTF8Ref(const AuditEventSource source)
{
    static const UStringRef<UTF8> texts[] = {U8("CONSOLE"), U8("RESTAPI"), U8("WEBUI"),
                                             U8("SERVER"),  U8("RELAY"),   U8("CLIENT")};
    return Pick(texts, source);
}

UStringRef<UTF8> ToUTF8Ref(const AuditEventLabel label)
{
    static const UStringRef<UTF8> texts[] = {U8("ACTION"), U8("AUTHZ"), U8("COMPUTER"), U8("ROLE"),
                                             U8("SITE"),   U8("USER"),  U8("SETTING"),  U8("DATABASE")};
    return Pick(texts, label);
}

UStringRef<UTF8> ToUTF8Ref(const AuditEventType type)
{
    static const UStringRef<UTF8> texts[] = {U8("LOGIN"),  U8("LOGOUT"), U8("CREATE"),
                                             U8("DELETE"), U8("UPDATE"), U8("SEARCH")};
    return Pick(texts, type);
}

}  // namespace AuditEnum
