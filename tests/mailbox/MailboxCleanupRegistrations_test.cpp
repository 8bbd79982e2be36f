// The clean-up against the relay's real registration list: a computer whose registration has only expired keeps its
// mailbox and files; one the list has never held (or has forgotten) loses them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "MailboxTestSupport.h"
#include "core/IPAddressText.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "formats/URL.h"
#include "platform/FileOperations.h"
#include "registration/RegisterMeRequest.h"
#include "registration/RelayRegistrationList.h"

using namespace mailboxtest;

namespace {

const uint64_t kLocal = 100;
// Seconds times 1000000, as Instant counts in microseconds. A fixed time keeps the test
// independent of the real clock.
const Instant kNow(1796083200LL * 1000000);

// A file of its own for each computer; the SHA-1 names are only names here.
const char* const kFiles[] = {"1111111111111111111111111111111111111111", "2222222222222222222222222222222222222222",
                              "3333333333333333333333333333333333333333"};

}  // namespace

TEST(MailboxCleanupRegistrations, AnExpiredRegistrationKeepsItsMailboxAnUnknownComputerLosesIt)
{
    TemporaryDirectory root;
    ::setenv("KIV_ROOT", root.Path().c_str(), 1);
    for (const char* d : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
        ::mkdir((root.Path() + d).c_str(), 0755);
    WriteFile(root.Path() + "/var/opt/KIVRelay/kivrelay.config", "");
    WriteFile(root.Path() + "/var/opt/KIVClient/kivclient.config", "");

    const FileLocation database(Ref(root.File("registrationlist.db")));
    InitializeRelayRegistrationDatabase(database);
    Instant now = kNow;
    // The list reads the time through the captured reference, so assigning to now moves its clock.
    // Registrations expire after one day.
    RelayRegistrationList registrations(database, TimeInterval::Day(), [&now] { return now; });
    // The requests below name this ID as their ParentID.
    registrations.OverrideLocalComputerID(kLocal);
    // 4242 registered two days ago (expired: one day), 4243 now; 4244 never.
    for (const auto& entry : {std::make_pair(4242, 2), std::make_pair(4243, 0)}) {
        // 4242 gets kNow minus two days and is one day past its expiry at kNow; 4243 gets kNow
        // itself and is still valid.
        now = kNow - entry.second * TimeInterval::Day();
        const std::string url = "http://127.0.0.1:52311/cgi-bin/qvtrennavar/ClientRegister.exe?Body=" +
                                std::to_string(entry.first) + "&ParentID=" + std::to_string(kLocal);
        RegisterMeRequest request(URL(Ref(url)), HTTPHeaders());
        registrations.Register(request, UTextToIPAddress(Ref("10.9.0.1")), nullptr, nullptr, nullptr, nullptr);
    }
    now = kNow;
    // The starting point of the test: the list still knows 4242 but no longer counts it as a
    // descendant. A clean-up that went by IsDescendant would wrongly drop its mailbox.
    ASSERT_TRUE(registrations.Exists(4242));
    ASSERT_FALSE(registrations.IsDescendant(4242));
    ASSERT_TRUE(registrations.IsDescendant(4243));

    const FileLocation base(Ref(root.File("mailbox")));
    RelayMailboxDatabase store{base};
    MailboxResponse held{NullOr<Instant>(kNow)};
    // Gives computers 4242, 4243 and 4244 one file each, with IDs 1, 2 and 3. No file is shared,
    // so whether it survives depends on its own computer alone.
    for (uint64_t i = 0; i < 3; ++i) {
        held.files.emplace(i + 1, MailboxFile(i + 1, SHA1(kFiles[i]), {{U8("Name"), U8("f")}}));
        held.computers.emplace_back(4242 + i, Version({3}), kNow, Bytes("sig"), 64, 7,
                                    std::vector<MailboxFileReference>{{i + 1, Bytes("enc")}});
        // The file goes where MailboxFileLocation puts that name, and the check at the end derives
        // the path in the same way. Its directory has to exist before it can be written.
        const std::string path = Str(MailboxFileLocation(base, SHA1(kFiles[i])).PathRef());
        CreateDirectoryTree(FileLocation(Ref(path)).Parent());
        WriteFile(path, "content");
    }
    store.Commit(held);

    MailboxState state{base, store, registrations};
    // Never set, so nothing asks the clean-up to stop early.
    UnixPlatform::Event stop;
    state.GarbageCollect(stop);

    // Only 4244, which never registered, is gone; the expired 4242 is still there.
    EXPECT_EQ(store.AllComputerIDs(), (std::vector<uint64_t>{4242, 4243}));
    // access returns 0 when the file exists, so this expects the files at index 0 and 1 to remain
    // and the one at index 2 to be deleted from disk, not just from the database.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(::access(Str(MailboxFileLocation(base, SHA1(kFiles[i])).PathRef()).c_str(), F_OK) == 0, i < 2)
            << kFiles[i];
    ::unsetenv("KIV_ROOT");
}
