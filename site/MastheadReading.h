#pragma once
// Reading a masthead in one pass: the outer S/MIME multipart/signed message is verified (SignedMessageMaker)
// and its signers put to a policy; MastheadMaker reads the signed content (multipart/related of type
// "Application/x-Cadrel-Site-Masthead", possibly inside further signed wrappers whose signatures are
// dropped), sending its header fields to a MastheadHeaderReceiver and each related part to a message
// receiver; MastheadPartLocator is that receiver, recording where the description, icon, operator list and
// encryption certificate lie in the masthead's bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "core/Range.h"
#include "crypto/PKCS7SignatureSet.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "formats/ContentTypeReceiver.h"
#include "formats/MessageMaker.h"
#include "formats/MessageReceiver.h"
#include "formats/MultipartSplitter.h"
#include "formats/SignatureRemover.h"
#include "formats/StructuredFieldMaker.h"
#include "platform/FileLocation.h"
#include "site/MastheadHeaderSetMaker.h"
#include "text/UStringRef.h"

// The signed content is not a masthead.
class NotAMasthead : public DebuggableException {};

// Byte ranges of the related parts in the masthead as read; begin == end: absent.
struct MastheadPartSet {
    Range<uint32_t> icon{0, 0};
    Range<uint32_t> description{0, 0};
    Range<uint32_t> operatorList{0, 0};
    Range<uint32_t> encryptionCertificate{0, 0};
};

// The open levels of signed wrappers and related bodies while a message is parsed.
struct MastheadNesting {
    struct Level {
        std::unique_ptr<MessageMaker> message;
        std::unique_ptr<SignatureRemover> remover;
        std::unique_ptr<MultipartSplitter> splitter;
    };
    std::vector<Level> levels;
    // A splitter that feeds the parser itself again through a remover that drops the signature part.
    LineReceiver& PushSigned(MessageReceiver& parser, ConstData boundary);
    LineReceiver& PushRelated(LineReceiver& parts, ConstData boundary);
    void Pop() { levels.pop_back(); }
};

class MastheadMaker : public MessageReceiver {
public:
    MessageReceiver& operator()(MastheadHeaderReceiver& headers, LineReceiver& parts);

    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t position) override;

private:
    MastheadHeaderReceiver* m_headers = nullptr;
    LineReceiver* m_parts = &LineReceiver::Ignore();
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldParser;
    MIMEType m_type;
    MastheadNesting m_nesting;
};

class MastheadPartLocator : public MessageReceiver {
public:
    MessageReceiver& operator()(MastheadPartSet& parts);
    static ConstData OperatorListContentID() { return ConstData("Operator-List"); }
    static ConstData EncryptionCertificateContentID() { return ConstData("Encryption-Certificate"); }

    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t position) override;

private:
    class ContentIDFiller : public DataReceiver {
    public:
        explicit ContentIDFiller(BufferMaster& id) : m_id(id) {}
        using DataReceiver::Receive;
        void Start() override { m_id.Clear(); }
        void Receive(ConstData data) override;
        void ReceiveEnd() override {}

    private:
        BufferMaster& m_id;
    };

    MastheadPartSet* m_parts = nullptr;
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldParser;
    MIMEType m_type;
    uint64_t m_bodyStart = 0;
    BufferOfSize<256> m_contentID;
    ContentIDFiller m_idFiller{m_contentID};
    MastheadNesting m_nesting;
};

// Reads and verifies a masthead: throws NotASignedMessage, NotAMasthead, NoVerifiedSignature,
// NoAuthorizedSignature (carrying the policy's first objection), the header set's parse errors and file
// errors.
void ReadMasthead(DataReader& source, MastheadHeaderReceiver& headers, MessageReceiver& parts,
                  SignatureSet& signatures, const SignatureAcceptancePolicy& policy);
void ReadMasthead(const FileLocation& source, MastheadHeaderReceiver& headers, MessageReceiver& parts,
                  SignatureSet& signatures, const SignatureAcceptancePolicy& policy);
void ReadMasthead(const std::string& bytes, MastheadHeaderReceiver& headers, MessageReceiver& parts,
                  SignatureSet& signatures, const SignatureAcceptancePolicy& policy);
void ReadMasthead(const UStringRef<UTF8>& bytes, MastheadHeaderReceiver& headers, MessageReceiver& parts,
                  SignatureSet& signatures, const SignatureAcceptancePolicy& policy);
