#pragma once

// CGI-style request handling: start here.
//
//   http/server/cgi/CGIParameterMgr.h   the named parameters of one request: query, form, multipart (this header)
//   http/server/cgi/CGIParameter.h      one parameter and its values
//   http/server/cgi/CGIUtility.h        pair splitting, dates, raw CGI answers, masking of logged URLs
//
// CGIParameterMgr: the named parameters of one request, from a URL's query string or from a body sent as a
// URL-encoded form or as multipart/form-data. Names are exact (case-sensitive); each keeps its values in
// the order added, and an empty value is never added. Multipart values are the parts' bytes exactly as
// sent. Typed getters fail with the exceptions of CGIParameter.h; a failed getter changes nothing.
//
// ReadParameters collects a body within the process-wide limit, the setting KIVRelay/HTTPServer/
// BodySizeLimit in mebibytes (default 100), read once, on first use.

#include <cstdint>
#include <map>
#include <vector>

#include "core/DataReader.h"
#include "core/DataReceiver.h"
#include "formats/URL.h"
#include "formats/URLEncodedData.h"
#include "formats/URLEncodedString.h"
#include "formats/URLInfo.h"
#include "formats/URLQueryBuilder.h"
#include "http/server/cgi/CGIParameter.h"
#include "text/CopiedUString.h"
#include "text/ExceptionPL.h"

class HTTPBodySizeLimitReached : public ExceptionPL {
public:
    HTTPBodySizeLimitReached()
        : ExceptionPL(
              U8("The request cannot be fulfilled because the maximum size for the HTTP body has been reached."))
    {
    }
};

// Collects a body as UTF-8 text; HTTPBodySizeLimitReached before the text would pass the limit.
class UStringHTTPReceiver : public DataReceiver {
public:
    UStringHTTPReceiver(CopiedUString<UTF8>& target, uint64_t limit) : m_target(target), m_limit(limit) {}
    using DataReceiver::Receive;
    void Start() override { m_target = CopiedUString<UTF8>(); }
    void Receive(ConstData data) override;
    void ReceiveEnd() override {}

private:
    CopiedUString<UTF8>& m_target;
    uint64_t m_limit;
};

class CGIParameterMgr {
public:
    using Map = std::map<CopiedUString<UTF8>, CGIParameter>;

    CGIParameterMgr() = default;
    explicit CGIParameterMgr(const URLInfo& info) { InitFromInfo(info); }
    explicit CGIParameterMgr(const URL& url) : CGIParameterMgr(URLInfo(url)) {}

    // The query's parameters; the URL without its query is kept for GetURL.
    void InitFromInfo(const URLInfo& info);
    // multipart/form-data with a boundary, else a URL-encoded form; replaces every parameter.
    void SetParamsFromString(const UStringRef<UTF8>& data, const UStringRef<UTF8>& contentType);
    // A URL-encoded form, added to what is there. A raw CR or LF inside raises InvalidParameterString.
    void AddParamsFromString(const UStringRef<UTF8>& data);

    // A new name is inserted; the values of a present name get the parameter's values appended.
    CGIParameterMgr& AddParameter(const CGIParameter& parameter);
    void SetParameter(const CGIParameter& parameter);
    bool ExistsParam(const UStringRef<UTF8>& name) const;
    bool DeleteParam(const UStringRef<UTF8>& name);
    void MakeEmpty() { m_parameters.clear(); }
    const Map& Parameters() const { return m_parameters; }

    // URLParameterNotFound for an absent name.
    const CGIParameter& GetParameterObject(const UStringRef<UTF8>& name) const;
    CGIParameter& GetParameterObject(const UStringRef<UTF8>& name);
    // The shared empty parameter for an absent name.
    const CGIParameter& GetParameterObjectIfExists(const UStringRef<UTF8>& name) const;

    UStringRef<UTF8> GetSingleValueString(const UStringRef<UTF8>& name) const;
    bool GetSingleValueBool(const UStringRef<UTF8>& name) const;
    int32_t GetSingleValueInt(const UStringRef<UTF8>& name) const;
    uint32_t GetSingleValueUInt(const UStringRef<UTF8>& name) const;
    int64_t GetSingleValueInt64(const UStringRef<UTF8>& name) const;
    uint64_t GetSingleValueUInt64(const UStringRef<UTF8>& name) const;
    UStringRef<UTF8> GetSingleValueStringIfExists(const UStringRef<UTF8>& name) const;
    bool GetSingleValueBoolIfExists(const UStringRef<UTF8>& name, bool defaultValue) const;
    int32_t GetSingleValueIntIfExists(const UStringRef<UTF8>& name, int32_t defaultValue) const;
    uint32_t GetSingleValueUIntIfExists(const UStringRef<UTF8>& name, uint32_t defaultValue) const;
    int64_t GetSingleValueInt64IfExists(const UStringRef<UTF8>& name, int64_t defaultValue) const;
    uint64_t GetSingleValueUInt64IfExists(const UStringRef<UTF8>& name, uint64_t defaultValue) const;

    // Read, then delete the name; a failed read leaves it.
    CopiedUString<UTF8> ConsumeSingleValueString(const UStringRef<UTF8>& name);
    CopiedUString<UTF8> ConsumeSingleValueStringIfExists(const UStringRef<UTF8>& name);
    bool ConsumeSingleValueBool(const UStringRef<UTF8>& name);
    bool ConsumeSingleValueBoolIfExists(const UStringRef<UTF8>& name, bool defaultValue);
    int32_t ConsumeSingleValueInt(const UStringRef<UTF8>& name);
    int32_t ConsumeSingleValueIntIfExists(const UStringRef<UTF8>& name, int32_t defaultValue);
    bool ConsumeExistsParam(const UStringRef<UTF8>& name);
    CGIParameter ConsumeParameterObject(const UStringRef<UTF8>& name);

    // Every value of every parameter, in map and value order, as encoded pairs.
    void ReadParameters(URLQueryBuilder& builder) const;
    URLEncodedString ConstructURL() const;
    // The kept URL with the parameters as its query (unchanged without parameters).
    URL GetURL() const;

    void AddParams(const CGIParameterMgr& other);
    void SetParams(const CGIParameterMgr& other);
    bool SameParams(const CGIParameterMgr& other) const;
    UStringRef<UTF8> GetHostname() const { return m_hostName.Ref(); }

private:
    void AddPair(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value, const UStringRef<UTF8>& contentType);
    void ReadMultipart(const UStringRef<UTF8>& data, const UStringRef<UTF8>& boundary);
    void ReadPart(const std::string& part);

    Map m_parameters;
    CopiedUString<UTF8> m_hostName;
    CopiedUString<UTF8> m_url;
};

// The process-wide body limit in bytes, read once.
uint64_t BodySizeLimit();
// The parameters of a request body of the given content type, collected within BodySizeLimit().
CGIParameterMgr ReadParameters(DataReader& body, const UStringRef<UTF8>& contentType);
// The same within an explicit limit.
CGIParameterMgr ReadParameters(DataReader& body, const UStringRef<UTF8>& contentType, uint64_t limit);
// "debug" lines: the sanitised URL, each parameter (sensitive values masked), "--- done.".
void StreamParametersToDebugLog(const CGIParameterMgr& parameters, const URL& url);
