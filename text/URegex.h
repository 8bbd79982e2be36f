#pragma once

// URegex: a regular expression given as UTF-8 text, compiled once (Boost.Regex, Perl syntax unless other
// rules are given) and matched against UTF-8 subjects, with the parts of the last match.
//
// The engine works on the UTF-8 bytes themselves: nothing is converted on the way in or out. Converting to
// another encoding would turn a character that encoding lacks into a substitute ("?", itself a
// quantifier), cut text at a NUL byte, and, in multi-byte encodings, put ASCII bytes such as "\" inside
// characters, so that allow-list patterns loosened. UTF-8 never has ASCII bytes inside a character, a NUL
// is matched like any byte, and the parts of a match come back in the encoding they went in. "." and the
// classes match bytes, so a non-ASCII character counts as its UTF-8 bytes.
//
// Match and Search keep their subject and results for What and WhatPosition; one object serves one thread
// at a time.

#include <string>

#include <boost/regex.hpp>

#include "core/DebuggableException.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

// What or WhatPosition before any Match or Search.
class URegexNotInitializedError : public DebuggableException {};

class URegex {
public:
    using MatchType = boost::regex_constants::match_flag_type;
    using RegexRules = boost::regex_constants::syntax_option_type;

    // A pattern that does not compile throws boost::regex_error.
    URegex(const UStringRef<UTF8>& pattern, MatchType matchType);
    URegex(const UStringRef<UTF8>& pattern, MatchType matchType, RegexRules rules);
    // A copy shares the compiled expression; it has no results until it matches.
    URegex(const URegex& other);
    URegex& operator=(const URegex& other);

    // Whether the whole subject matches.
    bool Match(const UStringRef<UTF8>& subject) const;
    // Whether some part of the subject matches.
    bool Search(const UStringRef<UTF8>& subject) const;
    // The text with every match replaced as format says (Boost.Regex's Perl-style format). The stored
    // results are left alone.
    AutoUString<UTF8> Replace(const UStringRef<UTF8>& text, const UStringRef<UTF8>& format) const;

    // Sub-expression n of the last Match or Search (0 the whole match, -1 the text before it, -2 the text
    // after it); empty for one that did not take part or does not exist.
    AutoUString<UTF8> What(int n) const;
    // Its byte offset in the subject; 0xFFFFFFFF for one that did not take part or does not exist.
    unsigned WhatPosition(unsigned n) const;

private:
    const boost::match_results<const char*>::value_type* Entry(int n) const;

    boost::basic_regex<char> m_expression;
    MatchType m_matchType;
    mutable std::string m_subject;
    mutable boost::match_results<const char*> m_results;
    mutable bool m_hasResults = false;
};
