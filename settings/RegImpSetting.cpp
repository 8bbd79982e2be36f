#include "settings/RegImpSetting.h"

#include "settings/RegistrySimulator.h"
#include "text/MakeUString.h"
#include "text/time/TimeText.h"

const UStringRef<UTF8> RegImpSetting::cValueString = U8("value");
const UStringRef<UTF8> RegImpSetting::cEffectiveDateString = U8("effective date");

namespace {

// path + "\\" + name, appended piece by piece: built for every dated read, where a formatter pass costs more than
// the read itself.
AutoUString<UTF8> SettingPath(const UStringRef<UTF8>& path, const UStringRef<UTF8>& name)
{
    AutoUString<UTF8> joined = MakeUString(path);
    joined += U8("\\");
    joined += name;
    return joined;
}

bool WriteDate(int32_t kind, const UStringRef<UTF8>& keyPath, Instant date)
{
    const auto text = TimeToText(date, TimeZone::Local());
    const auto* begin = reinterpret_cast<const uint8_t*>(text.Start());
    return SetRegString(kind, keyPath, U8("effective date"), UStringRef<UTF8>(begin, begin + text.Length()));
}

}  // namespace

RegImpSetting::RegImpSetting()
    : kind(0), existenceState(0), deletionState(0), valueState(0), dateState(0), date(0)
{
}

RegImpSetting::RegImpSetting(int32_t k, const UStringRef<UTF8>& path, const UStringRef<UTF8>& n)
    : kind(k),
      keyPath(SettingPath(path, n)),
      name(n),
      existenceState(0),
      deletionState(0),
      valueState(0),
      dateState(0),
      date(cNoDate)
{
}

RegImpSetting::~RegImpSetting() = default;

UStringRef<UTF8> RegImpSetting::Value() const
{
    if (valueState == 0) {
        if (LoadValue()) {
            valueState = 1;
        } else {
            valueState = 2;
            value = CopiedUString<UTF8>();
        }
    }
    return value.Ref();
}

Instant RegImpSetting::Date() const
{
    if (dateState == 0) {
        if (LoadDate()) {
            dateState = 1;
        } else {
            dateState = 2;
            date = cNoDate;
        }
    }
    return date;
}

bool RegImpSetting::HasDate() const
{
    Date();
    return dateState == 1;
}

bool RegImpSetting::Exists() const
{
    if (existenceState == 0) {
        existenceState = 1;
        LoadUncachedValueAndDate();
        if (valueState == 2 && dateState == 2) existenceState = 2;
    }
    return existenceState == 1;
}

bool RegImpSetting::Deleted() const
{
    if (deletionState == 0) {
        LoadUncachedValueAndDate();
        deletionState = (valueState == 2 && dateState == 1) ? 1 : 2;
    }
    return deletionState == 1;
}

bool RegImpSetting::SetValue(const UStringRef<UTF8>& newValue, Instant newDate, bool* older)
{
    if (HasDate() && newDate < date) {
        if (older != nullptr) *older = true;
        return false;
    }
    if (older != nullptr) *older = false;
    if (!SetRegString(kind, keyPath, cValueString, newValue)) return false;
    const bool written = WriteDate(kind, keyPath, newDate);
    value = newValue;
    valueState = 1;
    date = newDate;
    dateState = 1;
    deletionState = 2;
    existenceState = 1;
    return written;
}

bool RegImpSetting::SetValueOnly(const UStringRef<UTF8>& newValue)
{
    return SetRegString(kind, keyPath, cValueString, newValue);
}

bool RegImpSetting::SetDateOnly(Instant newDate) { return WriteDate(kind, keyPath, newDate); }

bool RegImpSetting::Delete(Instant newDate, bool* older)
{
    if (HasDate() && newDate < date) {
        if (older != nullptr) *older = true;
        return true;
    }
    if (older != nullptr) *older = false;
    if (!DeleteValueInternal()) return false;
    value = CopiedUString<UTF8>();
    valueState = 2;
    const bool written = WriteDate(kind, keyPath, newDate);
    if (written) {
        date = newDate;
        dateState = 1;
        existenceState = 1;
        deletionState = 1;
    } else {
        date = cNoDate;
        dateState = 0;
        existenceState = 0;
        deletionState = 0;
    }
    return written;
}
