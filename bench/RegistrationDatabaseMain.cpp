// Registration database benchmark (bench/registration-database.sh): the commit of one batch of pending
// registrations, and the start-up load of a large table, each with its wall time and the process's resident
// memory. Works in a temporary directory that is also KIV_ROOT, so no setting or file outside it is touched.
//
// Usage: kiv_registration_bench [PENDING [LOADED]]   (defaults 100000 and 1000000)

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/IPAddressText.h"
#include "platform/SQLite.h"
#include "registration/RegisterMeRequest.h"
#include "registration/RelayRegistrationList.h"

namespace {

// Gives the number after "field:" in the process's status, in KiB, or -1 when no line starts with
// it. The colon is part of the match, so a longer field name with the same beginning is not taken.
// stol skips the blanks before the number and stops at the unit: "VmRSS:   5120 kB" gives 5120.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// The steady clock keeps a change of the system time during a run out of the result.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Spans exactly text.size() bytes of text's own storage, without the terminating zero, so text
// must outlive any use of those pointers.
UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

// remove() deletes files and empty directories alike; the walk in main is depth-first, so each
// directory is emptied before its turn. A nonzero result ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t pending = argc > 1 ? std::stoull(argv[1]) : 100000;
    const uint64_t loaded = argc > 2 ? std::stoull(argv[2]) : 1000000;

    // A writable array, since mkdtemp replaces the X's in place; root is copied from it
    // afterwards.
    char pattern[] = "/tmp/kivregbench.XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    ::setenv("KIV_ROOT", root.c_str(), 1);
    const FileLocation commitDatabase(Ref(root + "/commit.db"));
    // A separate file, so the load does not also read the rows committed by the first part.
    const FileLocation loadDatabase(Ref(root + "/load.db"));

    {
        InitializeRelayRegistrationDatabase(commitDatabase);
        RelayRegistrationList list(commitDatabase, TimeInterval::Day());
        const std::string query =
            "RequestType=RegisterMe&ClientVersion=10.0.7.52&SequenceNumber=3&ParentID=7&AdapterInfo="
            "02-11-22-33-44-55_10.1.0.0/16_10.1.2.3_1";
        // Built once, outside the timed loop, which changes only the computer ID: parsing the URL
        // is not part of the time for each registration.
        RegisterMeRequest request(URL(Ref("http://127.0.0.1/cgi-bin/qvtrennavar/ClientRegister.exe?" + query)),
                                  HTTPHeaders());
        request.m_PersistentAddress = U8("10.1.2.3");
        const IPAddressUnified peer = UTextToIPAddress(U8("10.1.2.3"));
        const long before = StatusKiB("VmRSS");
        const auto registerStart = std::chrono::steady_clock::now();
        for (uint64_t id = 1; id <= pending; ++id) {
            request.m_ComputerID = id;
            list.Register(request, peer, nullptr, nullptr, nullptr, nullptr);
        }
        const double registerTime = Seconds(registerStart);
        const long afterRegister = StatusKiB("VmRSS");
        const auto commitStart = std::chrono::steady_clock::now();
        list.CommitUpdatedRegistrations();
        const double commitTime = Seconds(commitStart);
        std::printf("register %llu: %.3f s (%.2f us each), RSS +%ld KiB\n", static_cast<unsigned long long>(pending),
                    registerTime, registerTime * 1e6 / pending, afterRegister - before);
        // VmHWM is the peak since the process started, so it covers the registering loop as well
        // as the commit.
        std::printf("commit %llu pending rows: %.3f s, RSS %ld KiB after (peak %ld KiB)\n",
                    static_cast<unsigned long long>(pending), commitTime, StatusKiB("VmRSS"), StatusKiB("VmHWM"));
    }

    {
        InitializeRelayRegistrationDatabase(loadDatabase);
        SQLite::AutoDatabase db = OpenSQLiteDatabase(loadDatabase, TimeInterval(INT64_MAX));
        // Row i takes its values from i by integer division: 70000 gets 700 in the second column
        // and the address 10.1.17.112. Addresses repeat after 16777216 rows. The recursion starts
        // from 1 before testing the limit, so a count of 0 still inserts one row.
        const std::string fill =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(loaded) +
            ") INSERT INTO COMPUTER_REGISTRATIONS SELECT i, i / 100, i % 100 = 0, 0, i % 7 = 0, "
            "'10.' || (i / 65536 % 256) || '.' || (i / 256 % 256) || '.' || (i % 256), '10.1.0.0/16', "
            "'02-11-22-33-44-55', CAST('10.0.7.52' AS BLOB), NULL, '10.1.2.3', '10.1.0.0/16', "
            "CAST(strftime('%s', 'now') AS INTEGER) FROM n";
        SQLite::exec(db, fill.c_str());
    }
    {
        const long before = StatusKiB("VmRSS");
        const auto loadStart = std::chrono::steady_clock::now();
        // Constructing the list is the load being timed. It stays alive past the second memory
        // reading, so its memory is counted.
        std::unique_ptr<RelayRegistrationList> list(new RelayRegistrationList(loadDatabase, TimeInterval::Day()));
        const double loadTime = Seconds(loadStart);
        const long after = StatusKiB("VmRSS");
        // AllDescendants runs after both readings, so what it allocates is not counted. Growth of
        // 200000 KiB over 1000000 rows prints as 205 bytes.
        std::printf("load %llu rows: %.3f s, RSS +%ld KiB (%.0f bytes per registration), %zu descendants\n",
                    static_cast<unsigned long long>(loaded), loadTime, after - before,
                    (after - before) * 1024.0 / loaded, list->AllDescendants().size());
    }
    ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
