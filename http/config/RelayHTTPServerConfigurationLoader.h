#pragma once

// RelayHTTPServerConfigurationLoader: fills the relay's HTTPServerConfiguration from the settings of its
// component, section "HTTPServer" (stored keys "_KIVRelay_HTTPServer_" + name). Every setting but
// "HttpLogDirectoryPath" is read with the field's current value as its default, so a setting that is absent
// or unreadable (an empty text, not a decimal numeral, above 4294967295) keeps what the field holds.
// Switches are numbers (non-zero: on), intervals whole seconds, the dynamic throttle share whole percent.
// Called once, at start-up, after HTTPServerConfiguration::SetDefaults.

#include "http/server/HTTPServerConfiguration.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class RelayHTTPServerConfigurationLoader {
public:
    explicit RelayHTTPServerConfigurationLoader(const UStringRef<UTF8>& component) : m_component(component) {}

    uint32_t GetConfigurationNumber(const UStringRef<UTF8>& name, uint32_t defaultValue) const;
    AutoUString<UTF8> GetConfigurationString(const UStringRef<UTF8>& name, const UStringRef<UTF8>& defaultValue) const;
    TimeInterval GetConfigurationInterval(const UStringRef<UTF8>& name, TimeInterval defaultValue) const;
    FileLocation GetConfigurationFile(const UStringRef<UTF8>& name, const FileLocation& defaultValue) const;
    // Empty when the stored text is empty or absent.
    NullOr<FileLocation> GetNullOrConfigurationFile(const UStringRef<UTF8>& name) const;

    // Reads the 27 settings into the configuration.
    void LoadImplementation(HTTPServerConfiguration& configuration) const;

private:
    bool GetSwitch(const UStringRef<UTF8>& name, bool current) const;

    CopiedUString<UTF8> m_component;
};
