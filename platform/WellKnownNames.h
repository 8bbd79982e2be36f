#pragma once
// The product's reserved file and folder names, one constant each. Names are exact, case included. Each is an
// inline constant, so it is initialised before any later variable of a file that includes this header: code
// that runs before main() may read them.
//
// Only the names whose texts this system knows are here; the table's other reserved names (report, relay-list,
// revocation, download-cache and site-folder files of the managed client) join it when a subsystem needs them.

#include "text/UStringRef.h"

inline const UStringRef<UTF8> cRESERVED_FILENAME_UIAPP = U8("XKIVClientUI");
inline const UStringRef<UTF8> cRESERVED_FILENAME_UITRIGGERAPP = U8("TriggerClientUI");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_UIREFERENCE = U8("Reference");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_DATA = U8("__KIVData");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_UISUPPORT = U8("__UISupport");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_UICACHE = U8("__UICache");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_UISESSION = U8("__UISession");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_GLOBAL = U8("__Global");
inline const UStringRef<UTF8> cRESERVED_FILENAME_GLOBAL_OPTIONS = U8("Options");
inline const UStringRef<UTF8> cRESERVED_FILENAME_TEMPORARY_BITMAP = U8("addsite.bmp");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_LOGGING = U8("Logs");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_ACTIONHISTORY = U8("ActionHistory.db");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_POWERHISTORY = U8("PowerHistory.db");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_USERSETTINGS = U8("UserSettings.db");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_RELAYCHAIN = U8("RelayChain");
inline const UStringRef<UTF8> cRESERVED_PROFILE_TEMPNAME = U8("__ofile.htm");
inline const UStringRef<UTF8> cRESERVED_UIIMAGE_FILENAME = U8("_clientui.ico");
inline const UStringRef<UTF8> cRESERVED_MARKER = U8("__");
inline const UStringRef<UTF8> cRESERVED_EXCEPTION_PREFIX = U8("__ok");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_NOTATION_TEMP = U8(".tmp");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_NOTATION = U8(".dat");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_SITE_LOG_FILE = U8(".log");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_SITE_BACKUP_LOG_FILE = U8(".bkg");
inline const UStringRef<UTF8> cRESERVED_CLIENT_KEYSTORAGE_DIR = U8("KeyStorage");
inline const UStringRef<UTF8> cRESERVED_CLIENT_KEYSTORAGE_KEY = U8("__ClientKey.pvk");
inline const UStringRef<UTF8> cRESERVED_CLIENT_KEYSTORAGE_CLIENT_CERTIFICATE = U8("__ClientCertificate.crt");
inline const UStringRef<UTF8> cRESERVED_CLIENT_KEYSTORAGE_CLIENTCA_CERTIFICATE = U8("__ClientCACertificate.crt");
inline const UStringRef<UTF8> cRESERVED_CLIENT_KEYSTORAGE_CLIENT_CERTIFICATE_LEGACY = U8("__ClientCertLegacy.crt");
inline const UStringRef<UTF8> cRESERVED_CLIENT_KEYSTORAGE_CLIENTCA_CERTIFICATE_LEGACY = U8("__ClientCACertLegacy.crt");
inline const UStringRef<UTF8> cRESERVED_EXTENSION = U8(".htm");
inline const UStringRef<UTF8> cRESERVED_EXTENSION_LONG = U8(".html");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_TEXT = U8(".txt");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_ADVICE_FILE = U8(".ywf");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_ADVICE_POOL = U8(".ywg");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_SITE_DEFINITION = U8(".ywm");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_DLL = U8(".so");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_SITE_DATA = U8("");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_PREFERENCES = U8("");
inline const UStringRef<UTF8> cRESERVED_FILE_EXTENSION_PROFILE = U8("");
inline const UStringRef<UTF8> cRESERVED_SITE_FILELIST = U8("FileList");
inline const UStringRef<UTF8> cRESERVED_SITE_MASTHEAD = U8("Masthead");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_GATHERING = U8("Get");
inline const UStringRef<UTF8> cRESERVED_DIRECTORY_NOTATIONS = U8("Tmp");
inline const UStringRef<UTF8> cRESERVED_FILENAME_ACTION_MASTHEAD = U8("__action.ywm");
inline const UStringRef<UTF8> cRESERVED_SITE_ALTERNATE_MASTHEAD = U8("masthead");
