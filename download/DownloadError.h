#pragma once

// Why a download failed: a code and a message. The codes' texts are the same in every text, XML and JSON
// form; an unknown text is a requirement failure and leaves the code as it was.

#include <cstdint>

#include "formats/JSONSerialize.h"
#include "formats/XMLSerialize.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class DownloadError {
public:
    enum DownloadErrorCode : int32_t {
        DownloadWhitelistFailure = 0,
        RemovedFromCache = 1,
        ActiveDownloadsNoSpace = 2,
        Generic = 3,
    };

    DownloadError() = default;
    DownloadError(DownloadErrorCode code, const UStringRef<UTF8>& message);

    // The code whose text equals text exactly; any other text is a requirement failure.
    static void SetErrorCode(const UStringRef<UTF8>& text, DownloadErrorCode& code);
    static UStringRef<UTF8> ErrorCodeText(DownloadErrorCode code);

    DownloadErrorCode code = Generic;
    CopiedUString<UTF8> message;
};

bool operator==(const DownloadError& a, const DownloadError& b);
inline bool operator!=(const DownloadError& a, const DownloadError& b) { return !(a == b); }

void XMLSave(XMLWriter& writer, DownloadError::DownloadErrorCode code);
void XMLLoad(const XMLElement& element, DownloadError::DownloadErrorCode& code);
void JSONSerialize(JSONWriter& writer, DownloadError::DownloadErrorCode code);
void JSONSerialize(const SharingPtr<JSONValue>& value, DownloadError::DownloadErrorCode& code);
