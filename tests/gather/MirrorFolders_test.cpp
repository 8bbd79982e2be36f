// Mirror folder names and the in-process lock on a mirror folder.

#include <gtest/gtest.h>

#include <string>

#include "GatherTestSupport.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/MirrorFolders.h"
#include "text/ExceptionPL.h"

using namespace gathertest;

namespace {

std::string Path(const FileLocation& location) { return Str(location.PathRef()); }

// Writes the parts from index 0 upward; parts past the end of the list keep what the default
// constructor gave them.
ManyVersion Parts(std::initializer_list<uint32_t> parts)
{
    ManyVersion v;
    uint32_t i = 0;
    for (uint32_t p : parts) v.parts[i++] = p;
    return v;
}

std::string Message(const ExceptionPL& e) { return e.what(); }

class MirrorFolders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        InstallCryptoServices();
    }
};

}  // namespace

TEST_F(MirrorFolders, Names)
{
    const FileLocation base(U8("/d/qvsites"));
    // A null many-version and one whose parts are all zero get the same plain name, built from the
    // site and version numbers alone.
    EXPECT_EQ(Path(MakeMirroredSiteLocation(base, 7, 12, ConstManyVersionRef())), "/d/qvsites/trennavarmirror_7_12");
    EXPECT_EQ(Path(MakeMirroredSiteLocation(base, 7, 12, Parts({0, 0}))), "/d/qvsites/trennavarmirror_7_12");
    // Trailing zero parts do not count: 3,0 is named by the CRC of 3.
    const ManyVersion three = Parts({3});
    // The expected names take their suffix from CRC() itself, so the test fixes the layout of the
    // name and not the CRC's value.
    const std::string crc = std::to_string(CRC(three));
    EXPECT_EQ(Path(MakeMirroredSiteLocation(base, 7, 12, Parts({3, 0}))), "/d/qvsites/manymirror_7_12_" + crc);
    // 4294967295 is the largest uint32_t; printed through a signed 32-bit type it would come out
    // as -1.
    EXPECT_EQ(Path(MakeMirroredSiteLocation(base, 4294967295u, 0, three)),
              "/d/qvsites/manymirror_4294967295_0_" + crc);
    // Shows that a nonzero second part does change the CRC, so the match of 3,0 with 3 is not a
    // CRC that looks at the first part alone.
    EXPECT_NE(CRC(Parts({3, 1})), CRC(three));
}

TEST_F(MirrorFolders, OneTokenPerFolderAndTheHolderKeepsIt)
{
    const FileLocation a(U8("/d/qvsites/trennavarmirror_7_12"));
    const FileLocation b(U8("/d/qvsites/trennavarmirror_7_13"));
    {
        // Lives in the outer block, so its destructor gives the folder back before `later` asks
        // for it.
        MirrorDirectoryLockToken holder;
        holder.AcquireLock(a);
        {
            MirrorDirectoryLockToken second;
            try {
                second.AcquireLock(a);
                // ADD_FAILURE records the failure without throwing, so the catch below does not
                // see it and the test runs on.
                ADD_FAILURE() << "a second token locked a held folder";
            } catch (const ExceptionPL& e) {
                EXPECT_EQ(Message(e), "MirrorDirectoryLock: Cannot acquire lock... already locked");
            }
            EXPECT_FALSE(second.IsLocked());
            MirrorDirectoryLockToken other;
            other.AcquireLock(b);  // another version's folder is independent
            EXPECT_TRUE(other.IsLocked());
        }
        // The failed token's end released nothing: the holder still has the folder, the other one is free.
        EXPECT_TRUE(MirrorDirectoryLock::The().IsLocked(a));
        EXPECT_FALSE(MirrorDirectoryLock::The().IsLocked(b));
        try {
            // The refusal must leave both folders as they were: a still held, b not taken.
            holder.AcquireLock(b);
            ADD_FAILURE() << "a held token locked again";
        } catch (const ExceptionPL& e) {
            EXPECT_EQ(Message(e), "MirrorDirectoryLockToken: AcquireLock called when it is already locked");
        }
        EXPECT_TRUE(MirrorDirectoryLock::The().IsLocked(a));
        EXPECT_FALSE(MirrorDirectoryLock::The().IsLocked(b));
    }
    MirrorDirectoryLockToken later;
    later.AcquireLock(a);
    EXPECT_TRUE(later.IsLocked());
    { MirrorDirectoryLockToken unused; }
    EXPECT_TRUE(MirrorDirectoryLock::The().IsLocked(a));
}
