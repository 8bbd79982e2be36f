/*
 * Copies the setting's UTF-8 bytes into a std::string; a missing setting gives an empty NullOr,
 * distinct from a stored empty text.
 */
#include "crypto/ClientFipsModeSetting.h"

#include "settings/SettingValueFunctions.h"

NullOr<std::string> ReadClientFipsModeSetting()
{
    AutoUString<UTF8> value;
    bool found = false;
    if (!GetSettingValueString(U8("_KIVClient_Cryptography_FipsMode"), value, found))
        return NullOr<std::string>();
    const UStringRef<UTF8> text = value.Ref();
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}
