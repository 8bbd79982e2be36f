#pragma once
// The deployment masthead's encoding headers, read for the text layer's start-up before anything is
// verified: "x-kiv-ywf-charset" (the encoding of content files) and "x-kiv-report-charset" (the encoding of
// reports), header fields of the masthead's signed part, each at most 256 bytes of UTF-8. The signature is
// not checked.

#include <string>

#include "core/DebuggableException.h"
#include "platform/FileLocation.h"

// A header value is longer than the 256 bytes a masthead allows.
class MastheadHeaderTooLong : public DebuggableException {};
// The verified masthead is asked for, which the deployment masthead holder reads; it is not available here.
class VerifiedMastheadReaderUnavailable : public DebuggableException {};

// Both values in the local 8-bit encoding, empty when a header is absent. Reading and parsing errors pass to
// the caller, and the outputs are then unchanged.
void GetEncodingNamesFromMasthead(const FileLocation& location, std::string& reportCharset, std::string& ywfCharset);

// The text layer's masthead reader (SetDeploymentMastheadYWFCharsetReader): the given location or the
// deployment masthead's, read unverified while the crypto layer is not initialised. Once it is, only a
// verified masthead may answer, and this reader throws VerifiedMastheadReaderUnavailable so that the
// settings decide.
std::string ReadDeploymentMastheadYWFCharset(const FileLocation* mastheadLocation);

// Installs ReadDeploymentMastheadYWFCharset as that reader; the relay calls it at start-up.
void InstallDeploymentMastheadYWFCharsetReader();
