#pragma once

// One client setting by its name (the last part of its key path, "_{app}_{mod}_{var}") in KIVClientSettingStore:
// text, numbers with a range whose repair is written back, booleans as 0 or 1, locations, and the effective date
// as text. Nothing here logs.

#include <cstdint>

#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

// The text is replaced only when found.
bool GetSettingValueString(const UStringRef<UTF8>& name, AutoUString<UTF8>& value, bool& found);
// The value dated now.
bool SetSettingValueString(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
// found: the setting exists (a deleted one included); true when it has a date, given as text in UTC.
bool GetSettingDateString(const UStringRef<UTF8>& name, AutoUString<UTF8>& text, bool& found);
// A new effective date for an existing setting (the value untouched); a text that is not a date throws.
bool SetSettingDateString(const UStringRef<UTF8>& name, const UStringRef<UTF8>& text);
// Not found: the default, false. Otherwise leading spaces then digits; anything else gives the default, a
// value above max gives max and one below min gives min, and a repaired value is written back (date kept):
// false only when that write fails. An empty value gives the default, true, nothing written.
bool GetSettingValueNumeric(const UStringRef<UTF8>& name, uint32_t& value, uint32_t min, uint32_t max,
                            uint32_t defaultValue);
bool SetSettingValueNumeric(const UStringRef<UTF8>& name, uint32_t value);
bool GetSettingValueBoolean(const UStringRef<UTF8>& name, bool& value, bool defaultValue);
bool SetSettingValueBoolean(const UStringRef<UTF8>& name, bool value);
bool GetSettingValueFileLocation(const UStringRef<UTF8>& name, FileLocation& location,
                                 const FileLocation& defaultLocation);
bool SetSettingValueFileLocation(const UStringRef<UTF8>& name, const FileLocation& location);
