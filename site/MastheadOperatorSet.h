#pragma once
// The operators a masthead names in its "Operator-List" part: "version=2", then one record per line of
// ":key=value" fields (":seq=", ":cn=", ":type=", ":dbname=", ":actions=", ":dbis="), each value closed by
// the next ":".

#include <cstdint>
#include <vector>

#include "core/DebuggableException.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class BadOperatorIndex : public DebuggableException {};

class MastheadOperator {
public:
    // Sequence 0, type "Administrator": what lookups return when nothing matches.
    static const MastheadOperator AnyAdminOperator;

    uint32_t sequence = 0;
    CopiedUString<UTF8> commonName;
    CopiedUString<UTF8> type;
    CopiedUString<UTF8> databaseName;
    bool actionsEnabled = false;
    bool unique = true;
    bool dbis = false;
};

// Sequence, common name and type exactly, database name ignoring ASCII case, the actions flag.
bool operator==(const MastheadOperator& a, const MastheadOperator& b);
inline bool operator!=(const MastheadOperator& a, const MastheadOperator& b) { return !(a == b); }

class MastheadOperatorSet {
public:
    MastheadOperatorSet() = default;
    MastheadOperatorSet(const MastheadOperatorSet& other) { *this = other; }
    // The unique flags are worked out again.
    MastheadOperatorSet& operator=(const MastheadOperatorSet& other);

    // False, with the set empty, when the text is empty or does not begin with the version line.
    bool LoadMastheadOperatorSet(const UStringRef<UTF8>& text, bool decode);
    void AddMastheadOperator(uint32_t sequence, const UStringRef<UTF8>& commonName, const UStringRef<UTF8>& type,
                             const UStringRef<UTF8>& databaseName, bool actionsEnabled, bool dbis);
    uint32_t Count() const { return static_cast<uint32_t>(m_operators.size()); }
    const MastheadOperator& Operator(uint32_t index) const;
    const MastheadOperator& FindOperator(const UStringRef<UTF8>& databaseName) const;
    const MastheadOperator& FindOperator(uint32_t sequence) const;
    bool ContainsOperator(const UStringRef<UTF8>& databaseName) const;
    void RemoveOperator(const UStringRef<UTF8>& databaseName);
    void Clear() { m_operators.clear(); }

    bool operator==(const MastheadOperatorSet& other) const { return m_operators == other.m_operators; }

private:
    std::vector<MastheadOperator> m_operators;
};
