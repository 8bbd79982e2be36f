#pragma once

// Install and storage directories of the server and client installations, read from the server-style settings
// on every call (nothing cached), and the locations derived from them. This belongs to the platform layer but
// reads the settings store, so it sits here, above it.

#include "platform/FileLocation.h"
#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

// An install or storage directory setting that is absent or empty.
class MissingRegistrySetting : public ExceptionPL {
public:
    explicit MissingRegistrySetting(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

// A settings file is there but could not be read (its settings are not known to be missing).
class UnreadableSettingsFile : public ExceptionPL {
public:
    explicit UnreadableSettingsFile(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

// "Software\Tavrix".
const UStringRef<UTF8> GetTavrixKeyPath();

FileLocation ServerInstallDirectory();   // Trennavar Server \ TrennavarServerFolder
FileLocation StorageDirectory();         // Trennavar Server \ GlobalOptions \ StoragePath
FileLocation ClientInstallDirectory();   // TrennavarClient \ TrennavarClientFolder
FileLocation ClientStorageDirectory();   // TrennavarClient \ GlobalOptions \ StoragePath

FileLocation ServerReferenceDirectory();     // ServerInstallDirectory()/Reference
FileLocation ClientKeyStorageDirectory();    // ClientStorageDirectory()/KeyStorage
FileLocation ClientCertificateLocation();
FileLocation ClientCACertificateLocation();
FileLocation ClientCertificateLegacyLocation();
FileLocation ClientCACertificateLegacyLocation();
FileLocation ClientKeyLocation();
