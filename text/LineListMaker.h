#pragma once

// LineListMaker: collects the lines of a stream into a vector of UTF-8 strings (taken as UTF-8 without
// checking). Every line break ends a line; the text after the last break is a line too, also when empty,
// so an empty stream gives one empty line and "x\n" gives "x" and "".

#include <vector>

#include "core/LineReceiver.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class LineListMaker : public virtual LineReceiver {
public:
    LineListMaker() = default;
    explicit LineListMaker(std::vector<CopiedUString<UTF8>>& lines) : m_lines(&lines) {}

    LineReceiver& operator()(std::vector<CopiedUString<UTF8>>& lines) {
        m_lines = &lines;
        return *this;
    }

    // Empties the vector and the current line.
    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    virtual void Receive(const UStringRef<UTF8>& text);
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

private:
    void EndLine();

    AutoUString<UTF8> m_current;
    std::vector<CopiedUString<UTF8>>* m_lines = nullptr;
};
