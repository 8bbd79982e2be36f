#pragma once

// CGIParameter: one named request parameter with its values in the order added, and the content type of a
// value that came from a multipart part. Two parameters are equal when their names and values are; the
// content type is not compared. The typed getters take the single value and fail with the exceptions below.

#include <cstdint>
#include <vector>

#include "formats/URLEncodedString.h"
#include "text/CopiedUString.h"
#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

class URLParameterNotFound : public NonDumpableExceptionPL {
public:
    explicit URLParameterNotFound(const UStringRef<UTF8>& name);
};

class MoreThanOneURLValue : public NonDumpableExceptionPL {
public:
    explicit MoreThanOneURLValue(const UStringRef<UTF8>& name);
};

class InvalidParameterString : public ExceptionPL {
public:
    InvalidParameterString() : ExceptionPL(U8("Tried to load invalid parameters into a CGIParameterMgr.")) {}
};

class CGIParameter {
public:
    CGIParameter() = default;
    explicit CGIParameter(const UStringRef<UTF8>& name) : m_name(name) {}
    CGIParameter(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value) : m_name(name) { AddValue(value); }
    CGIParameter(const UStringRef<UTF8>& name, const std::vector<CopiedUString<UTF8>>& values)
        : m_name(name), m_values(values) {}
    CGIParameter(const UStringRef<UTF8>& name, int32_t value);

    UStringRef<UTF8> GetName() const { return m_name.Ref(); }
    void SetName(const UStringRef<UTF8>& name) { m_name = name; }
    void AddValue(const UStringRef<UTF8>& value) { m_values.emplace_back(value); }
    // Removes every value equal to the text; the others keep their order.
    void DeleteValue(const UStringRef<UTF8>& value);
    bool Contains(const UStringRef<UTF8>& value) const;
    void SetContentType(const UStringRef<UTF8>& type) { m_contentType = type; }
    UStringRef<UTF8> GetContentType() const { return m_contentType.Ref(); }
    const std::vector<CopiedUString<UTF8>>& Values() const { return m_values; }
    std::vector<CopiedUString<UTF8>>& Values() { return m_values; }

    // The one value, empty text without any; MoreThanOneURLValue for several.
    UStringRef<UTF8> GetSingleValueString() const;
    // False for the empty text, "0" and "false" (exactly); true otherwise.
    bool GetSingleValueBool() const;
    // Decimal numerals; NotANumeral or NumeralTooLarge otherwise.
    int32_t GetSingleValueInt() const;
    uint32_t GetSingleValueUInt() const;
    int64_t GetSingleValueInt64() const;
    uint64_t GetSingleValueUInt64() const;
    // One encoded name=value pair per value, joined by "&".
    URLEncodedString GetAsURL() const;

private:
    CopiedUString<UTF8> m_name;
    std::vector<CopiedUString<UTF8>> m_values;
    CopiedUString<UTF8> m_contentType;
};

bool operator==(const CGIParameter& a, const CGIParameter& b);
inline bool operator!=(const CGIParameter& a, const CGIParameter& b) { return !(a == b); }
