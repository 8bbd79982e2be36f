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
