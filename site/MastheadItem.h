#pragma once
// MastheadItem: one masthead read and verified: its header fields, the ranges of its related parts, its
// operators, its signatures with the authorised signers, its description and its encryption-certificate
// part. Every part is taken from the same bytes that were verified, read once. A value type, copied whole.

#include <cstdint>
#include <string>

#include "core/DebuggableException.h"
#include "crypto/PKCS7SignatureSet.h"
#include "platform/FileLocation.h"
#include "site/MastheadOperatorSet.h"
#include "site/MastheadReading.h"
#include "site/MastheadSignaturePolicy.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "trust/MastheadHeaderSet.h"

// A masthead file larger than any masthead can be.
class MastheadTooLarge : public DebuggableException {};

// A masthead failure (not signed, not a masthead, no verified or authorised signature, too large) that names
// the file it was read from: still of its own type for those who catch it, its text the type's text followed
// by " (masthead file " and the path and ")".
template <class Failure>
class InMastheadFile : public Failure {
public:
    InMastheadFile(const Failure& failure, const FileLocation& file) : Failure(failure)
    {
        const UStringRef<UTF8> cause = failure.uwhat();
        const UStringRef<UTF8> path = file.PathRef();
        m_text.assign(reinterpret_cast<const char*>(cause.begin()), cause.SizeInBytes());
        m_text += " (masthead file ";
        m_text.append(reinterpret_cast<const char*>(path.begin()), path.SizeInBytes());
        m_text += ")";
    }
    const char* what() const noexcept override { return m_text.c_str(); }
    UStringRef<UTF8> uwhat() const noexcept override
    {
        const auto* begin = reinterpret_cast<const uint8_t*>(m_text.data());
        return UStringRef<UTF8>(begin, begin + m_text.size());
    }

private:
    std::string m_text;
};

// In a handler of a failure while the masthead file was read: throws it again naming the file when it is one of
// the masthead failures above, else as it is (file errors name their files themselves).
[[noreturn]] void RethrowNamingMastheadFile(const FileLocation& file);

class MastheadItem {
public:
    static constexpr uint64_t maximumSize = 16u << 20;

    // Reads and verifies; throws on any failure (the item may then hold part of the masthead: discard it).
    void Load(const FileLocation& location, const MastheadTypeSet& types);
    void Load(const UStringRef<UTF8>& text, const MastheadTypeSet& types);

    void ClearSignatures() { signatures.Clear(); }
    bool HasIcon() const { return parts.icon.Length() != 0; }
    bool HasOperatorSet() const { return parts.operatorList.Length() != 0; }
    // The icon part of the masthead file, decoded from Base64, written to the target (replaced).
    void ReadIcon(const FileLocation& masthead, const FileLocation& target) const;
    // The operator-list part of the masthead file or text, with percent-decoding.
    void ReadOperatorSet(const FileLocation& masthead, MastheadOperatorSet& set) const;
    void ReadOperatorSet(const UStringRef<UTF8>& masthead, MastheadOperatorSet& set) const;
    // The unique site ID, else the serial number, else the first authorised signer's serial; bit 31 set for
    // an action-site masthead.
    uint32_t GetUniqueSiteID() const;
    // The description without its trailing line feeds.
    AutoUString<UTF8> CleanDescription() const;

    MastheadOperatorSet operators;
    MastheadHeaderSet headers;
    MastheadPartSet parts;
    SignatureSet signatures;
    CopiedUString<UTF8> description;
    // The text of the "Encryption-Certificate" part, empty when there is none.
    CopiedUString<UTF8> encryptionCertificate;
};

// The whole file, refusing one above MastheadItem::maximumSize.
std::string ReadMastheadFile(const FileLocation& location);
