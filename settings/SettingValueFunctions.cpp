#include "settings/SettingValueFunctions.h"

#include "core/AsciiNumerals.h"
#include "settings/KIVSubsectionSettings.h"
#include "settings/UnixSettingStore.h"
#include "text/MakeUString.h"
#include "text/time/TextToTime.h"
#include "text/time/TimeText.h"

namespace {

UStringRef<UTF8> View(ConstData bytes)
{
    return UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(bytes.begin()),
                            reinterpret_cast<const uint8_t*>(bytes.end()));
}

}  // namespace

bool GetSettingValueString(const UStringRef<UTF8>& name, AutoUString<UTF8>& value, bool& found)
{
    AutoUString<UTF8> text = KIVClientSettingStore().GetString(name, found);
    if (found) value = std::move(text);
    return found;
}

bool SetSettingValueString(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    return KIVClientSettingStore().SetString(name, value);
}

bool GetSettingDateString(const UStringRef<UTF8>& name, AutoUString<UTF8>& text, bool& found)
{
    found = false;
    try {
        auto item = UnixPlatform::KIVSettingStore().FindItem(U8("Client"), name);
        if (item.AtEnd()) return false;
        found = true;
        if (!item.Setting().HasDate()) return false;
        const auto written = TimeToText(item.Setting().Date(), TimeZone::GMT());
        text = MakeUString(View(written));
        return true;
    } catch (...) {
        return false;
    }
}

bool SetSettingDateString(const UStringRef<UTF8>& name, const UStringRef<UTF8>& text)
{
    const Instant date(TextToTime(text));
    auto item = UnixPlatform::KIVSettingStore().FindItem(U8("Client"), name);
    if (item.AtEnd()) return false;
    return UnixPlatform::KIVSettingStore().SetDateOnly(U8("Client"), name, date);
}

bool GetSettingValueNumeric(const UStringRef<UTF8>& name, uint32_t& value, uint32_t min, uint32_t max,
                            uint32_t defaultValue)
{
    AutoUString<UTF8> text;
    bool found = false;
    GetSettingValueString(name, text, found);
    if (!found) {
        value = defaultValue;
        return false;
    }
    uint64_t v = 0;
    uint32_t digits = 0;
    bool repair = false;
    for (const uint8_t* p = text.begin(); p < text.end(); ++p) {
        const uint8_t c = *p;
        if (c == '\0') break;
        if (digits == 0 && c == ' ') continue;
        if (c < '0' || c > '9') {
            repair = true;
            v = defaultValue;
            break;
        }
        v = v * 10 + (c - '0');
        ++digits;
        if (v > max) {
            repair = true;
            v = max;
            break;
        }
    }
    if (!repair && digits == 0) {
        value = defaultValue;
        return true;
    }
    if (v < min) {
        repair = true;
        v = min;
    }
    bool result = true;
    if (repair) {
        const auto repaired = MakeAsciiDecimalNumeral(static_cast<uint32_t>(v));
        result = KIVClientSettingStore().SetStringValueOnly(name, View(repaired));
    }
    value = static_cast<uint32_t>(v);
    return result;
}

bool SetSettingValueNumeric(const UStringRef<UTF8>& name, uint32_t value)
{
    const auto digits = MakeAsciiDecimalNumeral(value);
    return SetSettingValueString(name, View(digits));
}

bool GetSettingValueBoolean(const UStringRef<UTF8>& name, bool& value, bool defaultValue)
{
    uint32_t number = 0;
    if (GetSettingValueNumeric(name, number, 0, 1, defaultValue ? 1 : 0)) {
        value = number != 0;
        return true;
    }
    value = defaultValue;
    return false;
}

bool SetSettingValueBoolean(const UStringRef<UTF8>& name, bool value)
{
    return SetSettingValueNumeric(name, value ? 1 : 0);
}

bool GetSettingValueFileLocation(const UStringRef<UTF8>& name, FileLocation& location,
                                 const FileLocation& defaultLocation)
{
    bool found = false;
    FileLocation stored = KIVClientSettingStore().GetFileLocation(name, found);
    location = found ? stored : defaultLocation;
    return found;
}

bool SetSettingValueFileLocation(const UStringRef<UTF8>& name, const FileLocation& location)
{
    return KIVClientSettingStore().SetFileLocation(name, location);
}
