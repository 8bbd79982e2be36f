/*
 * Strips the components of the base from the front of the path and classifies what is left, trying
 * a hash algorithm name first and a decimal action second. The constructor does all the parsing
 * and sets the kind last, so each early return leaves the object Invalid with no component stored.
 * The accessors throw when the parsed form did not carry the component asked for.
 */
#include "downloadplugins/DownloadURLInfo.h"

#include <string>
#include <vector>

#include "core/AsciiNumerals.h"
#include "crypto/HashAlgorithmNames.h"

namespace {

constexpr int32_t cSHA1 = 64;
constexpr int32_t cSHA256 = 672;

// Drops one leading slash but keeps empty components, so the result has at least one element:
// "/a/b/" gives "a", "b" and "", while "/" and "" both give a single empty string.
std::vector<std::string> Components(const URLPath& path)
{
    std::string text(reinterpret_cast<const char*>(path.begin), reinterpret_cast<const char*>(path.end));
    if (!text.empty() && text.front() == '/') text.erase(0, 1);
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        out.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

ConstData Bytes(const std::string& text)
{
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    return ConstData(b, b + text.size());
}

bool AllHex(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool ReadNumeral(const std::string& text, uint64_t& value)
{
    return TryReadAsciiDecimalNumeral(Bytes(text), value) == ReadNumeralResult::success;
}

}  // namespace

DownloadURLInfo::DownloadURLInfo(const URLPath& path, const URLPath& base)
{
    const std::vector<std::string> parts = Components(path);
    std::vector<std::string> prefix = Components(base);
    // A base with a trailing slash thus matches the same paths as one without, and the base "/"
    // matches every path.
    if (!prefix.empty() && prefix.back().empty()) prefix.pop_back();
    size_t i = 0;
    // Whole components are compared, so the base "/files" does not match "/files2/1/0".
    for (const std::string& component : prefix) {
        if (i >= parts.size() || parts[i] != component) return;
        ++i;
    }
    if (i >= parts.size()) return;
    // One empty component is skipped, which tolerates a doubled slash after the base.
    if (parts[i].empty() && ++i >= parts.size()) return;

    const std::string& first = parts[i];
    const int32_t nid = LookupHashAlgorithmNID(UStringRef<UTF8>(Bytes(first).begin(), Bytes(first).end()));
    if (nid != 0) {
        if (i + 1 >= parts.size()) return;
        const std::string& digits = parts[i + 1];
        // An odd digest names no file: a static path like any other malformed one.
        if (!AllHex(digits) || digits.size() % 2 != 0) return;
        const int32_t digest = GetNID(nid);
        // SHA-1 has 20 bytes and SHA-256 has 32, at two digits each. For other algorithms the
        // length is left to the conversion below.
        if ((digest == cSHA1 && digits.size() != 40) || (digest == cSHA256 && digits.size() != 64)) return;
        NullOr<OpenSSLHashValue> hash = TryMakeOpenSSLHashValueFromHex(Bytes(digits), nid);
        if (hash.IsNull()) return;
        m_hash = hash;
        m_kind = Dynamic;
        return;
    }

    uint64_t action = 0;
    // The range is checked before the value is narrowed to an ActionID.
    if (!ReadNumeral(first, action) || action == 0 || action > UINT32_MAX) return;
    if (i + 1 >= parts.size()) return;
    const std::string& second = parts[i + 1];
    uint64_t index = 0;
    if (ReadNumeral(second, index)) {
        if (index > UINT32_MAX) return;
        m_action = static_cast<ActionID>(action);
        m_index = static_cast<unsigned long>(index);
        m_kind = Indexed;
        return;
    }
    // For action 12 both "dl_12" and "dl_12_x" pass, since only the text between the underscores
    // is compared; "dl_13" stays Invalid.
    if (second.compare(0, 3, "dl_") != 0) return;
    const size_t end = second.find('_', 3);
    uint64_t named = 0;
    if (!ReadNumeral(second.substr(3, end == std::string::npos ? std::string::npos : end - 3), named) ||
        named != action)
        return;
    m_action = static_cast<ActionID>(action);
    m_kind = URLRequest;
}

ActionID DownloadURLInfo::Action() const
{
    if (m_action.IsNull()) throw NoSuchDownloadURLComponent();
    return m_action.Value();
}

unsigned long DownloadURLInfo::Index() const
{
    if (m_index.IsNull()) throw NoSuchDownloadURLComponent();
    return m_index.Value();
}

const OpenSSLHashValue& DownloadURLInfo::Hash() const
{
    if (m_hash.IsNull()) throw NoSuchDownloadURLComponent();
    return m_hash.Value();
}
