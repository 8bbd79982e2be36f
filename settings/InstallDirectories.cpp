#include "settings/InstallDirectories.h"

#include "platform/WellKnownNames.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistrySimulator.h"
#include "text/MakeUString.h"
#include "text/UFormat.h"

namespace {

FileLocation ReadDirectory(const UStringRef<UTF8>& component, const UStringRef<UTF8>& section,
                           const UStringRef<UTF8>& entry, const UStringRef<UTF8>& setting)
{
    const ConfigurationString value(cConfigurationServer, component, section, entry, U8(""));
    if (value.value.SizeInUnits() == 0) {
        // A settings file that could not be opened (out of descriptors, say) does not make its settings
        // missing ones.
        const std::string unreadable = UnreadableConfigFiles();
        if (!unreadable.empty()) {
            const auto* text = reinterpret_cast<const unsigned char*>(unreadable.data());
            throw UnreadableSettingsFile(
                MakeUString(UFixedFormat("Cannot read the settings files for {base}{setting}: {files}") +
                            GetTavrixKeyPath() + setting + UStringRef<UTF8>(text, text + unreadable.size()))
                    .Ref());
        }
        throw MissingRegistrySetting(
            MakeUString(UFixedFormat("Missing configuration setting {base}{setting}") + GetTavrixKeyPath() + setting)
                .Ref());
    }
    return FileLocation(value.value.Ref());
}

}  // namespace

const UStringRef<UTF8> GetTavrixKeyPath() { return U8("Software\\Tavrix"); }

FileLocation ServerInstallDirectory()
{
    return ReadDirectory(U8("Trennavar Server"), U8(""), U8("TrennavarServerFolder"),
                         U8("\\Trennavar Server\\TrennavarServerFolder"));
}

FileLocation StorageDirectory()
{
    return ReadDirectory(U8("Trennavar Server"), U8("GlobalOptions"), U8("StoragePath"),
                         U8("\\Trennavar Server\\GlobalOptions\\StoragePath"));
}

FileLocation ClientInstallDirectory()
{
    return ReadDirectory(U8("TrennavarClient"), U8(""), U8("TrennavarClientFolder"),
                         U8("\\TrennavarClient\\TrennavarClientFolder"));
}

FileLocation ClientStorageDirectory()
{
    return ReadDirectory(U8("TrennavarClient"), U8("GlobalOptions"), U8("StoragePath"),
                         U8("\\TrennavarClient\\GlobalOptions\\StoragePath"));
}

FileLocation ServerReferenceDirectory() { return ServerInstallDirectory().Child(U8("Reference")); }

FileLocation ClientKeyStorageDirectory() { return ClientStorageDirectory().Child(cRESERVED_CLIENT_KEYSTORAGE_DIR); }

FileLocation ClientCertificateLocation()
{
    return ClientKeyStorageDirectory().Child(cRESERVED_CLIENT_KEYSTORAGE_CLIENT_CERTIFICATE);
}

FileLocation ClientCACertificateLocation()
{
    return ClientKeyStorageDirectory().Child(cRESERVED_CLIENT_KEYSTORAGE_CLIENTCA_CERTIFICATE);
}

FileLocation ClientCertificateLegacyLocation()
{
    return ClientKeyStorageDirectory().Child(cRESERVED_CLIENT_KEYSTORAGE_CLIENT_CERTIFICATE_LEGACY);
}

FileLocation ClientCACertificateLegacyLocation()
{
    return ClientKeyStorageDirectory().Child(cRESERVED_CLIENT_KEYSTORAGE_CLIENTCA_CERTIFICATE_LEGACY);
}

FileLocation ClientKeyLocation() { return ClientKeyStorageDirectory().Child(cRESERVED_CLIENT_KEYSTORAGE_KEY); }
