#include "download/DownloadError.h"

#include "logging/RequirementFailure.h"

namespace {

struct CodeText {
    DownloadError::DownloadErrorCode code;
    UStringRef<UTF8> text;
};

const CodeText cCodes[] = {
    {DownloadError::DownloadWhitelistFailure, U8("DownloadWhitelistFailure")},
    {DownloadError::RemovedFromCache, U8("RemovedFromCache")},
    {DownloadError::ActiveDownloadsNoSpace, U8("ActiveDownloadsNoSpace")},
    {DownloadError::Generic, U8("Generic")},
};

}  // namespace

DownloadError::DownloadError(DownloadErrorCode c, const UStringRef<UTF8>& m) : code(c), message(m) {}

void DownloadError::SetErrorCode(const UStringRef<UTF8>& text, DownloadErrorCode& code)
{
    for (const CodeText& entry : cCodes) {
        if (text == entry.text) {
            code = entry.code;
            return;
        }
    }
    ShowRequirementFailure(__FILE__, __LINE__, "known download error code text");
}

UStringRef<UTF8> DownloadError::ErrorCodeText(DownloadErrorCode code)
{
    for (const CodeText& entry : cCodes)
        if (entry.code == code) return entry.text;
    ShowRequirementFailure(__FILE__, __LINE__, "known download error code");
}

bool operator==(const DownloadError& a, const DownloadError& b) { return a.code == b.code && a.message == b.message; }

void XMLSave(XMLWriter& writer, DownloadError::DownloadErrorCode code)
{
    XMLSave(writer, DownloadError::ErrorCodeText(code));
}

void XMLLoad(const XMLElement& element, DownloadError::DownloadErrorCode& code)
{
    DownloadError::SetErrorCode(element.GetValue(), code);
}

void JSONSerialize(JSONWriter& writer, DownloadError::DownloadErrorCode code)
{
    JSONSerialize(writer, DownloadError::ErrorCodeText(code));
}

void JSONSerialize(const SharingPtr<JSONValue>& value, DownloadError::DownloadErrorCode& code)
{
    CopiedUString<UTF8> text;
    JSONSerialize(value, text);
    DownloadError::SetErrorCode(text.Ref(), code);
}
