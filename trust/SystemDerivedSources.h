#pragma once
// The three sources of the system-derived key, all kept in the directory "/var/opt/KIVCommon" that every
// component on the machine shares:
//   key base  64 hexadecimal digits of a random 256-bit secret in "KIVKeyBase.id" (0400), made on first use;
//   salt      the low bytes of the modification times of four id files (0400), made on first use, as the
//             decimal text of b1 << 24 | b2 << 16 | b3 << 8 | b4;
//   IV base   the host name, recorded for the component "Relay" in the IV history.
// The directory is set to 0500 once its files exist. Creation and permission changes hold the write lock of
// ".IDAccess" (waited for at most 10 seconds, then done without it).

#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/ExceptionPL.h"

// "The system-derived key base file is damaged"
class SystemDerivedKeyBaseDamaged : public ExceptionPL {
public:
    SystemDerivedKeyBaseDamaged();
};

namespace UnixPlatform {

// "/var/opt/KIVCommon", below KIV_ROOT when it is set.
FileLocation SaltDirectory();

// "Relay".
AutoUString<UTF8> GetSystemDerivedComponentName();
// The host name, after recording it in the IV history.
AutoUString<UTF8> GetSystemDerivedIVBase();
// Creates the id files when "KIVComm.id" is missing; a missing one of the others is a file error.
AutoUString<UTF8> GetSystemDerivedSalt();
// Creates the key base file when it is missing; a file that holds no key base throws
// SystemDerivedKeyBaseDamaged (a new one would make every stored secret unreadable).
AutoUString<UTF8> GetSystemDerivedKeyBase();
AutoUString<UTF8> GetNextSystemDerivedKeyBase();
// Re-applies 0400 to the id and key base files, 0500 to the directory and 0600 to the lock files.
void FixPermissionOfSaltFiles();

}  // namespace UnixPlatform
