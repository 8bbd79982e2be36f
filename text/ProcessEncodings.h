#pragma once

// The process-wide encodings, fixed once at start-up on the main thread before other threads exist and only
// read afterwards: UTF-8, the local encoding (that of the machine's locale, as ICU's default converter
// names it) and the YWF encoding (that of the deployment's content files). Start-up runs InitializeICU,
// then GetDeploymentEncodingName (text/DeploymentEncodings.h), then InitializeEncoding with that name.
// Until then the local and YWF encodings are "US-ASCII".
//
// Also a fixed list of the "valid" Windows code-page names.

#include <set>
#include <string>

#include "text/CopiedUString.h"
#include "text/ICUResult.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

// Takes the locale from the environment (LC_CTYPE, then LANG, then "C.UTF-8", then "en" when the C library
// leaves none or "POSIX") and initialises ICU. Never throws: ICU's failure is in the result.
ICUResult InitializeICU();

// Fixes the YWF encoding (the standardized name of ywfEncodingName; an empty name takes ICU's default) and
// the local encoding (ICU's default converter; "utf-8" when useUTF8Locale and a UTF-8 locale can be set).
// A name ICU does not know throws the ICUResult of "ucnv_open", and nothing is changed.
void InitializeEncoding(const std::string& ywfEncodingName, bool useUTF8Locale);

const std::string& GetYWFEncodingName();
const IANANamedTextEncoding& GetYWFNamedTextEncoding();
const std::string& GetLocalEncodingName();
const IANANamedTextEncoding& GetLocalEncoding();
const std::string& GetUTF8EncodingName();
const IANANamedTextEncoding& GetUTF8Encoding();

// Whether name is one of the 14 Windows code-page names ("windows-1258" ... "windows-874"), byte for byte.
bool IsValidEncoding(const UStringRef<UTF8>& name);
void GetValidEncodings(std::set<CopiedUString<UTF8>>& names);
