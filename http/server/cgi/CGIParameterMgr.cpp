/*
 * Turns request text into named parameters and hands them back as typed values, query text or a
 * URL. A body is first collected under a size limit, then read either as multipart parts or as one
 * line of name=value pairs, depending on its content type. Both ways end in AddPair, which drops
 * empty values, and AddParameter, which gathers the values of a repeated name under one entry. The
 * typed readers find the entry and let it convert its value; the Consume forms read before they
 * delete, so a read that throws leaves the parameter in place.
 */
#include "http/server/cgi/CGIParameterMgr.h"

#include <string>

#include "formats/URLBuilder.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "settings/ConfigurationNumber.h"

namespace {

std::string Str(const UStringRef<UTF8>& text)
{
    return HTTPText::Std(text);
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Text of blanks only ends here; substr would throw on a start of npos.
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Unquote(const std::string& text)
{
    // The size test keeps a lone quote from counting as both ends. One pair is removed, and
    // backslashes inside are left as they are.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

const CGIParameter& EmptyParameter()
{
    // One shared object, made at the first call and alive until the program ends, so references to
    // it may be kept.
    static const CGIParameter empty;
    return empty;
}

}  // namespace

void UStringHTTPReceiver::Receive(ConstData data)
{
    // Tested before appending, so a refused block adds nothing. The limit itself is allowed: with
    // 8 units held and a limit of 10, 2 more pass and 3 throw. Text already in the target counts
    // too.
    if (uint64_t(m_target.SizeInUnits()) + data.Length() > m_limit) throw HTTPBodySizeLimitReached();
    m_target += UStringRef<UTF8>(data.m_begin, data.m_end);
}

void CGIParameterMgr::InitFromInfo(const URLInfo& info)
{
    // Without a query, parameters held from before stay. The address is stored without its query
    // because GetURL builds one anew from the parameters.
    if (info.HasQuery()) SetParamsFromString(info.Query().UText(), UStringRef<UTF8>());
    m_url = URLBuilder(info).RemoveQuery().Finish().UTextWithFragment();
}

void CGIParameterMgr::SetParamsFromString(const UStringRef<UTF8>& data, const UStringRef<UTF8>& contentType)
{
    const std::string type = Str(contentType);
    const std::size_t at = type.find("boundary=");
    // Both marks are needed for multipart reading; any other type, the empty one included, is read
    // as name=value pairs.
    if (type.find("multipart/form-data") != std::string::npos && at != std::string::npos) {
        // The parameter's value: up to a following parameter, without its quotes.
        std::string boundary = type.substr(at + 9);
        // For boundary="xY"; charset=utf-8 the cut at the semicolon leaves "xY" in quotes, then
        // xY. Without a semicolon find gives npos and substr takes the whole rest.
        boundary = Unquote(Trim(boundary.substr(0, boundary.find(';'))));
        ReadMultipart(data, HTTPText::Ref(boundary));
        return;
    }
    // This is what separates setting from adding: AddParamsFromString alone keeps the earlier
    // parameters.
    MakeEmpty();
    AddParamsFromString(data);
}

void CGIParameterMgr::AddParamsFromString(const UStringRef<UTF8>& data)
{
    std::string text = Str(data);
    // One closing CRLF is forgiven: "a=1\r\n" reads as "a=1". Any other line break, as in
    // "a=1\r\nb=2", throws before a pair is added.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    if (text.find_first_of("\r\n") != std::string::npos) throw InvalidParameterString();
    for (const URLQueryParameter& pair : CGIUtility::GetNameValuePairs(URLEncodedData(HTTPText::Ref(text))))
        AddPair(pair.name.Ref(), pair.value.Ref(), UStringRef<UTF8>());
}

void CGIParameterMgr::AddPair(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value,
                              const UStringRef<UTF8>& contentType)
{
    // An empty value leaves no trace: after "a=&b=1" only b exists, and the IfExists readers give
    // their default for a.
    if (value.IsEmpty()) return;
    CGIParameter parameter(name, value);
    parameter.SetContentType(contentType);
    AddParameter(parameter);
}

// Splits the body at its delimiter lines and passes the text between two of them to ReadPart. Text
// before the first delimiter is skipped, since partStart is still npos there. A part is read only
// when the delimiter after it is found, so a body that breaks off adds nothing for its last part.
void CGIParameterMgr::ReadMultipart(const UStringRef<UTF8>& data, const UStringRef<UTF8>& boundary)
{
    MakeEmpty();
    const std::string body = Str(data);
    const std::string delimiter = "--" + Str(boundary);
    // An empty boundary would make every line that begins with two dashes a delimiter. The old
    // parameters are already gone by now.
    if (boundary.IsEmpty()) return;
    // Delimiter lines begin a line; the line break before one belongs to it, not to the part.
    std::size_t partStart = std::string::npos;
    std::size_t at = 0;
    while (at <= body.size()) {
        const std::size_t found = body.find(delimiter, at);
        if (found == std::string::npos) break;
        // The delimiter's text in the middle of a line is content; the search goes on one
        // character later.
        if (found != 0 && body[found - 1] != '\n') {
            at = found + 1;
            continue;
        }
        if (partStart != std::string::npos) {
            std::size_t partEnd = found;
            // Takes one LF and then one CR, so both line-break styles work and further blank lines
            // stay in the content. The comparisons with partStart keep an empty part from ending
            // before it starts.
            if (partEnd > partStart && body[partEnd - 1] == '\n') --partEnd;
            if (partEnd > partStart && body[partEnd - 1] == '\r') --partEnd;
            ReadPart(body.substr(partStart, partEnd - partStart));
        }
        // Two dashes right after the delimiter end the body, and what follows is ignored. With
        // fewer than two characters left, compare finds a difference and does not throw.
        const bool close = body.compare(found + delimiter.size(), 2, "--") == 0;
        if (close) return;
        const std::size_t lineEnd = body.find('\n', found);
        if (lineEnd == std::string::npos) return;
        partStart = lineEnd + 1;
        at = partStart;
    }
}

// Reads header lines up to the first blank one, then takes the rest as the value under the name
// found in them.
void CGIParameterMgr::ReadPart(const std::string& part)
{
    std::string name;
    std::string contentType;
    std::size_t position = 0;
    for (;;) {
        const std::size_t lineEnd = part.find('\n', position);
        if (lineEnd == std::string::npos) return;  // no blank line: headers only, nothing to add
        std::string line = part.substr(position, lineEnd - position);
        position = lineEnd + 1;
        // Only the CR of the line break goes, so header lines may end in CRLF or in LF alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Header and attribute names are matched exactly, as the form writers of the deployment send them.
        const std::string field = Trim(line.substr(0, colon));
        const std::string value = line.substr(colon + 1);
        if (field == "Content-Type") {
            contentType = Trim(value);
            continue;
        }
        std::size_t from = 0;
        // Walks the pieces between semicolons. In form-data; name="a"; filename="b.txt" the first
        // has no equals sign and is passed over, the second sets the name to a, the third adds
        // b.txt. A semicolon at the very end leaves from equal to the size, which substr accepts.
        while (from <= value.size()) {
            const std::size_t semicolon = value.find(';', from);
            const std::string piece =
                Trim(value.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from));
            const std::size_t equals = piece.find('=');
            if (equals != std::string::npos) {
                const std::string key = Trim(piece.substr(0, equals));
                const std::string text = Unquote(Trim(piece.substr(equals + 1)));
                // The name waits for the content, while a file name is added at once as a
                // parameter of its own. Several files therefore gather their names under that one
                // entry, in the order of the parts.
                if (key == "name") name = text;
                else if (key == "filename") AddPair(U8("wr__filename"), HTTPText::Ref(text), UStringRef<UTF8>());
            }
            if (semicolon == std::string::npos) break;
            from = semicolon + 1;
        }
    }
    // Content is neither trimmed nor decoded, unlike the header values.
    const std::string content = part.substr(position);
    AddPair(HTTPText::Ref(name), HTTPText::Ref(content), HTTPText::Ref(contentType));
}

CGIParameterMgr& CGIParameterMgr::AddParameter(const CGIParameter& parameter)
{
    const auto found = m_parameters.find(CopiedUString<UTF8>(parameter.GetName()));
    if (found == m_parameters.end()) {
        m_parameters.emplace(CopiedUString<UTF8>(parameter.GetName()), parameter);
    } else {
        // Only values are taken over: an entry that already exists keeps its own content type.
        for (const CopiedUString<UTF8>& value : parameter.Values())
            found->second.AddValue(value.Ref());
    }
    return *this;
}

// Replaces the whole entry, content type included, where AddParameter would append. The argument
// must not be the entry held here, because that one is deleted before it would be copied.
void CGIParameterMgr::SetParameter(const CGIParameter& parameter)
{
    DeleteParam(parameter.GetName());
    AddParameter(parameter);
}

bool CGIParameterMgr::ExistsParam(const UStringRef<UTF8>& name) const
{
    return m_parameters.count(CopiedUString<UTF8>(name)) != 0;
}

bool CGIParameterMgr::DeleteParam(const UStringRef<UTF8>& name)
{
    return m_parameters.erase(CopiedUString<UTF8>(name)) != 0;
}

const CGIParameter& CGIParameterMgr::GetParameterObject(const UStringRef<UTF8>& name) const
{
    const auto found = m_parameters.find(CopiedUString<UTF8>(name));
    if (found == m_parameters.end()) throw URLParameterNotFound(name);
    return found->second;
}

// The entry may be changed through the result, but SetName on it does not move the map's key,
// under which it is still found and written into URLs.
CGIParameter& CGIParameterMgr::GetParameterObject(const UStringRef<UTF8>& name)
{
    const auto found = m_parameters.find(CopiedUString<UTF8>(name));
    if (found == m_parameters.end()) throw URLParameterNotFound(name);
    return found->second;
}

const CGIParameter& CGIParameterMgr::GetParameterObjectIfExists(const UStringRef<UTF8>& name) const
{
    const auto found = m_parameters.find(CopiedUString<UTF8>(name));
    // A missing name looks the same as a parameter without values; callers that must tell them
    // apart use ExistsParam. Both branches are references, so nothing is copied.
    return found == m_parameters.end() ? EmptyParameter() : found->second;
}

UStringRef<UTF8> CGIParameterMgr::GetSingleValueString(const UStringRef<UTF8>& name) const
{
    // Two failures are possible: no such name, or more than one value under it.
    return GetParameterObject(name).GetSingleValueString();
}
bool CGIParameterMgr::GetSingleValueBool(const UStringRef<UTF8>& name) const
{
    return GetParameterObject(name).GetSingleValueBool();
}
int32_t CGIParameterMgr::GetSingleValueInt(const UStringRef<UTF8>& name) const
{
    return GetParameterObject(name).GetSingleValueInt();
}
uint32_t CGIParameterMgr::GetSingleValueUInt(const UStringRef<UTF8>& name) const
{
    return GetParameterObject(name).GetSingleValueUInt();
}
int64_t CGIParameterMgr::GetSingleValueInt64(const UStringRef<UTF8>& name) const
{
    return GetParameterObject(name).GetSingleValueInt64();
}
uint64_t CGIParameterMgr::GetSingleValueUInt64(const UStringRef<UTF8>& name) const
{
    return GetParameterObject(name).GetSingleValueUInt64();
}

// The IfExists readers replace only a missing parameter. One that is present but has several
// values, or a text that is no numeral, still throws: "abc" read with default 5 does not give 5.
UStringRef<UTF8> CGIParameterMgr::GetSingleValueStringIfExists(const UStringRef<UTF8>& name) const
{
    return ExistsParam(name) ? GetSingleValueString(name) : U8("");
}
bool CGIParameterMgr::GetSingleValueBoolIfExists(const UStringRef<UTF8>& name, bool defaultValue) const
{
    return ExistsParam(name) ? GetSingleValueBool(name) : defaultValue;
}
int32_t CGIParameterMgr::GetSingleValueIntIfExists(const UStringRef<UTF8>& name, int32_t defaultValue) const
{
    return ExistsParam(name) ? GetSingleValueInt(name) : defaultValue;
}
uint32_t CGIParameterMgr::GetSingleValueUIntIfExists(const UStringRef<UTF8>& name, uint32_t defaultValue) const
{
    return ExistsParam(name) ? GetSingleValueUInt(name) : defaultValue;
}
int64_t CGIParameterMgr::GetSingleValueInt64IfExists(const UStringRef<UTF8>& name, int64_t defaultValue) const
{
    return ExistsParam(name) ? GetSingleValueInt64(name) : defaultValue;
}
uint64_t CGIParameterMgr::GetSingleValueUInt64IfExists(const UStringRef<UTF8>& name, uint64_t defaultValue) const
{
    return ExistsParam(name) ? GetSingleValueUInt64(name) : defaultValue;
}

CopiedUString<UTF8> CGIParameterMgr::ConsumeSingleValueString(const UStringRef<UTF8>& name)
{
    // The copy is needed because the getter's result refers to the entry that the next line
    // destroys.
    CopiedUString<UTF8> value(GetSingleValueString(name));
    DeleteParam(name);
    return value;
}
CopiedUString<UTF8> CGIParameterMgr::ConsumeSingleValueStringIfExists(const UStringRef<UTF8>& name)
{
    CopiedUString<UTF8> value(GetSingleValueStringIfExists(name));
    DeleteParam(name);
    return value;
}
bool CGIParameterMgr::ConsumeSingleValueBool(const UStringRef<UTF8>& name)
{
    const bool value = GetSingleValueBool(name);
    DeleteParam(name);
    return value;
}
bool CGIParameterMgr::ConsumeSingleValueBoolIfExists(const UStringRef<UTF8>& name, bool defaultValue)
{
    const bool value = GetSingleValueBoolIfExists(name, defaultValue);
    DeleteParam(name);
    return value;
}
int32_t CGIParameterMgr::ConsumeSingleValueInt(const UStringRef<UTF8>& name)
{
    const int32_t value = GetSingleValueInt(name);
    DeleteParam(name);
    return value;
}
int32_t CGIParameterMgr::ConsumeSingleValueIntIfExists(const UStringRef<UTF8>& name, int32_t defaultValue)
{
    const int32_t value = GetSingleValueIntIfExists(name, defaultValue);
    DeleteParam(name);
    return value;
}
// Asks only for presence, so a parameter with several values gives true and does not throw.
bool CGIParameterMgr::ConsumeExistsParam(const UStringRef<UTF8>& name)
{
    const bool exists = ExistsParam(name);
    DeleteParam(name);
    return exists;
}
CGIParameter CGIParameterMgr::ConsumeParameterObject(const UStringRef<UTF8>& name)
{
    // Copied whole, with all values and the content type, before the entry goes.
    CGIParameter parameter = GetParameterObject(name);
    DeleteParam(name);
    return parameter;
}

// Writes one pair per value, grouped by name: a=1&b=2&a=3 comes back with both a pairs side by
// side, so the order of the original query is not kept.
void CGIParameterMgr::ReadParameters(URLQueryBuilder& builder) const
{
    for (const auto& entry : m_parameters) {
        const URLEncodedString name = URLQueryBuilder::Encode(entry.first.Ref());
        for (const CopiedUString<UTF8>& value : entry.second.Values())
            builder.Add(name, URLQueryBuilder::Encode(value.Ref()));
    }
}

URLEncodedString CGIParameterMgr::ConstructURL() const
{
    URLQueryBuilder builder;
    ReadParameters(builder);
    return URLEncodedString(builder.Result());
}

URL CGIParameterMgr::GetURL() const
{
    const URL url(m_url.Ref());
    // Returns early so that no empty query is put on the address.
    if (m_parameters.empty()) return url;
    const URLEncodedString query = ConstructURL();
    return URLBuilder(url).Query(query.Data()).Finish();
}

// Appends to what is here. Going through AddPair, it skips empty values and leaves content types
// behind.
void CGIParameterMgr::AddParams(const CGIParameterMgr& other)
{
    for (const auto& entry : other.m_parameters)
        for (const CopiedUString<UTF8>& value : entry.second.Values())
            AddPair(entry.first.Ref(), value.Ref(), UStringRef<UTF8>());
}

// Replaces entries of the same name and leaves the others alone; content types come along, since
// whole parameters are copied.
void CGIParameterMgr::SetParams(const CGIParameterMgr& other)
{
    for (const auto& entry : other.m_parameters)
        SetParameter(entry.second);
}

bool CGIParameterMgr::SameParams(const CGIParameterMgr& other) const
{
    // Equal sizes keep the second iterator from running past its end in the loop. Entries are
    // compared in step, by position.
    if (m_parameters.size() != other.m_parameters.size()) return false;
    for (auto a = m_parameters.begin(), b = other.m_parameters.begin(); a != m_parameters.end(); ++a, ++b)
        if (a->first.Ref() != b->first.Ref() || a->second != b->second) return false;
    return true;
}

// The setting is in units of 1048576 bytes: 100 gives 104857600. Widening to 64 bits before the
// multiplication keeps large settings from overflowing. A setting changed later has no effect on
// the running process.
uint64_t BodySizeLimit()
{
    // Read once, however many request threads ask first: the initialisation of a local static is serialised.
    static const uint64_t limit =
        uint64_t(ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("BodySizeLimit"), 100)
                     .value) *
        1048576u;
    return limit;
}

CGIParameterMgr ReadParameters(DataReader& body, const UStringRef<UTF8>& contentType)
{
    return ReadParameters(body, contentType, BodySizeLimit());
}

// Collects the whole body in memory before any of it is parsed. A body above the limit throws out
// of the receiver, so no partly filled parameters are returned.
CGIParameterMgr ReadParameters(DataReader& body, const UStringRef<UTF8>& contentType, uint64_t limit)
{
    CopiedUString<UTF8> text;
    UStringHTTPReceiver receiver(text, limit);
    ReadReader(body, receiver);
    CGIParameterMgr parameters;
    parameters.SetParamsFromString(text.Ref(), contentType);
    return parameters;
}

void StreamParametersToDebugLog(const CGIParameterMgr& parameters, const URL& url)
{
    // Spares the work on the URL and the parameters when nothing would be logged.
    if (!IsLogging(U8("debug"))) return;
    LogStreamHandler(U8("debug"), U8("")) << "--- printing parameters from "
                                          << CGIUtility::SanitizeURL(url).UTextWithFragment();
    for (const auto& entry : parameters.Parameters()) {
        // Sensitivity goes by name, and one masked line stands for all values. The continue must
        // stay ahead of the loop below, which writes values in plain text.
        if (CGIUtility::IsSensitiveParameter(entry.first.Ref())) {
            LogStreamHandler(U8("debug"), U8("")) << entry.first.Ref() << "=" << CGIUtility::cMask;
            continue;
        }
        for (const CopiedUString<UTF8>& value : entry.second.Values())
            LogStreamHandler(U8("debug"), U8("")) << entry.first.Ref() << "=" << value.Ref();
    }
    LogStreamHandler(U8("debug"), U8("")) << "--- done.";
}
