/*
 * Holds one setting per accessor, as a 32-bit number, a 64-bit number or a text. Construction
 * copies the name parts and the default and then calls Load; Set writes to the store first and
 * updates the held value after that.
 */
#include "settings/ConfigurationNumber.h"

ConfigurationNumber::ConfigurationNumber(ConfigurationType t, const UStringRef<UTF8>& a, const UStringRef<UTF8>& m,
                                         const UStringRef<UTF8>& v, uint32_t defaultValue)
    : type(t), app(a), mod(m), var(v), value(defaultValue)
{
    // Runs after the initialisers, because Load reads the name parts and starts from the default
    // already in value.
    Load();
}

ConfigurationNumber::~ConfigurationNumber() = default;

// Value goes in as it stands: the default at construction, the last value held on a later call.
void ConfigurationNumber::Load() { RegistryImplementation::ReadInteger(type, app, mod, var, value); }

void ConfigurationNumber::Set(uint32_t v)
{
    // The throw comes before the assignment, so a failed write leaves value as it was.
    if (!RegistryImplementation::WriteInteger(type, app, mod, var, v)) throw ConfigurationNumberWriteError();
    value = v;
}

ConfigurationNumber64::ConfigurationNumber64(ConfigurationType t, const UStringRef<UTF8>& a,
                                             const UStringRef<UTF8>& m, const UStringRef<UTF8>& v,
                                             uint64_t defaultValue)
    : type(t), app(a), mod(m), var(v), value(defaultValue)
{
    Load();
}

ConfigurationNumber64::~ConfigurationNumber64() = default;

void ConfigurationNumber64::Load() { RegistryImplementation::ReadInteger64(type, app, mod, var, value); }

void ConfigurationNumber64::Set(uint64_t v)
{
    if (!RegistryImplementation::WriteInteger64(type, app, mod, var, v)) throw ConfigurationNumberWriteError();
    value = v;
}

ConfigurationString::ConfigurationString(ConfigurationType t, const UStringRef<UTF8>& a, const UStringRef<UTF8>& m,
                                         const UStringRef<UTF8>& v, const UStringRef<UTF8>& defaultValue)
    : type(t), app(a), mod(m), var(v), value(defaultValue)
{
    Load();
}

ConfigurationString::~ConfigurationString() = default;

void ConfigurationString::Load()
{
    // Starts from the present value, so a read that leaves the text alone keeps the default.
    AutoUString<UTF8> text = MakeUString(value.Ref());
    RegistryImplementation::ReadString(type, app, mod, var, text);
    value = text;
}

void ConfigurationString::Set(const UStringRef<UTF8>& text)
{
    if (!RegistryImplementation::WriteString(type, app, mod, var, text)) throw ConfigurationStringWriteError();
    value = text;
}
