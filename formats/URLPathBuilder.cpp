/*
 * Collects a path in m_text, adding a slash between components where one is missing, and passes it
 * to the owning URLBuilder when End is called. Names are percent-encoded as they are added,
 * whereas a URLPath is taken as already encoded.
 */
#include "formats/URLPathBuilder.h"

#include <stdexcept>

#include "formats/URLBuilder.h"
#include "formats/URLBuilderErrors.h"
#include "formats/URLEncoder.h"
#include "formats/URLTextCoding.h"
#include "text/PercentCoding.h"

URLPathBuilder& URLPathBuilder::Reset()
{
    m_text = UStringRef<UTF8>();
    return *this;
}

URLPathBuilder& URLPathBuilder::Absolute()
{
    if (!Result().IsAbsolute()) {
        CopiedUString<UTF8> text(U8("/"));
        text += m_text.Ref();
        m_text = std::move(text);
    }
    return *this;
}

URLPathBuilder& URLPathBuilder::Relative()
{
    if (Result().IsAbsolute())
        m_text = Result().RelativePart();
    return *this;
}

// An empty path gets no slash, so a first component stays relative unless Absolute() is called.
// Adding an empty name to "dir" gives "dir/"; adding another changes nothing.
void URLPathBuilder::StartPathComponent()
{
    const UStringRef<UTF8> text = m_text.Ref();
    if (!text.IsEmpty() && text.begin()[text.SizeInUnits() - 1] != '/')
        m_text += U8("/");
}

URLPathBuilder& URLPathBuilder::Add(const UStringRef<UTF8>& name)
{
    StartPathComponent();
    m_text += PercentEncodeUTF8(name, URLEncoder::PChar()).Ref();
    return *this;
}

URLPathBuilder& URLPathBuilder::Add(const UStringRef<UTF8>& name, const UStringRef<UTF8>& parameters)
{
    StartPathComponent();
    m_text += PercentEncodeUTF8(name, URLEncoder::PChar()).Ref();
    // Written even when the parameters are empty, giving "name;".
    m_text += U8(";");
    m_text += PercentEncodeUTF8(parameters, URLEncoder::PChar()).Ref();
    return *this;
}

URLPathBuilder& URLPathBuilder::Add(ConstData name)
{
    if (!IsUSAsciiData(name))
        throw URLPathBuilderaNonAscii();
    return Add(URLText(name.begin(), name.end()));
}

URLPathBuilder& URLPathBuilder::Add(const char* name)
{
    // A null name counts as an empty one.
    const char* text = name ? name : "";
    return Add(ConstData(text, std::char_traits<char>::length(text)));
}

URLPathBuilder& URLPathBuilder::Add(URLPath path)
{
    if (m_text.Ref().IsEmpty()) {
        m_text = path.UText();
    } else {
        StartPathComponent();
        // Leaving out the leading slash makes "a" followed by "/b" come out as "a/b", not "a//b".
        m_text += path.RelativePart();
    }
    return *this;
}

URLBuilder& URLPathBuilder::End()
{
    if (!m_owner)
        throw std::logic_error("URLPathBuilder::End of a builder without an owner");
    m_owner->Path(m_text.Ref());
    return *m_owner;
}
