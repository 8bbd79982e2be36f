/*
 * Turns INI text into a flat dictionary and back. iniparser_load joins physical lines and gives
 * them to ParseLine, which files a section as a key with a null value and an entry as
 * "section:name" with its decoded text. Lookups go through FindIndex, which ignores ASCII letter
 * case, and iniparser_dump_ini regroups the entries under their sections and encodes the values so
 * that they read back the same. The dictionary owns its copies of keys and values, keeps them in
 * order of first appearance and has no lock of its own.
 */
#include "settings/IniParser.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// isspace in the C locale.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Folds A to Z whatever the locale; bytes from 0x80 up pass unchanged, so accented letters in
// UTF-8 keep their case.
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Both texts must have n readable bytes; the callers compare lengths first.
bool EqualIgnoringAsciiCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool KeysEqual(const char* a, const char* b)
{
    const size_t n = std::strlen(a);
    return n == std::strlen(b) && EqualIgnoringAsciiCase(a, b, n);
}

// Uses malloc because dictionary_set and dictionary_del release the texts with free.
char* Duplicate(const char* text)
{
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

int32_t FindIndex(const dictionary* d, const char* key)
{
    if (d == nullptr || key == nullptr) return -1;
    // The hash folds case just as KeysEqual does, so "A:x" and "a:X" share one. It spares most
    // text comparisons, but the search is still linear in the number of entries.
    const uint32_t h = dictionary_hash(key);
    for (int32_t i = 0; i < d->n; ++i) {
        if (d->key[i] != nullptr && d->hash[i] == h && KeysEqual(d->key[i], key)) return i;
    }
    return -1;
}

bool Grow(dictionary* d)
{
    // Doubles the room, 128 to 256 for instance; this relies on dictionary_new never giving a size
    // below 1.
    const int32_t size = d->size * 2;
    auto* val = static_cast<char**>(std::calloc(static_cast<size_t>(size), sizeof(char*)));
    auto* key = static_cast<char**>(std::calloc(static_cast<size_t>(size), sizeof(char*)));
    auto* hash = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(size), sizeof(uint32_t)));
    // The old arrays are untouched until all three new ones exist, so a failure leaves the
    // dictionary usable at its old size.
    if (val == nullptr || key == nullptr || hash == nullptr) {
        std::free(val);
        std::free(key);
        std::free(hash);
        return false;
    }
    // Moves the pointers, not the texts, so key and value pointers handed out earlier stay good.
    std::memcpy(val, d->val, static_cast<size_t>(d->size) * sizeof(char*));
    std::memcpy(key, d->key, static_cast<size_t>(d->size) * sizeof(char*));
    std::memcpy(hash, d->hash, static_cast<size_t>(d->size) * sizeof(uint32_t));
    std::free(d->val);
    std::free(d->key);
    std::free(d->hash);
    d->val = val;
    d->key = key;
    d->hash = hash;
    d->size = size;
    return true;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // A write may take fewer bytes than asked; the loop goes on with the rest. A signal before
        // the first byte means another try, and a result of 0 counts as failure so that the loop
        // cannot spin.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool WriteText(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

// A name that reads back as itself on an entry line.
bool NameCanBeWritten(const char* name)
{
    const size_t n = std::strlen(name);
    if (n == 0) return false;
    const auto first = static_cast<unsigned char>(name[0]);
    // The reader would take such a first character for a section header or a comment, or skip it
    // as white space.
    if (first == '[' || first == ';' || first == '#' || IsSpace(first)) return false;
    if (IsSpace(static_cast<unsigned char>(name[n - 1]))) return false;
    // The reader ends a name at the first "=", so "a=b" would come back as the name "a".
    return std::strpbrk(name, "\r\n=") == nullptr;
}

bool SectionCanBeWritten(const char* section)
{
    // A "]" in the name is allowed, because the reader cuts the header at its last "]".
    return std::strlen(section) <= static_cast<size_t>(kIniMaxSectionLength) && std::strpbrk(section, "\r\n") == nullptr;
}

bool ValueCanBeWritten(const char* value, std::string* encoded)
{
    // The same size as the buffer ParseLine decodes into. Callers that only want the answer pass a
    // null encoded.
    char buffer[kIniValueBufferSize];
    if (EncodeToFileFormat(value, buffer, kIniValueBufferSize) != 1) return false;
    if (encoded != nullptr) *encoded = buffer;
    return true;
}

// One line of a file, without its line break.
void ParseLine(dictionary* d, char* line, std::string& section, bool& sectionValid)
{
    char* p = const_cast<char*>(strskp(line));
    if (*p == '\0' || *p == ';' || *p == '#') return;

    // A lone "[" is no header; it falls through to the entry rules, which drop it for want of "=".
    if (p[0] == '[' && p[1] != '\0' && p[1] != '\r' && p[1] != '\n') {
        std::string name(p + 1, std::strcspn(p + 1, "\r\n"));
        // The last "]" closes the name, so "[a]b]" is the section "a]b". Without one, the rest of
        // the line is the name.
        const size_t close = name.rfind(']');
        if (close != std::string::npos) name.resize(close);
        if (name.size() > static_cast<size_t>(kIniMaxKeyLength)) {
            // Not a section this system writes: its entries are skipped rather than filed under another one.
            sectionValid = false;
            return;
        }
        section = name;
        sectionValid = true;
        // A null value is what marks a section entry. A repeated header finds its key again and
        // adds nothing, so its entries join the earlier ones.
        if (d->n < kIniMaxEntries) dictionary_set(d, section.c_str(), nullptr);
        return;
    }

    char* equals = std::strchr(p, '=');
    // sectionValid is true from the start of a file, so entries before the first header are kept,
    // under keys such as ":x".
    if (equals == nullptr || equals == p || !sectionValid) return;
    std::string name(p, static_cast<size_t>(equals - p));
    while (!name.empty() && IsSpace(static_cast<unsigned char>(name.back()))) name.pop_back();

    char* v = const_cast<char*>(strskp(equals + 1));
    std::string value;
    // A quoted value ends at the next quote, or at the line's end if there is none, so "a b"
    // followed by a remark gives just a b. An unquoted value takes the whole rest of the line, a
    // ";" included.
    if (v[0] == '"' && v[1] != '\0' && v[1] != '"') {
        char* close = std::strchr(v + 1, '"');
        value.assign(v + 1, close != nullptr ? static_cast<size_t>(close - (v + 1)) : std::strlen(v + 1));
    } else if (*v != '\0') {
        value.assign(v);
    } else {
        // Nothing after "=" files no entry at all, and lookups then give their default. An empty
        // value has to be written as two quotes.
        return;
    }
    if (value == "\"\"" || value == "''") {
        value.clear();
    } else {
        while (!value.empty() && IsSpace(static_cast<unsigned char>(value.back()))) value.pop_back();
    }

    char decoded[kIniValueBufferSize];
    // A broken percent escape or a value too long for the buffer drops the entry instead of
    // storing part of it.
    if (DecodeFromFileFormat(value.c_str(), decoded, kIniValueBufferSize) != 1) return;

    const std::string key = section + ":" + name;
    if (key.size() > static_cast<size_t>(kIniMaxKeyLength)) return;
    // At the entry limit a line can still replace the value of a known key, but cannot add one. Of
    // two lines with the same key, the later wins.
    if (d->n >= kIniMaxEntries && FindIndex(d, key.c_str()) < 0) return;
    dictionary_set(d, key.c_str(), decoded);
}

// Returns the name part after "section:", or null. For key "a:b:x", section "a" gives "b:x" and
// "a:b" gives "x"; the empty section matches keys that begin with ":".
const char* SectionPrefixMatch(const char* key, const char* section, size_t length)
{
    // Must come first: it keeps the comparison and key[length] inside the key.
    if (std::strlen(key) < length + 1) return nullptr;
    if (!EqualIgnoringAsciiCase(key, section, length) || key[length] != ':') return nullptr;
    return key + length + 1;
}

}  // namespace

dictionary* dictionary_new(int32_t size)
{
    // Any size below 1 asks for the default room of 128 entries.
    if (size < 1) size = 128;
    auto* d = static_cast<dictionary*>(std::calloc(1, sizeof(dictionary)));
    if (d == nullptr) return nullptr;
    d->size = size;
    d->val = static_cast<char**>(std::calloc(static_cast<size_t>(size), sizeof(char*)));
    d->key = static_cast<char**>(std::calloc(static_cast<size_t>(size), sizeof(char*)));
    d->hash = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(size), sizeof(uint32_t)));
    if (d->val == nullptr || d->key == nullptr || d->hash == nullptr) {
        // Works on a half-built dictionary: calloc left n at 0 and the missing arrays null.
        dictionary_del(d);
        return nullptr;
    }
    return d;
}

void dictionary_del(dictionary* d)
{
    if (d == nullptr) return;
    for (int32_t i = 0; i < d->n; ++i) {
        if (d->key != nullptr) std::free(d->key[i]);
        if (d->val != nullptr) std::free(d->val[i]);
    }
    std::free(d->val);
    std::free(d->key);
    std::free(d->hash);
    std::free(d);
}

// A one-at-a-time hash over the lowercased bytes; the empty key gives 0. It must keep folding case
// as KeysEqual does, or FindIndex would miss keys that differ only in case.
uint32_t dictionary_hash(const char* key)
{
    uint32_t h = 0;
    for (const char* p = key; *p != '\0'; ++p) {
        // Bytes count as signed whatever the platform's char is: 0xE9 is -23 and adds 0xFFFFFFE9.
        const auto b = static_cast<signed char>(Lower(static_cast<unsigned char>(*p)));
        h += static_cast<uint32_t>(static_cast<int32_t>(b));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

void dictionary_set(dictionary* d, const char* key, const char* val)
{
    if (d == nullptr || key == nullptr) return;
    const int32_t i = FindIndex(d, key);
    if (i >= 0) {
        // Copied before the old text is freed, so val may be the very pointer dictionary_get
        // returned for this key. Pointers obtained earlier for this value are dead afterwards. If
        // memory runs out, the old value stays.
        char* copy = val != nullptr ? Duplicate(val) : nullptr;
        if (val != nullptr && copy == nullptr) return;
        std::free(d->val[i]);
        d->val[i] = copy;
        return;
    }
    // If growing or copying fails, no entry is added and the existing ones are kept.
    if (d->n == d->size && !Grow(d)) return;
    char* keyCopy = Duplicate(key);
    char* valCopy = val != nullptr ? Duplicate(val) : nullptr;
    if (keyCopy == nullptr || (val != nullptr && valCopy == nullptr)) {
        std::free(keyCopy);
        std::free(valCopy);
        return;
    }
    // New entries go to the end, so indexes follow the order of arrival; the section walk and
    // iniparser_getnamedvalue depend on that.
    d->key[d->n] = keyCopy;
    d->val[d->n] = valCopy;
    d->hash[d->n] = dictionary_hash(key);
    // Raised last, once all three slots are filled.
    ++d->n;
}

const char* dictionary_get(const dictionary* d, const char* key)
{
    const int32_t i = FindIndex(d, key);
    // Null stands both for a missing key and for a section entry; iniparser_find_entry tells them
    // apart. The text belongs to the dictionary and lasts until the key is set again or the
    // dictionary is deleted.
    return i >= 0 ? d->val[i] : nullptr;
}

int32_t dictionary_getint(const dictionary* d, const char* key, int32_t def)
{
    const char* v = dictionary_get(d, key);
    // The default covers only a null value; a stored text without a leading number, such as "abc",
    // gives 0.
    return v != nullptr ? std::atoi(v) : def;
}

double dictionary_getdouble(const dictionary* d, const char* key, double def)
{
    const char* v = dictionary_get(d, key);
    return v != nullptr ? std::atof(v) : def;
}

char dictionary_getchar(const dictionary* d, const char* key, char def)
{
    const char* v = dictionary_get(d, key);
    // An empty stored value gives the terminating zero character, not the default.
    return v != nullptr ? v[0] : def;
}

void dictionary_setint(dictionary* d, const char* key, int32_t val)
{
    // Enough for the longest case, "-2147483648", which takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", val);
    dictionary_set(d, key, text);
}

void dictionary_setdouble(dictionary* d, const char* key, double val)
{
    char text[64];
    // Keeps six significant digits: 1234567 is stored as "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", val);
    dictionary_set(d, key, text);
}

void dictionary_dump(const dictionary* d, FILE* out)
{
    if (d == nullptr || out == nullptr) return;
    if (d->n < 1) {
        std::fprintf(out, "empty dictionary\n");
        return;
    }
    for (int32_t i = 0; i < d->n; ++i) {
        // Section entries show as UNDEF, having no value.
        std::fprintf(out, "%20s\t[%s]\n", d->key[i], d->val[i] != nullptr ? d->val[i] : "UNDEF");
    }
}

dictionary* iniparser_load(const char* path)
{
    if (path == nullptr) return nullptr;
    // The "e" makes the descriptor close on exec. A file that cannot be opened gives null, while
    // an empty one gives an empty dictionary.
    FILE* in = std::fopen(path, "re");
    if (in == nullptr) return nullptr;
    dictionary* d = dictionary_new(0);
    if (d == nullptr) {
        std::fclose(in);
        return nullptr;
    }
    std::string section;
    bool sectionValid = true;
    std::string line;
    bool overlong = false;
    char piece[4096];
    while (std::fgets(piece, sizeof piece, in) != nullptr) {
        // A line longer than the piece buffer arrives in several reads and is joined in line until
        // its line break comes.
        const size_t n = std::strlen(piece);
        const bool complete = n > 0 && piece[n - 1] == '\n';
        if (!overlong) line.append(piece, n);
        // The extra 1 leaves room for the line break. An overlong line is dropped whole: its later
        // pieces are not appended, and the flag is cleared only at its end.
        if (line.size() > static_cast<size_t>(kIniMaxLineLength) + 1) {
            overlong = true;
            line.clear();
        }
        // At the end of the file a last line without a line break still counts as finished.
        if (!complete && !std::feof(in)) continue;
        if (!overlong) {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            ParseLine(d, &line[0], section, sectionValid);
        }
        line.clear();
        overlong = false;
    }
    // Catches a last line that exactly filled the piece buffer: end of file was not yet known
    // then, and the next read returned nothing.
    if (!overlong && !line.empty()) ParseLine(d, &line[0], section, sectionValid);
    std::fclose(in);
    return d;
}

void iniparser_freedict(dictionary* d) { dictionary_del(d); }

const char* iniparser_getstr(const dictionary* d, const char* key) { return dictionary_get(d, key); }

int32_t iniparser_setstr(dictionary* d, const char* key, const char* val)
{
    dictionary_set(d, key, val);
    // Gives 0 whatever dictionary_set did, so the result does not confirm that the value was
    // stored.
    return 0;
}

// Gives 1 for a section entry too, although its value is null.
int32_t iniparser_find_entry(const dictionary* d, const char* key) { return FindIndex(d, key) >= 0 ? 1 : 0; }

int32_t iniparser_getnsec(const dictionary* d)
{
    if (d == nullptr) return -1;
    int32_t count = 0;
    for (int32_t i = 0; i < d->n; ++i) {
        // Here a key without ":" counts as a section, whereas iniparser_dump_ini goes by the
        // missing value.
        if (std::strchr(d->key[i], ':') == nullptr) ++count;
    }
    return count;
}

const char* iniparser_getsecname(const dictionary* d, int32_t n)
{
    if (d == nullptr || n < 0) return nullptr;
    for (int32_t i = 0; i < d->n; ++i) {
        // n is counted down only on section keys: with n = 1 the first section is passed over and
        // the second returned.
        if (std::strchr(d->key[i], ':') == nullptr && n-- == 0) return d->key[i];
    }
    return nullptr;
}

int32_t iniparser_getnextsection(const dictionary* d, int32_t h)
{
    // A walk starts with -1 and passes back each returned index as the next h, until -1 comes
    // back.
    if (d == nullptr || h < -1 || h + 1 >= d->n) return -1;
    for (int32_t i = h + 1; i < d->n; ++i) {
        if (std::strchr(d->key[i], ':') == nullptr) return i;
    }
    return -1;
}

int32_t iniparser_getsecname_fromhandle(const dictionary* d, int32_t index, const char** out)
{
    // Takes an entry index as iniparser_getnextsection returns it, not the running section number
    // of iniparser_getsecname.
    if (d == nullptr || out == nullptr || index < 0 || index >= d->n) return 0;
    *out = d->key[index];
    return 1;
}

int32_t iniparser_getint(const dictionary* d, const char* key, int32_t notfound)
{
    return dictionary_getint(d, key, notfound);
}

double iniparser_getdouble(const dictionary* d, const char* key, double notfound)
{
    return dictionary_getdouble(d, key, notfound);
}

int32_t iniparser_getboolean(const dictionary* d, const char* key, int32_t notfound)
{
    const char* v = dictionary_get(d, key);
    if (v == nullptr) return notfound;
    // Only the first character decides. Texts such as "on" and "off", and the empty value, give
    // notfound.
    switch (v[0]) {
    case '1': case 'T': case 't': case 'Y': case 'y': return 1;
    case '0': case 'F': case 'f': case 'N': case 'n': return 0;
    default: return notfound;
    }
}

int32_t iniparser_getnamedvalue(const dictionary* d, int32_t s, const char* name, const char** value)
{
    // s is the index of a section entry, or -1 for the entries before the first header.
    if (d == nullptr || name == nullptr || s < -1 || s + 1 >= d->n) return 0;
    const size_t length = std::strlen(name);
    for (int32_t i = s + 1; i < d->n; ++i) {
        const char* colon = std::strchr(d->key[i], ':');
        // The next section key ends the search, so membership goes by position in the dictionary
        // and not by the section part of the key.
        if (colon == nullptr) return 0;
        if (std::strlen(colon + 1) == length && EqualIgnoringAsciiCase(colon + 1, name, length)) {
            if (value != nullptr) *value = d->val[i];
            return 1;
        }
    }
    return 0;
}

int32_t iniparser_dump_ini(const dictionary* d, int fd)
{
    // The descriptor stays open for the caller. Entries are checked as they are reached, so a
    // result of -1 may come after part of the text was written.
    if (d == nullptr || fd < 0) return -1;
    std::string encoded;
    // Each entry goes under the longest entry without a value that its key begins with (plus ":"): a section
    // entry, whose name may itself hold ":" (the reader files "[a:b]" "x" as "a:b:x"). Section and name then
    // join to the same key when read back. Entries read before any header belong to the empty section, which
    // has no entry of its own: they go first, before any header. An entry with no section fails the write.
    std::vector<int32_t> header(static_cast<size_t>(d->n), -1);
    const bool emptySection = FindIndex(d, "") >= 0;
    for (int32_t i = 0; i < d->n; ++i) {
        if (d->val[i] == nullptr) continue;
        size_t longest = 0;
        for (int32_t s = 0; s < d->n; ++s) {
            if (d->val[s] != nullptr) continue;
            const size_t length = std::strlen(d->key[s]);
            // With sections "a" and "a:b", the key "a:b:x" matches both and goes to "a:b", 3
            // characters against 1. The test for a header below 0 lets the empty section win at
            // first, as its length 0 is not above longest.
            if (SectionPrefixMatch(d->key[i], d->key[s], length) != nullptr && (header[i] < 0 || length > longest)) {
                header[i] = s;
                longest = length;
            }
        }
        if (header[i] >= 0) continue;
        if (emptySection || d->key[i][0] != ':') return -1;
        // The key begins with ":" here, so the name starts one character on.
        if (!NameCanBeWritten(d->key[i] + 1) || std::strlen(d->key[i]) > static_cast<size_t>(kIniMaxKeyLength) ||
            !ValueCanBeWritten(d->val[i], &encoded)) {
            return -1;
        }
        if (!WriteText(fd, std::string(d->key[i] + 1) + " = " + encoded + "\n")) return -1;
    }
    for (int32_t s = 0; s < d->n; ++s) {
        if (d->val[s] != nullptr) continue;
        const char* section = d->key[s];
        const size_t length = std::strlen(section);
        bool headerWritten = false;
        for (int32_t i = 0; i < d->n; ++i) {
            if (header[i] != s) continue;
            const char* name = d->key[i] + length + 1;
            if (!SectionCanBeWritten(section) || !NameCanBeWritten(name) ||
                std::strlen(d->key[i]) > static_cast<size_t>(kIniMaxKeyLength) ||
                !ValueCanBeWritten(d->val[i], &encoded)) {
                return -1;
            }
            // The header waits for the section's first entry, so a section without entries is not
            // written.
            if (!headerWritten) {
                if (!WriteText(fd, std::string("\n[") + section + "]\n")) return -1;
                headerWritten = true;
            }
            std::string line(name);
            // Pads short names to 30 columns; the reader trims the spaces before "=", so the name
            // is unchanged.
            if (line.size() < 30) line.append(30 - line.size(), ' ');
            line += " = ";
            line += encoded;
            line += "\n";
            if (!WriteText(fd, line)) return -1;
        }
    }
    if (iniparser_getnsec(d) < 1) return 0;
    return WriteText(fd, "\n") ? 0 : -1;
}

void iniparser_dump(const dictionary* d, FILE* out)
{
    // A plain listing with values unencoded; it is not in the form iniparser_load reads.
    if (d == nullptr || out == nullptr) return;
    for (int32_t i = 0; i < d->n; ++i) {
        if (d->val[i] != nullptr) {
            std::fprintf(out, "[%s]=[%s]\n", d->key[i], d->val[i]);
        } else {
            std::fprintf(out, "[%s]=UNDEF\n", d->key[i]);
        }
    }
}

void iniparser_dump_lua(const dictionary* d, FILE* out)
{
    if (d == nullptr || out == nullptr) return;
    std::fprintf(out, "ini={}\n");
    for (int32_t i = 0; i < d->n; ++i) {
        char key[1025];
        // Keys are cut to 1024 characters. The loop below then makes "a/b:x" into "a.b.x", so the
        // line begins "ini.a.b.x".
        std::snprintf(key, sizeof key, "%s", d->key[i]);
        for (char* p = key; *p != '\0'; ++p) {
            if (*p == ':' || *p == '/') *p = '.';
        }
        if (d->val[i] != nullptr) {
            std::fprintf(out, "ini.%s='%s'\n", key, d->val[i]);
        } else {
            std::fprintf(out, "ini.%s={}\n", key);
        }
    }
}

bool IniEntryCanBeWritten(const char* section, const char* name, const char* value)
{
    if (section == nullptr || name == nullptr) return false;
    if (!SectionCanBeWritten(section) || !NameCanBeWritten(name)) return false;
    // Counts the ":" that joins section and name, as ParseLine applies the limit to the joined
    // key. A null value checks the names alone.
    if (std::strlen(section) + 1 + std::strlen(name) > static_cast<size_t>(kIniMaxKeyLength)) return false;
    return value == nullptr || ValueCanBeWritten(value, nullptr);
}

int32_t EncodeToFileFormat(const char* value, char* out, int32_t capacity)
{
    if (value == nullptr || out == nullptr || capacity < 4) return 0;
    // Written as two quotes, because the reader drops an entry with nothing after "=".
    if (*value == '\0') {
        std::memcpy(out, "\"\"", 3);
        return 1;
    }
    // Two apostrophes alone would read back as the empty value.
    if (std::strcmp(value, "''") == 0) {
        // The same bound as below: 6 encoded characters and the 4 held back.
        if (capacity < 10) return 0;
        std::memcpy(out, "%27%27", 7);
        return 1;
    }
    static const char digits[] = "0123456789ABCDEF";
    const int32_t limit = capacity - 4;  // longest encoded text that succeeds
    int32_t n = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        // "%" begins an escape, a quote could open a quoted value, and blanks at the ends would be
        // trimmed; control and non-ASCII bytes are escaped as well. "a b%" becomes "a%20b%25".
        const bool escape = b == '%' || b == '"' || b <= 0x20 || b >= 0x80;
        // Checked before writing, so an escape is never cut in half. With capacity 10 the limit is
        // 6: two escapes fit and a further character fails.
        if (n + (escape ? 3 : 1) > limit) return 0;
        if (escape) {
            out[n++] = '%';
            out[n++] = digits[b >> 4];
            out[n++] = digits[b & 0x0F];
        } else {
            out[n++] = static_cast<char>(b);
        }
    }
    out[n] = '\0';
    return 1;
}

int32_t DecodeFromFileFormat(const char* in, char* out, int32_t capacity)
{
    if (in == nullptr || out == nullptr || capacity <= 0) return 0;
    auto hex = [](unsigned char c, int& v) {
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return false;
        return true;
    };
    int32_t n = 0;
    const char* p = in;
    while (*p != '\0') {
        // Keeps the last byte for the terminator: capacity 4 takes three decoded bytes, and a
        // fourth fails. After a result of 0 the contents of out are not a finished text.
        if (n >= capacity - 1) return 0;
        if (*p == '%') {
            int hi = 0;
            int lo = 0;
            // If the text ends right after "%", the first test fails on the terminator and p[2] is
            // not read. "%41" gives 4 * 16 + 1 = 65, the letter A.
            if (!hex(static_cast<unsigned char>(p[1]), hi) || !hex(static_cast<unsigned char>(p[2]), lo)) return 0;
            out[n++] = static_cast<char>(hi * 16 + lo);
            p += 3;
        } else {
            out[n++] = *p++;
        }
    }
    out[n] = '\0';
    return 1;
}

// Trims trailing white space in place and returns the same pointer, so the text must be writable.
char* strcrop(char* text)
{
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    while (n > 0 && IsSpace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    return text;
}

// Returns a pointer into the given text, not a copy; a text of white space alone gives its
// terminator.
const char* strskp(const char* text)
{
    if (text == nullptr) return nullptr;
    while (*text != '\0' && IsSpace(static_cast<unsigned char>(*text))) ++text;
    return text;
}
