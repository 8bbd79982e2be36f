#pragma once
// DelimitedStringLoop: the items of a delimited text ("sha256; sha1"), each without the spaces at its end.
// The masthead header set's hash-algorithm lists are split with it.

#include <vector>

#include "core/ConstData.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class DelimitedStringLoop {
public:
    // The text trimmed of ASCII white space; the default text when nothing is left.
    void Start(ConstData text, unsigned char delimiter, const UStringRef<UTF8>& defaultText);
    UStringRef<UTF8> GetStringItem() const;
    void Next();
    bool Unfinished() const { return !m_rest.Ref().IsEmpty(); }
    // Every item from the current one on.
    std::vector<CopiedUString<UTF8>> GetAllStringItems();

private:
    CopiedUString<UTF8> m_rest;
    unsigned char m_delimiter = ';';
};
