// The INI reader of the settings and password files on any file content: the dictionary it makes is read
// out through every accessor, and a dictionary that writes reads back the same, entry by entry.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/IniParser.h"

namespace {

char s_scratch[256];
char s_written[272];

void RemoveScratchFiles()
{
    ::unlink(s_scratch);
    ::unlink(s_written);
}

const char* ScratchFile()
{
    if (s_scratch[0] == '\0') {
        const char* tmp = std::getenv("TMPDIR");
        std::snprintf(s_scratch, sizeof s_scratch, "%s/kivfuzzini.XXXXXX", tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
        const int fd = ::mkstemp(s_scratch);
        if (fd < 0)
            std::abort();
        ::close(fd);
        std::snprintf(s_written, sizeof s_written, "%s.written", s_scratch);
        std::atexit(RemoveScratchFiles);
    }
    return s_scratch;
}

void WriteScratch(const void* data, size_t size)
{
    const int fd = ::open(ScratchFile(), O_WRONLY | O_TRUNC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
}

// Every entry of a that has a value is in b with the same value. Section entries and deleted entries carry
// nothing and need not be written.
bool NamedEntriesIn(const dictionary* a, const dictionary* b)
{
    for (int32_t i = 0; i < a->n; ++i) {
        if (a->val[i] == nullptr)
            continue;
        const char* other = iniparser_getstr(b, a->key[i]);
        if (iniparser_find_entry(b, a->key[i]) != 1 || (a->val[i] == nullptr) != (other == nullptr))
            return false;
        if (a->val[i] != nullptr && std::strcmp(a->val[i], other) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteScratch(data, size);
    dictionary* d = iniparser_load(ScratchFile());
    if (d == nullptr)
        std::abort();
    for (int32_t h = iniparser_getnextsection(d, -1), guard = 0; h >= 0 && guard <= d->n;
         h = iniparser_getnextsection(d, h), ++guard) {
        const char* section = nullptr;
        iniparser_getsecname_fromhandle(d, h, &section);
        const char* value = nullptr;
        iniparser_getnamedvalue(d, h, "value", &value);
    }
    for (int32_t i = 0; i < d->n; ++i) {
        iniparser_getint(d, d->key[i], 0);
        iniparser_getdouble(d, d->key[i], 0);
        iniparser_getboolean(d, d->key[i], 0);
    }
    for (int32_t s = 0; s < iniparser_getnsec(d); ++s)
        iniparser_getsecname(d, s);

    ScratchFile();
    const char* scratch = s_written;
    const int fd = ::open(scratch, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    if (iniparser_dump_ini(d, fd) == 0) {
        dictionary* back = iniparser_load(scratch);
        if (back == nullptr || !NamedEntriesIn(d, back) || !NamedEntriesIn(back, d)) {
            if (std::getenv("KIV_FUZZ_DEBUG")) { iniparser_dump(d, stderr); if (back) iniparser_dump(back, stderr); }
            std::abort();
        }
        iniparser_freedict(back);
    }
    ::close(fd);
    ::unlink(scratch);
    iniparser_freedict(d);
    return 0;
}
