/*
 * Drains the reader through a 2048-byte stack buffer, appending just the bytes each read filled
 * in.
 */
#include "text/ReadUReader.h"

AutoUString<UTF8> ReadUReader(DataReader& reader) {
    AutoUString<UTF8> text;
    while (reader.Unfinished()) {
        unsigned char storage[2048];
        Buffer buffer(storage, storage + sizeof storage);
        reader >> buffer;
        text += UStringRef<UTF8>(storage, buffer.position, UTF8());
    }
    return text;
}
