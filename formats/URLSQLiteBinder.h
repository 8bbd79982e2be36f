#pragma once
// URLs in SQLite: bound as their text as stored, read back as a URL made from the column's text.

#include "formats/URL.h"
#include "platform/SQLite.h"

namespace SQLite {

template <>
struct Binder<URL> {
    static void Bind(sqlite3_stmt* s, int i, const URL& value)
    {
        const UStringRef<UTF8> text = value.UTextWithFragment();
        Binder<ConstData>::Bind(s, i, ConstData(text.begin(), text.SizeInUnits()));
    }
    static URL Column(sqlite3_stmt* s, int i) { return URL(Binder<UStringRef<UTF8>>::Column(s, i)); }
};

}  // namespace SQLite
