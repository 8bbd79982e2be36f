#pragma once
// TMPDIR pointed, while the object lives, into a directory of its own that it removes at the end. A death test's
// child, or a fresh run of the program (FreshProcess.h), ends without running destructors or suite tear-downs, so
// what it makes under TMPDIR would stay behind; inheriting this TMPDIR it makes it here instead. The child, which
// runs the test again from its start, makes its own such directory inside the parent's: the parent's removal
// takes both.

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testpeer {

class TemporariesInside {
public:
    TemporariesInside()
    {
        const char* before = getenv("TMPDIR");
        m_had = before != nullptr;
        if (m_had) m_before = before;
        std::string pattern = (m_had && *before != '\0' ? m_before : std::string("/tmp")) + "/kivtemporaries.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp");
        m_dir = pattern;
        setenv("TMPDIR", m_dir.c_str(), 1);
    }
    ~TemporariesInside()
    {
        if (m_had)
            setenv("TMPDIR", m_before.c_str(), 1);
        else
            unsetenv("TMPDIR");
        nftw(m_dir.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TemporariesInside(const TemporariesInside&) = delete;
    TemporariesInside& operator=(const TemporariesInside&) = delete;

private:
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

    bool m_had = false;
    std::string m_before;
    std::string m_dir;
};

}  // namespace testpeer
