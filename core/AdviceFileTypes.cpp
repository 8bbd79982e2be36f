#include "core/AdviceFileTypes.h"

#include "text/UStringRefIgnoringCase.h"

namespace {

struct ExtensionRow {
    UStringRef<UTF8> extension;
    TavrixFileType type;
};

// Sites, preferences and profiles have no extension of their own; the last row ends the table.
const ExtensionRow* Rows() {
    static const ExtensionRow rows[] = {
        {U8(".ywm"), AdviceFileTypes::Masthead()},  {U8(".ywg"), AdviceFileTypes::Pool()},
        {U8(".ywf"), AdviceFileTypes::Advice()},    {U8(".htm"), AdviceFileTypes::HTML()},
        {U8(".html"), AdviceFileTypes::HTML()},     {U8(".txt"), AdviceFileTypes::Text()},
        {U8(".log"), AdviceFileTypes::Log()},       {U8(".bkg"), AdviceFileTypes::BackLog()},
        {U8(".so"), AdviceFileTypes::Inspector()},  {U8(".dat"), AdviceFileTypes::Notation()},
        {U8(""), AdviceFileTypes::Site()},          {U8(""), AdviceFileTypes::Preferences()},
        {U8(""), AdviceFileTypes::Profile()},       {U8(""), TavrixFileType(0)},
    };
    return rows;
}

bool IsEnd(const ExtensionRow& row) { return row.type == TavrixFileType(0); }

}  // namespace

TavrixFileType AdviceFileTypes::TypeOfExtension(const UStringRef<UTF8>& extension) {
    for (const ExtensionRow* row = Rows(); !IsEnd(*row); ++row) {
        if (row->extension.IsEmpty()) continue;
        if (EqualIgnoringCase(row->extension, extension)) return row->type;
    }
    return Miscellany();
}

const UStringRef<UTF8>& AdviceFileTypes::ExtensionOfType(TavrixFileType type) {
    const ExtensionRow* row = Rows();
    for (; !IsEnd(*row); ++row) {
        if (row->type == type) return row->extension;
    }
    return row->extension;
}
