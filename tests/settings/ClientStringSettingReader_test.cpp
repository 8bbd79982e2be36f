#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "SettingsTestSupport.h"
#include "settings/ClientStringSettingReader.h"
#include "settings/ConfigurationNumber.h"
#include "text/DeploymentEncodings.h"

namespace {

using settingstest::SettingsTest;

std::string NoMasthead(const FileLocation*) { throw std::runtime_error("no masthead"); }

class ClientStringSettingReaderTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        InstallClientStringSettingReader();
        SetDeploymentMastheadYWFCharsetReader(&NoMasthead);
    }
    void TearDown() override
    {
        SetClientStringSettingReader(nullptr);
        SetDeploymentMastheadYWFCharsetReader(nullptr);
        SettingsTest::TearDown();
    }
};

TEST_F(ClientStringSettingReaderTest, DeploymentEncodingFromTheKIVClientSettings)
{
    EXPECT_EQ(GetDeploymentEncodingName(), "UTF-8");
    ConfigurationString(cConfigurationClient, U8("KIVClient"), U8("DeploymentEncoding"), U8("IANAName"), U8(""))
        .Set(U8("ISO-8859-1"));
    EXPECT_EQ(GetDeploymentEncodingName(), "ISO-8859-1");
    ConfigurationString(cConfigurationClient, U8("KIVClient"), U8("YwfEncoding"), U8("IANAName"), U8(""))
        .Set(U8("Shift_JIS"));
    EXPECT_EQ(GetDeploymentEncodingName(), "Shift_JIS");
}

}  // namespace
