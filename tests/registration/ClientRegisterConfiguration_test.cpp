#include <gtest/gtest.h>
#include <unistd.h>

#include "RegistrationTestSupport.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/ParentURLs.h"
#include "settings/RegistryImplementation.h"

using namespace registrationtest;

TEST_F(RegistrationTest, ClientRegisterSettingsDefaults)
{
    const ClientRegisterConfiguration configuration;
    EXPECT_EQ(configuration.RelayNotifyPort(), 52311u);
    EXPECT_EQ(configuration.UDPBatchDelay(), TimeInterval(1000000));
    EXPECT_EQ(configuration.ExpirationPeriod(), TimeInterval(86400000000LL));
    EXPECT_FALSE(configuration.UDPDisabled());
    EXPECT_EQ(Str(configuration.RegListDatabase().PathRef()),
              Root() + "/var/opt/KIVRelay/ClientRegisterData/registrationlist.db");
    EXPECT_TRUE(Exists(Root() + "/var/opt/KIVRelay/ClientRegisterData"));  // asking creates the directory
    EXPECT_EQ(Str(configuration.ParentRelayURL().UTextWithFragment()),
              "http://127.0.0.1:52311/cgi-bin/qvtrennavar/clientregister.exe");
    EXPECT_EQ(ClientRegisterConfiguration::IntegerSetting(U8("BatchCount"), 100), 100u);
}

TEST_F(RegistrationTest, LocalClientParentURLFollowsTheClientFileOnDisk)
{
    const std::string clientFile = Root() + "/var/opt/KIVClient/kivclient.config";
    const auto fileNaming = [](const std::string& url) {
        return "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\__Relay_Control_Server1]\nvalue = " + url +
               "\n";
    };
    EXPECT_TRUE(ReadLocalClientParentURL().UTextWithFragment().IsEmpty());

    WriteFile(clientFile, fileNaming("http://parent.example:52311/x?a=1"));
    const URL first = ReadLocalClientParentURL();
    EXPECT_EQ(Str(first.UTextWithFragment()), "http://parent.example:52311/x?a=1");

    // A later edit of the file counts at once, without anything else re-reading the settings.
    WriteFile(clientFile, fileNaming("https://other.example:1/"));
    EXPECT_EQ(Str(ReadLocalClientParentURL().UTextWithFragment()), "https://other.example:1/");
}

TEST_F(RegistrationTest, ClientRegisterSettingsAreReadOnEveryCall)
{
    const ClientRegisterConfiguration configuration;
    SetClientSetting("PingRequestPort", 52312);
    SetClientSetting("UDPMessagePort", 60000);
    EXPECT_EQ(configuration.RelayNotifyPort(), 52312u);
    SetClientSetting("PingRequestPort", 0);
    EXPECT_EQ(configuration.RelayNotifyPort(), 60000u);
    SetClientSetting("ClientRegistrationExpirationPeriod", 90);
    EXPECT_EQ(configuration.ExpirationPeriod(), TimeInterval(90LL * 60000000));
    SetClientSetting("DisableChildUDPMessages", 3);
    EXPECT_TRUE(configuration.UDPDisabled());

    ClientRegisterConfiguration overridden;
    overridden.m_BatchDelay = TimeInterval(2500999);
    EXPECT_EQ(overridden.UDPBatchDelay(), TimeInterval(2500000));  // truncated to whole milliseconds
}

TEST_F(RegistrationTest, RegistrationListLocationSetting)
{
    const ClientRegisterConfiguration configuration;
    const std::string custom = Root() + "/lists/deep/old.txt";
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("ClientRegister"),
                                                    U8("RegistrationList Location"), Ref(custom)));
    EXPECT_EQ(Str(configuration.RegListLocation().PathRef()), custom);
    EXPECT_TRUE(Exists(Root() + "/lists/deep"));
    EXPECT_EQ(Str(configuration.RegListDatabase().PathRef()), Root() + "/lists/deep/registrationlist.db");

    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("ClientRegister"),
                                                    U8("RegistrationList Location"), U8("")));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(Str(configuration.RegListLocation().PathRef()), std::string(cwd) + "/RegistrationList.txt");
    EXPECT_EQ(Str(configuration.RegListDatabase().PathRef()), std::string(cwd) + "/registrationlist.db");
}
