// The run function: what every part of the relay needs before any relay object exists, then the relay body,
// then the take-down of what it set up.

#include <sys/stat.h>
#include <sys/utsname.h>

#include <memory>
#include <string>

#include "formats/XercesInitialization.h"
#include "http/client/ProductVersion.h"
#include "http/config/RelayHTTPServerConfigurationLoader.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPText.h"
#include "logging/LogFileStatusUpdater.h"
#include "logging/LogFileStatusUpdaterLogWriter.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "relay/KIVRelay.h"
#include "relay/program/RelayHooks.h"
#include "relay/program/RelayStartupLog.h"
#include "settings/ConfigurationNumber.h"
#include "settings/InstallDirectories.h"
#include "text/DeploymentEncodings.h"
#include "text/ProcessEncodings.h"

namespace {

std::string SystemText()
{
    try {
        utsname names;
        if (uname(&names) != 0) return "Unknown";
        return std::string("sysname:") + names.sysname + " release:" + names.release + " arch:" + names.machine;
    } catch (...) {
        return "Unknown";
    }
}

// The downloader's folder of trusted download certificates, in the storage directory.
FileLocation TrustedDownloadCertificatesLocation() { return StorageDirectory().Child(U8("TrustedDownloadCerts")); }

void CreateTrustedDownloadCertificatesFolder(const FileLocation& location)
{
    try {
        UnixPlatform::UnixFileInfo info;
        if (info.Set(location) != 0) CreateDirectory(location, DirectoryCreatingInfo{0755});
    } catch (...) {
        LogCriticalLine("Error in creating appCaCert path: " + HTTPText::Std(location.PathRef()));
    }
}

}  // namespace

int RelayServiceRun()
{
    // Files and folders the relay creates are its own to write, readable by others.
    umask(022);
    InstallRelayHooks(RelayHookStage::BeforeCrypto);

    HTTPServerConfiguration configuration;
    configuration.SetDefaults();
    RelayHTTPServerConfigurationLoader(U8("KIVRelay")).LoadImplementation(configuration);

    LogFileStatusUpdater logFile(U8(""), 0, 10);
    logFile.SetLogFilePath(configuration.LogFilePath.PathRef());
    logFile.SetLogFileSizeLimit(configuration.LogFileSizeLimit);
    logFile.SetLogFileRotationLimit(configuration.LogFileRotationLimit);
    LogWriterThread loggingThread;
    LogWriterLink logWriter(MakeLogFileWriter(logFile));

    const std::string missingHook = FirstMissingRelayHook(RelayHookStage::BeforeCrypto);
    if (!missingHook.empty()) {
        LogMissingHook(missingHook);
        return 1;
    }

    const auto xml = InitializeXerces();
    LogCriticalLine(std::string("Tavrix Relay version ") + KIVProduct::cVersionText + " built for " +
                    cRelayBuildPlatform + " running on " + SystemText());

    InitializeICU();
    InitializeEncoding(GetDeploymentEncodingName(), false);
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "YWF character set is " << GetYWFEncodingName();

    const ConfigurationNumber headersSizeLimit(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"),
                                               U8("HeadersSizeLimit"), 800);
    HTTPHeaders::m_headersTotalSizeLimit = static_cast<uint32_t>(uint64_t(headersSizeLimit.value) * 1024);

    FileLocation trustedCertificates;
    try {
        trustedCertificates = TrustedDownloadCertificatesLocation();
    } catch (...) {
        // Without a storage directory the relay cannot start: say why where the operator looks.
        LogCriticalLine("Error detected during service run: " + HTTPText::Std(MakeDiagnosticMessage().Ref()));
        return 1;
    }
    CreateTrustedDownloadCertificatesFolder(trustedCertificates);

    int status = 1;
    try {
        status = RelayRun(configuration);
    } catch (...) {
        LogCriticalLine("Error detected during RelayRun() :" + HTTPText::Std(MakeDiagnosticMessage().Ref()));
        status = 1;
    }
    return status;
}
