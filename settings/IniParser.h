#pragma once

// The INI library of the settings files and of the password files: one file held in memory as a dictionary of
// keys and values, read from a file and written back to an open descriptor. Plain procedural code: no
// exceptions, failures reported by return values.
//
// Keys are "section:name" (a key without a colon is a section entry, whose value is absent), compared
// ignoring ASCII case and kept in the case in which they were first stored, in first-stored order. Nothing is
// ever removed: a deleted entry is one whose value is absent. Values are percent-encoded in the file (upper-case
// digits, see EncodeToFileFormat), so a value may hold any byte but NUL.
//
// The reader takes whole lines (a line beyond kIniMaxLineLength is ignored whole rather than read in pieces).
// The writer never drops what it cannot write so that it reads back the same: a value whose encoding is longer
// than kIniMaxEncodedValue, a name that would read back as another line or another name (CR, LF, "=", a
// leading "[", ";", "#" or white space, trailing white space, empty), or a key or section beyond the reader's
// limits makes the whole write fail with -1. IniEntryCanBeWritten lets a caller refuse such an entry before it
// enters a dictionary that is to be written.

#include <cstdint>
#include <cstdio>

struct _dictionary_ {
    int32_t n;        // entries in use
    int32_t size;     // slots in each array
    char** val;       // value of each entry, or null (absent)
    char** key;       // key of each entry
    uint32_t* hash;   // dictionary_hash of each key
};
typedef _dictionary_ dictionary;

constexpr int32_t kIniMaxLineLength = 65536;     // longest line the reader takes, line break excluded
constexpr int32_t kIniMaxKeyLength = 2048;       // section alone, or section ":" name
constexpr int32_t kIniMaxSectionLength = 1023;   // section name in a written file
constexpr int32_t kIniMaxDecodedValue = 3072;    // decoded value the reader accepts
constexpr int32_t kIniValueBufferSize = 3073;    // encode / decode buffer capacity
constexpr int32_t kIniMaxEncodedValue = 3069;    // encoded value the writer writes
constexpr int32_t kIniMaxEntries = 1048576;      // entries the reader takes from one file

dictionary* dictionary_new(int32_t size);
void dictionary_del(dictionary* d);
uint32_t dictionary_hash(const char* key);
void dictionary_set(dictionary* d, const char* key, const char* val);
const char* dictionary_get(const dictionary* d, const char* key);
int32_t dictionary_getint(const dictionary* d, const char* key, int32_t def);
double dictionary_getdouble(const dictionary* d, const char* key, double def);
char dictionary_getchar(const dictionary* d, const char* key, char def);
void dictionary_setint(dictionary* d, const char* key, int32_t val);
void dictionary_setdouble(dictionary* d, const char* key, double val);
// "empty dictionary\n", or one "%20s\t[%s]\n" line per entry ("UNDEF" for an absent value).
void dictionary_dump(const dictionary* d, FILE* out);

// A new dictionary, or null when the file cannot be opened for reading.
dictionary* iniparser_load(const char* path);
void iniparser_freedict(dictionary* d);
const char* iniparser_getstr(const dictionary* d, const char* key);
int32_t iniparser_setstr(dictionary* d, const char* key, const char* val);
// 1 when the key is present (its value may be absent).
int32_t iniparser_find_entry(const dictionary* d, const char* key);
int32_t iniparser_getnsec(const dictionary* d);
const char* iniparser_getsecname(const dictionary* d, int32_t n);
// The index of the first section entry after h (-1 starts at the first entry); -1 when there is none.
int32_t iniparser_getnextsection(const dictionary* d, int32_t h);
int32_t iniparser_getsecname_fromhandle(const dictionary* d, int32_t index, const char** out);
int32_t iniparser_getint(const dictionary* d, const char* key, int32_t notfound);
double iniparser_getdouble(const dictionary* d, const char* key, double notfound);
int32_t iniparser_getboolean(const dictionary* d, const char* key, int32_t notfound);
// The value of the first entry named name among the entries of section entry s.
int32_t iniparser_getnamedvalue(const dictionary* d, int32_t s, const char* name, const char** value);
// 0 on success, -1 on any failure (see the header comment).
int32_t iniparser_dump_ini(const dictionary* d, int fd);
void iniparser_dump(const dictionary* d, FILE* out);
void iniparser_dump_lua(const dictionary* d, FILE* out);

// Whether the entry (section, name, value; a null value is a deletion) would be written so that it reads back
// the same.
bool IniEntryCanBeWritten(const char* section, const char* name, const char* value);

int32_t EncodeToFileFormat(const char* value, char* out, int32_t capacity);
int32_t DecodeFromFileFormat(const char* in, char* out, int32_t capacity);
// Removes trailing white space in place; returns the text.
char* strcrop(char* text);
// The first character that is not white space.
const char* strskp(const char* text);
