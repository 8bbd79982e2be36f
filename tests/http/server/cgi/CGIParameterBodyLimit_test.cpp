// The process-wide body limit comes from BodySizeLimit (mebibytes), read once per process: the test reads it
// first, with the setting at 1, in a fresh run of the program.

#include <gtest/gtest.h>

#include <string>

#include "../PlugInTestSupport.h"
#include "core/DataReader.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "settings/ConfigurationNumber.h"
#include "support/FreshProcess.h"

namespace {

CGIParameterMgr Read(const std::string& body)
{
    ConstDataReader reader(ConstData(reinterpret_cast<const unsigned char*>(body.data()),
                                     reinterpret_cast<const unsigned char*>(body.data()) + body.size()));
    return ReadParameters(reader, U8("application/x-www-form-urlencoded"));
}

TEST(BodySizeLimit, SettingIsReadOnceAndHoldsExactly)
{
    testpeer::InFreshProcess([] {
        plugintest::KivRootScope root;
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("BodySizeLimit"), 100).Set(1);
        std::string body = "a=" + std::string(1048576 - 2, 'x');
        EXPECT_EQ(Read(body).GetSingleValueString(U8("a")).SizeInUnits(), 1048574u);
        EXPECT_THROW(Read(body + "y"), HTTPBodySizeLimitReached);

        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("BodySizeLimit"), 100).Set(2);
        EXPECT_EQ(BodySizeLimit(), 1048576u);
        EXPECT_THROW(Read(body + "y"), HTTPBodySizeLimitReached);
    });
}

}  // namespace
