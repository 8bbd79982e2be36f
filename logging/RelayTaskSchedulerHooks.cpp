#include "logging/RelayTaskSchedulerHooks.h"

#include "logging/TaskFailureLog.h"
#include "settings/RegistryImplementation.h"
#include "text/EncodingCast.h"
#include "text/Transcoder.h"

namespace {

AutoUString<UTF8> ToUTF8Name(const std::string& name)
{
    return Transcode<UTF8, Local8Bit>(EncodingCast<Local8Bit>(name));
}

}  // namespace

uint32_t ReadTaskPeriodSetting(const std::string& component, const std::string& section, const std::string& key,
                               uint32_t defaultCount)
{
    uint32_t count = defaultCount;
    RegistryImplementation::ReadInteger(cConfigurationClient, ToUTF8Name(component), ToUTF8Name(section),
                                        ToUTF8Name(key), count);
    return count;
}

TaskSchedulerHooks RelayTaskSchedulerHooks()
{
    TaskSchedulerHooks hooks;
    hooks.readPeriod = &ReadTaskPeriodSetting;
    hooks.reportFailure = &LogTaskFailure;
    return hooks;
}
