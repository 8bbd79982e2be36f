#pragma once

// UnixSettingIterator: the walk over the dated settings below a root, in the section order of the settings
// store (client's file first). Without a subsection filter it yields the sections exactly two levels below the
// root (subsection\name); with one, the sections exactly one level below root\subsection; or the single setting
// root\subsection\name when it exists. A setting present in two files is visited once for each.

#include <cstdint>

#include "settings/UnixSetting.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class UnixSettingIterator {
public:
    UnixSettingIterator(int32_t kind, const UStringRef<UTF8>& root);
    UnixSettingIterator(int32_t kind, const UStringRef<UTF8>& root, const UStringRef<UTF8>& section);
    UnixSettingIterator(int32_t kind, const UStringRef<UTF8>& root, const UStringRef<UTF8>& section,
                        const UStringRef<UTF8>& name);

    UnixSettingIterator& operator++();
    bool AtEnd() const { return atEnd != 0; }
    UStringRef<UTF8> Name() const { return current.Name().Ref(); }
    // 1 when the current setting's value came from the local client's settings file, else 0.
    int32_t PlatformFlags() const { return current.IsInClientConfigFile() ? 1 : 0; }
    UnixSetting& Setting() { return current; }
    const UnixSetting& Setting() const { return current; }

private:
    int32_t kind;
    CopiedUString<UTF8> root;
    CopiedUString<UTF8> section;
    uint8_t singleItem = 0;
    uint8_t atEnd = 0;
    UnixSetting current;
    int32_t handle = -1;
};

// A copy of an iterator with its current setting, as FindItem returns it.
template <class Iterator>
class WrappedSettingIterator {
public:
    explicit WrappedSettingIterator(const Iterator& iterator) : m_iterator(iterator) {}

    bool AtEnd() const { return m_iterator.AtEnd(); }
    UStringRef<UTF8> Name() const { return m_iterator.Name(); }
    int32_t PlatformFlags() const { return m_iterator.PlatformFlags(); }
    auto& Setting() { return m_iterator.Setting(); }
    const auto& Setting() const { return m_iterator.Setting(); }
    auto* operator->() { return &m_iterator.Setting(); }
    WrappedSettingIterator& operator++()
    {
        ++m_iterator;
        return *this;
    }

private:
    Iterator m_iterator;
};
