#pragma once

// RegistryImplementation: a setting named by (ConfigurationType, application, module, variable) mapped onto
// the settings store (settings/RegistrySimulator.h) and read or written as text, numbers or a location. Reads
// never throw for a missing or malformed setting: the value passed in stands. Writes report false.

#include <cstdint>

#include "platform/FileLocation.h"
#include "settings/ConfigurationType.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

class RegistryImplementation {
public:
    // False for a type outside 0 to 3 (outputs unchanged).
    static bool MakeKeyName(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                            const UStringRef<UTF8>& var, AutoUString<UTF8>& keyPath, AutoUString<UTF8>& entry);

    static void ReadString(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                           const UStringRef<UTF8>& var, AutoUString<UTF8>& value);
    static bool WriteString(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                            const UStringRef<UTF8>& var, const UStringRef<UTF8>& value);
    // The value is replaced only by a stored text that is a decimal numeral (digits only) that fits.
    static void ReadInteger(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                            const UStringRef<UTF8>& var, uint32_t& value);
    static void ReadInteger64(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                              const UStringRef<UTF8>& var, uint64_t& value);
    // Types 0 to 2 (type 3 refused, as the client keeps private numbers to itself).
    static bool WriteInteger(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                             const UStringRef<UTF8>& var, uint32_t value);
    static bool WriteInteger64(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                               const UStringRef<UTF8>& var, uint64_t value);
    // The stored path, or the empty location when nothing is stored; unchanged when reading fails.
    static void ReadFileLocation(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                                 const UStringRef<UTF8>& var, UnixPlatform::FileLocation& location);
    static bool WriteFileLocation(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                                  const UStringRef<UTF8>& var, const UnixPlatform::FileLocation& location);
    // Whether the local client's file holds a value for the setting.
    static bool ExistClientString(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                                  const UStringRef<UTF8>& var);
    // Whether the relay's own file holds a value, and the value.
    static bool ExistsComponentString(ConfigurationType type, const UStringRef<UTF8>& app,
                                      const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                      AutoUString<UTF8>& value);
    // How many key paths this thread has built for reads: each name once while it stays among the last
    // few hundred named.
    static uint64_t KeysBuiltOnThisThread();
};
