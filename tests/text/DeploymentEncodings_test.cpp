/*
 * Checks the order in which the deployment encoding name is found: the masthead first, then the
 * YwfEncoding setting, then DeploymentEncoding, and last ICU's default. Both sources are reader
 * functions installed for the whole process, here replaced by doubles that read and record their
 * data in the global g. The fixture resets g and installs both doubles before a test and removes
 * them afterwards.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "text/DeploymentEncodings.h"
#include "text/UString.h"

namespace {

// The doubles of the masthead reader and the settings store.
struct Doubles {
    bool mastheadThrows = false;
    std::string mastheadValue;
    // Starts as a non-null marker, so a call that passes null can be told from no call at all. The
    // pointer is compared here and not dereferenced.
    const FileLocation* location = reinterpret_cast<const FileLocation*>(1);
    int mastheadCalls = 0;
    std::map<std::string, std::string> stored;  // section -> stored IANAName
};
// The doubles are installed as plain function pointers and cannot carry state, so they share this
// object with the tests.
Doubles g;

std::string Masthead(const FileLocation* location)
{
    // Counted before the throw, so that failing calls are included in the total.
    ++g.mastheadCalls;
    g.location = location;
    if (g.mastheadThrows) throw std::runtime_error("no masthead");
    return g.mastheadValue;
}

CopiedUString<UTF8> Setting(const UStringRef<UTF8>& component, const UStringRef<UTF8>& section,
                            const UStringRef<UTF8>& name, const UStringRef<UTF8>& defaultValue)
{
    EXPECT_TRUE(component == U8("KIVClient"));
    EXPECT_TRUE(name == U8("IANAName"));
    const std::string key(reinterpret_cast<const char*>(section.begin()), section.SizeInUnits());
    const auto found = g.stored.find(key);
    // A section without a stored value answers with the caller's default, which lets the lookup
    // move on.
    if (found == g.stored.end()) return CopiedUString<UTF8>(defaultValue);
    const auto* begin = reinterpret_cast<const uint8_t*>(found->second.data());
    return CopiedUString<UTF8>(UStringRef<UTF8>(begin, begin + found->second.size()));
}

class DeploymentEncodings : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = Doubles();
        SetDeploymentMastheadYWFCharsetReader(&Masthead);
        SetClientStringSettingReader(&Setting);
    }
    void TearDown() override
    {
        // The readers outlive the fixture, so they are removed to keep these doubles out of tests
        // that run later.
        SetDeploymentMastheadYWFCharsetReader(nullptr);
        SetClientStringSettingReader(nullptr);
    }
};

TEST_F(DeploymentEncodings, MastheadFirstWhateverTheSettingsSay)
{
    g.mastheadValue = "windows-1252";
    g.stored["YwfEncoding"] = "Shift_JIS";
    // Any distinct address will do, since the test just checks that the same pointer arrives.
    const auto* location = reinterpret_cast<const FileLocation*>(&g);
    EXPECT_EQ(GetDeploymentEncodingName(location), "windows-1252");
    EXPECT_EQ(g.location, location);
    EXPECT_EQ(GetDeploymentEncodingName(), "windows-1252");
    EXPECT_EQ(g.location, nullptr);
}

TEST_F(DeploymentEncodings, SettingsThenDefault)
{
    // An empty masthead value and a masthead that throws must lead to the same fallback, so both
    // go through the same steps.
    for (bool mastheadThrows : {false, true}) {
        g.mastheadThrows = mastheadThrows;  // a header that is absent, or a masthead that does not read
        g.stored.clear();
        EXPECT_EQ(GetDeploymentEncodingName(), "UTF-8");  // ICU's default converter
        g.stored["DeploymentEncoding"] = "ISO-8859-1";
        EXPECT_EQ(GetDeploymentEncodingName(), "ISO-8859-1");
        // DeploymentEncoding is still stored at this point, which shows that YwfEncoding takes
        // precedence over it.
        g.stored["YwfEncoding"] = "Shift_JIS";
        EXPECT_EQ(GetDeploymentEncodingName(), "Shift_JIS");
        g.stored.erase("DeploymentEncoding");
        EXPECT_EQ(GetDeploymentEncodingName(), "Shift_JIS");
    }
    // Four lookups in each of two rounds: the masthead is asked again every time, so its answer is
    // not cached.
    EXPECT_EQ(g.mastheadCalls, 8);
}

TEST_F(DeploymentEncodings, MissingReadersThrowRatherThanGuess)
{
    // The masthead double is still installed and returns an empty name, so the lookup goes on to
    // the settings and finds no reader.
    SetClientStringSettingReader(nullptr);
    EXPECT_THROW(GetDeploymentEncodingName(), ClientStringSettingReaderMissing);
    SetDeploymentMastheadYWFCharsetReader(nullptr);
    // With both readers gone, the masthead's exception shows that it is consulted first.
    EXPECT_THROW(GetDeploymentEncodingName(), DeploymentMastheadYWFCharsetReaderMissing);
}

}  // namespace
