/*
 * Reads a client setting through a temporary ConfigurationString, whose constructor does the
 * lookup, and hands that function to the text layer as a plain pointer, so it carries no state.
 */
#include "settings/ClientStringSettingReader.h"

#include "settings/ConfigurationNumber.h"
#include "text/DeploymentEncodings.h"

CopiedUString<UTF8> ReadClientStringSetting(const UStringRef<UTF8>& component, const UStringRef<UTF8>& section,
                                            const UStringRef<UTF8>& name, const UStringRef<UTF8>& defaultValue)
{
    return ConfigurationString(cConfigurationClient, component, section, name, defaultValue).value;
}

void InstallClientStringSettingReader() { SetClientStringSettingReader(&ReadClientStringSetting); }
