/*
 * Runs Boost.Regex over private byte copies of the caller's text. Match and Search each replace
 * m_subject and then fill m_results, which holds pointers into that string, so the two members
 * must change together. What and WhatPosition read them through Entry, which decides whether a
 * numbered part exists. Replace works on temporaries and touches neither member.
 */
#include "text/URegex.h"

#include "text/MakeUString.h"

namespace {

std::string BytesOf(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

AutoUString<UTF8> TextOf(const char* begin, const char* end)
{
    const auto* first = reinterpret_cast<const uint8_t*>(begin);
    return MakeUString(UStringRef<UTF8>(first, first + (end - begin)));
}

const unsigned notMatched = 0xFFFFFFFFu;

}  // namespace

URegex::URegex(const UStringRef<UTF8>& pattern, MatchType matchType)
    : URegex(pattern, matchType, boost::regex_constants::perl)
{
}

URegex::URegex(const UStringRef<UTF8>& pattern, MatchType matchType, RegexRules rules) : m_matchType(matchType)
{
    const std::string bytes = BytesOf(pattern);
    m_expression.assign(bytes.data(), bytes.data() + bytes.size(), rules);
}

// The subject and results are not copied: copied results would still point into other.m_subject,
// which can change or be destroyed first.
URegex::URegex(const URegex& other) : m_expression(other.m_expression), m_matchType(other.m_matchType) {}

URegex& URegex::operator=(const URegex& other)
{
    // Without this test, assigning an object to itself would discard its stored match.
    if (this != &other) {
        m_expression = other.m_expression;
        m_matchType = other.m_matchType;
        m_results = boost::match_results<const char*>();
        m_subject.clear();
        m_hasResults = false;
    }
    return *this;
}

bool URegex::Match(const UStringRef<UTF8>& subject) const
{
    m_results = boost::match_results<const char*>();
    m_subject = BytesOf(subject);
    // Set whether or not the subject matches, so that What after a failed attempt returns empty
    // text instead of throwing.
    m_hasResults = true;
    const char* begin = m_subject.c_str();
    return boost::regex_match(begin, begin + m_subject.size(), m_results, m_expression,
                              m_matchType);
}

bool URegex::Search(const UStringRef<UTF8>& subject) const
{
    m_results = boost::match_results<const char*>();
    m_subject = BytesOf(subject);
    m_hasResults = true;
    const char* begin = m_subject.c_str();
    return boost::regex_search(begin, begin + m_subject.size(), m_results, m_expression,
                               m_matchType);
}

AutoUString<UTF8> URegex::Replace(const UStringRef<UTF8>& text, const UStringRef<UTF8>& format) const
{
    const std::string replaced = boost::regex_replace(BytesOf(text), m_expression, BytesOf(format), m_matchType);
    return TextOf(replaced.data(), replaced.data() + replaced.size());
}

const boost::match_results<const char*>::value_type* URegex::Entry(int n) const
{
    if (!m_hasResults) throw URegexNotInitializedError();
    if (m_results.empty()) return nullptr;  // the last attempt did not match
    if (n == -1) return &m_results.prefix();
    if (n == -2) return &m_results.suffix();
    // The sign test must come before the cast. With two groups in the pattern size() is 3, so 2 is
    // valid and 3 gives null.
    if (n < 0 || static_cast<unsigned>(n) >= m_results.size()) return nullptr;
    return &m_results[n];
}

AutoUString<UTF8> URegex::What(int n) const
{
    const auto* entry = Entry(n);
    if (entry == nullptr || !entry->matched) return AutoUString<UTF8>();
    return TextOf(entry->first, entry->second);
}

unsigned URegex::WhatPosition(unsigned n) const
{
    // Cast directly, 0xFFFFFFFF would become -1 and select the prefix; -3 makes Entry return null
    // instead.
    const auto* entry = Entry(n > 0x7FFFFFFFu ? -3 : static_cast<int>(n));
    if (entry == nullptr || !entry->matched) return notMatched;
    return static_cast<unsigned>(entry->first - m_subject.data());
}
