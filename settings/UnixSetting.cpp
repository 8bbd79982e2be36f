#include "settings/UnixSetting.h"

#include "text/MakeUString.h"
#include "text/time/TextToTime.h"

UnixSetting::UnixSetting(int32_t k, const UStringRef<UTF8>& path, const UStringRef<UTF8>& n)
    : RegImpSetting(k, path, n)
{
}

bool UnixSetting::LoadValue() const
{
    AutoUString<UTF8> text;
    bool fromClient = false;
    if (!GetRegString(kind, keyPath, cValueString, text, &fromClient)) return false;
    inClientFile = fromClient;
    value = text;
    return true;
}

bool UnixSetting::LoadDate() const
{
    try {
        AutoUString<UTF8> text;
        if (!GetRegString(kind, keyPath, cEffectiveDateString, text) || text.SizeInUnits() == 0) return false;
        date = Instant(TextToTime(text.Ref()));
        return true;
    } catch (...) {
        return false;
    }
}

void UnixSetting::LoadUncachedValueAndDate() const
{
    Value();
    Date();
}

bool UnixSetting::DeleteValueInternal() { return DeleteRegString(kind, keyPath, cValueString); }

bool UnixSetting::DeleteValueInternal(RegStringBulkDeleter& bulk)
{
    return bulk.DeleteRegStringBulk(kind, keyPath, cValueString);
}

bool UnixSetting::ResetDate() { return DeleteRegString(kind, keyPath, cEffectiveDateString); }

bool UnixSetting::ResetDate(RegStringBulkDeleter& bulk)
{
    return bulk.DeleteRegStringBulk(kind, keyPath, cEffectiveDateString);
}

AutoUString<UTF8> UnixSetting::UndatedPath() const
{
    const unsigned cut = name.SizeInUnits() + 1;
    const unsigned size = keyPath.SizeInUnits();
    return MakeUString(UStringRef<UTF8>(keyPath.begin(), keyPath.begin() + (size >= cut ? size - cut : 0)));
}

bool UnixSetting::Remove()
{
    const bool dateReset = ResetDate();
    const bool valueDeleted = DeleteValueInternal();
    const bool undatedDeleted = DeleteRegString(kind, UndatedPath(), name);
    const bool removed = dateReset && valueDeleted && undatedDeleted;
    if (removed) existenceState = 2;
    return removed;
}

bool UnixSetting::Remove(RegStringBulkDeleter& bulk)
{
    const bool dateReset = ResetDate(bulk);
    const bool valueDeleted = DeleteValueInternal(bulk);
    const bool undatedDeleted = bulk.DeleteRegStringBulk(kind, UndatedPath(), name);
    const bool removed = dateReset && valueDeleted && undatedDeleted;
    if (removed) existenceState = 2;
    return removed;
}

bool UnixSetting::IsInClientConfigFile() const
{
    Value();
    return inClientFile;
}
