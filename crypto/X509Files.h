#pragma once
// Certificate files and strings in PEM form.

#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

#include <set>
#include <string>

// The first PEM certificate of the file (other text and blocks before it are skipped).
AutoX509 ReadX509File(const FileLocation& location);
// Every PEM certificate of the file, at least one.
AutoX509Stack ReadMultipleX509FromFile(const FileLocation& location);
// The first certificate of each file, in the set's order; any failure throws.
AutoX509Stack ReadX509FilesIntoStack(const std::set<FileLocation>& locations);
AutoX509 ReadX509String(const std::string& pem);
AutoX509 ReadX509UString(const UStringRef<UTF8>& pem);
// Whether ReadX509File reads the file.
bool IsValidX509File(const FileLocation& location);
void PEMWriteX509File(X509* certificate, const FileLocation& location);
// Every certificate in stack order, each block followed by an empty line.
void PEMWriteX509StackFile(STACK_OF(X509)* stack, const FileLocation& location);
