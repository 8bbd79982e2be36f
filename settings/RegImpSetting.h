#pragma once

// RegImpSetting: one dated setting, the section "{path}\{name}" of the settings files holding the entries
// "value" and "effective date" (TimeToText in the local zone). Value and date are loaded lazily, at most once
// each, and updated by what SetValue and Delete write: an object is a short-lived snapshot. A setting exists
// when it has a value or a date, and is deleted when it has a date but no value. A write dated before the
// stored date loses and writes nothing.

#include <cstdint>
#include <limits>

#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"

class RegImpSetting {
public:
    static const UStringRef<UTF8> cValueString;          // "value"
    static const UStringRef<UTF8> cEffectiveDateString;  // "effective date"
    static constexpr Instant cNoDate = Instant(std::numeric_limits<int64_t>::min());

    RegImpSetting();
    RegImpSetting(int32_t kind, const UStringRef<UTF8>& path, const UStringRef<UTF8>& name);
    RegImpSetting(const RegImpSetting& other) = default;
    RegImpSetting& operator=(const RegImpSetting& other) = default;
    virtual ~RegImpSetting();

    virtual bool ResetDate() = 0;
    virtual bool Remove() = 0;
    virtual bool LoadValue() const = 0;
    virtual bool LoadDate() const = 0;
    virtual void LoadUncachedValueAndDate() const = 0;
    virtual bool DeleteValueInternal() = 0;

    UStringRef<UTF8> Value() const;
    // cNoDate when there is none.
    Instant Date() const;
    bool HasDate() const;
    bool Exists() const;
    bool Deleted() const;

    // False and *older set when date is before the stored date (nothing written); else the value, then the
    // date; the result is that of the date's write.
    bool SetValue(const UStringRef<UTF8>& value, Instant date, bool* older = nullptr);
    bool SetValueOnly(const UStringRef<UTF8>& value);
    bool SetDateOnly(Instant date);
    // True and *older set when date is before the stored date (nothing written); else the value is deleted and
    // the date written.
    bool Delete(Instant date, bool* older = nullptr);

    const CopiedUString<UTF8>& KeyPath() const { return keyPath; }
    const CopiedUString<UTF8>& Name() const { return name; }
    int32_t Kind() const { return kind; }

protected:
    int32_t kind;
    CopiedUString<UTF8> keyPath;
    CopiedUString<UTF8> name;
    mutable int32_t existenceState;  // 0 unknown, 1 exists, 2 does not
    mutable int32_t deletionState;   // 0 unknown, 1 deleted, 2 not deleted
    mutable int32_t valueState;      // 0 not loaded, 1 loaded, 2 no value
    mutable CopiedUString<UTF8> value;
    mutable int32_t dateState;       // 0 not loaded, 1 loaded, 2 no date
    mutable Instant date;
};
