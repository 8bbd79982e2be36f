#include "site/MastheadOperatorSet.h"

#include <string>

#include "core/Ascii.h"
#include "site/SiteText.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

MastheadOperator MakeAdmin()
{
    MastheadOperator admin;
    admin.type = U8("Administrator");
    return admin;
}

bool SameIgnoringCase(const UStringRef<UTF8>& a, const UStringRef<UTF8>& b) { return CompareIgnoreCase(a, b) == 0; }

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of the key's first occurrence in the line, up to the next ":"; empty when absent, unclosed or
// badly escaped.
std::string Value(ConstData line, const char* key, bool decode)
{
    const ConstData k(key, std::char_traits<char>::length(key));
    const unsigned at = line.PositionOf(k);
    if (at == ConstData::notFound)
        return std::string();
    const ConstData rest(line.begin() + at + k.Length(), line.end());
    const unsigned close = rest.PositionOf(static_cast<unsigned char>(':'));
    if (close == ConstData::notFound)
        return std::string();
    const ConstData raw(rest.begin(), close);
    if (!decode)
        return std::string(raw.Chars(), raw.Length());
    std::string value;
    for (unsigned i = 0; i < raw.Length(); ++i) {
        if (raw[i] != '%') {
            value.push_back(static_cast<char>(raw[i]));
            continue;
        }
        const int hi = i + 1 < raw.Length() ? HexValue(raw[i + 1]) : -1;
        const int lo = i + 2 < raw.Length() ? HexValue(raw[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::string();
        value.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return value;
}

// Digits with spaces anywhere; anything else or an overflow gives 0.
uint32_t Sequence(const std::string& text)
{
    uint64_t value = 0;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

unsigned NextBreak(ConstData text, unsigned from)
{
    for (unsigned i = from; i < text.Length(); ++i)
        if (text[i] == '\r' || text[i] == '\n')
            return i;
    return ConstData::notFound;
}

}  // namespace

const MastheadOperator MastheadOperator::AnyAdminOperator = MakeAdmin();

bool operator==(const MastheadOperator& a, const MastheadOperator& b)
{
    return a.sequence == b.sequence && a.commonName.Ref() == b.commonName.Ref() && a.type.Ref() == b.type.Ref() &&
           SameIgnoringCase(a.databaseName.Ref(), b.databaseName.Ref()) && a.actionsEnabled == b.actionsEnabled;
}

MastheadOperatorSet& MastheadOperatorSet::operator=(const MastheadOperatorSet& other)
{
    if (this == &other)
        return *this;
    const std::vector<MastheadOperator> copy = other.m_operators;
    m_operators.clear();
    for (const MastheadOperator& o : copy)
        AddMastheadOperator(o.sequence, o.commonName.Ref(), o.type.Ref(), o.databaseName.Ref(), o.actionsEnabled,
                            o.dbis);
    return *this;
}

bool MastheadOperatorSet::LoadMastheadOperatorSet(const UStringRef<UTF8>& text, bool decode)
{
    Clear();
    const ConstData all = BytesOf(text);
    const ConstData versionLine("version=2");
    if (all.Length() <= versionLine.Length() + 2 ||
        !Ascii::EqualIgnoringCase(ConstData(all.begin(), versionLine.Length()), versionLine) ||
        (all[versionLine.Length()] != '\r' && all[versionLine.Length()] != '\n'))
        return false;
    const ConstData records = TrimLeadingAsciiWhitespace(ConstData(all.begin() + versionLine.Length(), all.end()));
    unsigned start = 0;
    unsigned end = NextBreak(records, 0);
    while (end != ConstData::notFound) {
        const ConstData line(records.begin() + start, records.begin() + end);
        const uint32_t sequence = Sequence(Value(line, ":seq=", decode));
        const std::string commonName = Value(line, ":cn=", decode);
        const std::string type = Value(line, ":type=", decode);
        const std::string databaseName = Value(line, ":dbname=", decode);
        const std::string actions = Value(line, ":actions=", decode);
        const std::string dbis = Value(line, ":dbis=", decode);
        if (sequence >= 1 && sequence <= 0x7FFFFFFFu && !commonName.empty() && !type.empty() && !databaseName.empty() &&
            !actions.empty())
            AddMastheadOperator(sequence, Utf8Ref(commonName), Utf8Ref(type), Utf8Ref(databaseName),
                                actions == "Enable", SameIgnoringCase(Utf8Ref(dbis), U8("true")));
        const unsigned colon = ConstData(records.begin() + end, records.end()).PositionOf(static_cast<unsigned char>(':'));
        if (colon == ConstData::notFound)
            break;
        start = end + colon;
        end = NextBreak(records, start + 1);
    }
    return true;
}

void MastheadOperatorSet::AddMastheadOperator(uint32_t sequence, const UStringRef<UTF8>& commonName,
                                              const UStringRef<UTF8>& type, const UStringRef<UTF8>& databaseName,
                                              bool actionsEnabled, bool dbis)
{
    MastheadOperator added;
    added.sequence = sequence;
    added.commonName = commonName;
    added.type = type;
    added.databaseName = databaseName;
    added.actionsEnabled = actionsEnabled;
    added.dbis = dbis;
    if (!dbis)
        for (MastheadOperator& other : m_operators)
            if (!other.dbis && SameIgnoringCase(other.commonName.Ref(), commonName) &&
                SameIgnoringCase(other.type.Ref(), type)) {
                other.unique = false;
                added.unique = false;
            }
    m_operators.push_back(added);
}

const MastheadOperator& MastheadOperatorSet::Operator(uint32_t index) const
{
    if (index >= m_operators.size())
        throw BadOperatorIndex();
    return m_operators[index];
}

const MastheadOperator& MastheadOperatorSet::FindOperator(const UStringRef<UTF8>& databaseName) const
{
    for (const MastheadOperator& o : m_operators)
        if (SameIgnoringCase(o.databaseName.Ref(), databaseName))
            return o;
    return MastheadOperator::AnyAdminOperator;
}

const MastheadOperator& MastheadOperatorSet::FindOperator(uint32_t sequence) const
{
    for (const MastheadOperator& o : m_operators)
        if (o.sequence == sequence)
            return o;
    return MastheadOperator::AnyAdminOperator;
}

bool MastheadOperatorSet::ContainsOperator(const UStringRef<UTF8>& databaseName) const
{
    return &FindOperator(databaseName) != &MastheadOperator::AnyAdminOperator;
}

void MastheadOperatorSet::RemoveOperator(const UStringRef<UTF8>& databaseName)
{
    std::vector<MastheadOperator> kept;
    for (const MastheadOperator& o : m_operators)
        if (!SameIgnoringCase(o.databaseName.Ref(), databaseName))
            kept.push_back(o);
    m_operators.swap(kept);
}
