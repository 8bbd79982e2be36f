#pragma once

// MakeVector<S>(text): a standard vector holding one copy of the text, e.g. MakeVector<CopiedUString<UTF8>>.

#include <vector>

template <class S>
std::vector<S> MakeVector(const S& text)
{
    return std::vector<S>(1, text);
}
