#pragma once

// The deployment's encodings: which encoding its content (YWF) files are written in, taken at start-up
// from the deployment masthead's header "x-kiv-ywf-charset", else from the client settings
// KIVClient/YwfEncoding/IANAName and KIVClient/DeploymentEncoding/IANAName, else from ICU's default
// converter. The answer is a name as found; InitializeEncoding (text/ProcessEncodings.h) standardizes it.
//
// Upward links, supplied by the higher layers when the relay starts (tests use doubles), as the crypto
// layer takes the masthead's FIPS header: the masthead's header is read by the site-content layer (site/),
// which alone knows the masthead's default location, its format and, once the crypto layer is initialised,
// how to verify it; the settings are read by the settings store (settings/). FileLocation is only passed
// through here, never used, so this layer links nothing of platform/.

#include <string>

#include "core/DebuggableException.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class FileLocation;

// The "x-kiv-ywf-charset" value of the deployment masthead at mastheadLocation (null: the masthead's
// default location), in the local 8-bit encoding, empty when the header is absent. While the crypto layer
// is not initialised the signature is not checked; afterwards the value comes from the verified masthead.
// Throws when the masthead cannot be located, read, parsed or verified.
using DeploymentMastheadYWFCharsetReader = std::string (*)(const FileLocation* mastheadLocation);
void SetDeploymentMastheadYWFCharsetReader(DeploymentMastheadYWFCharsetReader reader);
class DeploymentMastheadYWFCharsetReaderMissing : public DebuggableException {};

// A client setting (type 2) of the given component, section and name: its stored value, else the default.
using ClientStringSettingReader = CopiedUString<UTF8> (*)(const UStringRef<UTF8>& component,
                                                          const UStringRef<UTF8>& section,
                                                          const UStringRef<UTF8>& name,
                                                          const UStringRef<UTF8>& defaultValue);
void SetClientStringSettingReader(ClientStringSettingReader reader);
class ClientStringSettingReaderMissing : public DebuggableException {};

// The name of the encoding of the deployment's content files. Nothing the masthead reader throws gets out:
// the settings decide then. Without both readers installed it throws their ...Missing exception rather
// than guess; a setting value that has no local 8-bit form throws the transcoder's exception.
std::string GetDeploymentEncodingName(const FileLocation* mastheadLocation = nullptr);
