/*
 * Overwrites a server configuration field by field with stored settings. Every getter comes down
 * to one of two reads, a number or a text, made for the component given at construction and the
 * one section named below. Switches, intervals and the percentage are converted to a number before
 * the read, to serve as its default, and back afterwards. The configuration passed in therefore
 * has to hold meaningful values before loading starts.
 */
#include "http/config/RelayHTTPServerConfigurationLoader.h"

#include "settings/ConfigurationNumber.h"
#include "text/MakeUString.h"

namespace {

const UStringRef<UTF8> cSection = U8("HTTPServer");

}  // namespace

uint32_t RelayHTTPServerConfigurationLoader::GetConfigurationNumber(const UStringRef<UTF8>& name,
                                                                    uint32_t defaultValue) const
{
    return ConfigurationNumber(cConfigurationClient, m_component.Ref(), cSection, name, defaultValue).value;
}

AutoUString<UTF8> RelayHTTPServerConfigurationLoader::GetConfigurationString(const UStringRef<UTF8>& name,
                                                                             const UStringRef<UTF8>& defaultValue) const
{
    // The setting is a local object, so its text is copied out; a view of it would dangle once
    // this method returns.
    const ConfigurationString setting(cConfigurationClient, m_component.Ref(), cSection, name, defaultValue);
    return MakeUString(setting.value.Ref());
}

TimeInterval RelayHTTPServerConfigurationLoader::GetConfigurationInterval(const UStringRef<UTF8>& name,
                                                                          TimeInterval defaultValue) const
{
    // Integer division drops the fraction of a second: a default of 2500000 microseconds is passed
    // on as 2, and comes back as 2 seconds when the setting is absent.
    const uint32_t defaultSeconds = static_cast<uint32_t>(defaultValue.Microseconds() / 1000000);
    // Kept in 64 bits so that the multiplication cannot overflow: the largest setting, 4294967295
    // seconds, becomes 4294967295000000 microseconds, which also fits int64_t.
    const uint64_t seconds = GetConfigurationNumber(name, defaultSeconds);
    return TimeInterval(static_cast<int64_t>(seconds * 1000000u));
}

FileLocation RelayHTTPServerConfigurationLoader::GetConfigurationFile(const UStringRef<UTF8>& name,
                                                                      const FileLocation& defaultValue) const
{
    return FileLocation(GetConfigurationString(name, defaultValue.PathRef()));
}

NullOr<FileLocation> RelayHTTPServerConfigurationLoader::GetNullOrConfigurationFile(const UStringRef<UTF8>& name) const
{
    // With an empty default, an absent setting looks the same as an empty one, so the single size
    // test below covers both.
    AutoUString<UTF8> text = GetConfigurationString(name, U8(""));
    if (text.Ref().SizeInUnits() == 0) return NullOr<FileLocation>();
    return NullOr<FileLocation>(FileLocation(std::move(text)));
}

bool RelayHTTPServerConfigurationLoader::GetSwitch(const UStringRef<UTF8>& name, bool current) const
{
    // The current state goes in as 1 or 0 and comes back unchanged when nothing is stored; a
    // stored 2 counts as on, just like 1.
    return GetConfigurationNumber(name, current ? 1 : 0) != 0;
}

// Fields are replaced one after another in the caller's object, so if a read throws, those before
// it already have their new values.
void RelayHTTPServerConfigurationLoader::LoadImplementation(HTTPServerConfiguration& c) const
{
    c.IsEnabled = GetSwitch(U8("IsEnabled"), c.IsEnabled);
    c.PortNumber = GetConfigurationNumber(U8("PortNumber"), c.PortNumber);
    c.MaxConnections = GetConfigurationNumber(U8("MaxConnections"), c.MaxConnections);
    c.MaxConnectionsPerAddress = GetConfigurationNumber(U8("MaxConnectionsPerAddress"), c.MaxConnectionsPerAddress);
    // The default is a view of the very field being assigned. The getter returns text of its own,
    // so replacing the field does not disturb the result.
    c.HostName = GetConfigurationString(U8("HostName"), c.HostName.Ref());
    c.LogFilePath = GetConfigurationFile(U8("LogFilePath"), c.LogFilePath);
    c.LogFileSizeLimit = GetConfigurationNumber(U8("LogFileSizeLimit"), c.LogFileSizeLimit);
    c.LogFileRotationLimit = GetConfigurationNumber(U8("LogFileRotationLimit"), c.LogFileRotationLimit);
    c.MaxRequestLineLength = GetConfigurationNumber(U8("MaxRequestLineLength"), c.MaxRequestLineLength);
    c.ReadTimeOut = GetConfigurationInterval(U8("ReadTimeOut"), c.ReadTimeOut);
    c.WriteTimeOut = GetConfigurationInterval(U8("WriteTimeOut"), c.WriteTimeOut);
    c.MinBodyBytesPerSecond = GetConfigurationNumber(U8("MinBodyBytesPerSecond"), c.MinBodyBytesPerSecond);
    c.MaxThreadSharePerAddress = GetConfigurationNumber(U8("MaxThreadSharePerAddress"), c.MaxThreadSharePerAddress);
    c.ServerRootPath = GetConfigurationFile(U8("ServerRootPath"), c.ServerRootPath);
    c.ThrottleKBPS = GetConfigurationNumber(U8("ThrottleKBPS"), c.ThrottleKBPS);
    c.UseSSLFlag = GetSwitch(U8("UseSSLFlag"), c.UseSSLFlag);
    c.RequireTLS12 = GetSwitch(U8("RequireTLS12"), c.RequireTLS12);
    c.AllowSSLMixedMode = GetSwitch(U8("AllowSSLMixedMode"), c.AllowSSLMixedMode);
    c.SSLCertificateFilePath = GetConfigurationFile(U8("SSLCertificateFilePath"), c.SSLCertificateFilePath);
    c.SSLPrivateKeyFilePath = GetConfigurationFile(U8("SSLPrivateKeyFilePath"), c.SSLPrivateKeyFilePath);
    c.DynamicThrottleEnabled = GetSwitch(U8("DynamicThrottleEnabled"), c.DynamicThrottleEnabled);
    c.DynamicThrottleMaxKBPS = GetConfigurationNumber(U8("DynamicThrottleMaxKBPS"), c.DynamicThrottleMaxKBPS);
    c.DynamicThrottleMinKBPS = GetConfigurationNumber(U8("DynamicThrottleMinKBPS"), c.DynamicThrottleMinKBPS);
    // The field holds a fraction while the setting holds whole percent: 0.25 is passed as 25 and
    // read back as 0.25. Anything finer is cut off, so 0.125 becomes 12 and then 0.12. Going
    // through int64_t keeps the conversion of a negative value defined, which a direct cast from
    // double to uint32_t would not.
    const uint32_t percent = static_cast<uint32_t>(static_cast<int64_t>(c.DynamicThrottlePercentage * 100.0));
    c.DynamicThrottlePercentage =
        static_cast<double>(GetConfigurationNumber(U8("DynamicThrottlePercentage"), percent)) / 100.0;
    // The field's present value is not offered as a default here, so an absent setting clears
    // whatever the field held.
    c.HttpLogDirectoryPath = GetNullOrConfigurationFile(U8("HttpLogDirectoryPath"));
    c.HttpLogExpirationDays = GetConfigurationNumber(U8("HttpLogExpirationDays"), c.HttpLogExpirationDays);
    c.BindAddressList = GetConfigurationString(U8("BindAddressList"), c.BindAddressList.Ref());
    c.UseKeepAlive = GetSwitch(U8("UseKeepAlive"), c.UseKeepAlive);
    c.RequestClientCertificate = GetSwitch(U8("RequestClientCertificate"), c.RequestClientCertificate);
}
