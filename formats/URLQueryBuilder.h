#pragma once
// URLQueryBuilder: appends form-encoded elements to a query: Add(Encode(name), Encode(value)) gives
// "name=value" pairs separated by "&". Add itself encodes nothing.

#include "core/ByteSet.h"
#include "formats/URLEncodedData.h"
#include "formats/URLEncodedString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class URLBuilder;

class URLQueryBuilder {
public:
    URLQueryBuilder();
    explicit URLQueryBuilder(URLEncodedData query);
    explicit URLQueryBuilder(URLBuilder& owner);
    URLQueryBuilder(URLBuilder& owner, URLEncodedData query);

    URLQueryBuilder& Reset();
    bool Empty() const { return m_text.Ref().IsEmpty(); }

    // The text encoded with the element set (the query set without "&", "+", ";", "=" and "?", with the
    // space), then every space written as "+".
    static URLEncodedString Encode(const UStringRef<UTF8>& text);

    URLQueryBuilder& Add(URLEncodedData element);
    URLQueryBuilder& Add(URLEncodedData name, URLEncodedData value);
    URLQueryBuilder& Add(const URLEncodedString& name, const URLEncodedString& value)
    {
        return Add(name.Data(), value.Data());
    }

    URLEncodedData Result() const { return URLEncodedData(m_text.Ref()); }
    URLBuilder& End();

    static const ByteSet& ElementSet();

private:
    void StartQueryElement();

    CopiedUString<UTF8> m_text;
    URLBuilder* m_owner = nullptr;
};
