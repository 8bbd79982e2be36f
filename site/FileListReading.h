#pragma once
// The reading pipeline of site file lists: the bytes (inflated when they start with the compressed-file
// signature) are cut into lines and parsed as a message. MultipartFileListMaker takes "multipart/mixed"
// levels apart (at most ten open at once), FileListMaker unwraps "multipart/signed" levels and reads the
// "multipart/x-directory2" list, FileListPartMaker passes its text/plain entry parts to the entry maker,
// and every list goes through a FileListMerger, whose result reaches the caller only once the whole
// input has been read.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Buffer.h"
#include "crypto/PKCS7SignatureSet.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "formats/ContentTypeReceiver.h"
#include "formats/MessageMaker.h"
#include "formats/MessageReceiver.h"
#include "formats/MultipartSplitter.h"
#include "formats/SignatureRemover.h"
#include "formats/StructuredFieldMaker.h"
#include "site/FileListEntryMaker.h"
#include "site/FileListHeaderSetMaker.h"
#include "site/FileListMerger.h"
#include "site/FileListReceiver.h"
#include "trust/SignedMessageMaker.h"

class FileListPartMaker : public MessageReceiver {
public:
    MessageReceiver& operator()(LineReceiver& entryLines)
    {
        m_entryLines = &entryLines;
        return *this;
    }
    void Start(uint64_t) override { m_contentType.Reset(MIMEType::textPlain); }
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    LineReceiver& StartBody(uint64_t) override;
    void ReceiveEnd(uint64_t) override {}

private:
    LineReceiver* m_entryLines = &LineReceiver::Ignore();
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldParser;
};

class FileListMaker : public MessageReceiver {
public:
    FileListMaker() = default;
    FileListMaker(const FileListMaker&) = delete;
    FileListMaker& operator=(const FileListMaker&) = delete;

    MessageReceiver& operator()(FileListReceiver& receiver);
    void SetHeaders(const FileListHeaderSet& headers) { m_headers = headers; }

    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t position) override;

private:
    // One open message level: a signed wrapper or the list itself.
    struct Level {
        MIMEType type;
        std::unique_ptr<MessageMaker> message;
        std::unique_ptr<SignatureRemover> remover;
        std::unique_ptr<MultipartSplitter> splitter;
    };

    FileListReceiver* m_receiver = nullptr;
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldParser;
    FileListEntryMaker m_entryMaker;
    FileListPartMaker m_partMaker;
    MessageMaker m_partMessage;
    FileListHeaderSet m_headers;
    FileListHeaderSetMaker m_headerMaker;
    std::vector<Level> m_levels;
};

class MultipartFileListMaker : public MessageReceiver {
public:
    static constexpr unsigned maxMixedLevels = 10;

    MultipartFileListMaker() = default;
    MultipartFileListMaker(const MultipartFileListMaker&) = delete;
    MultipartFileListMaker& operator=(const MultipartFileListMaker&) = delete;

    // Every list must be signed, verify and have a signer the policy authorises.
    MessageReceiver& operator()(const SignatureAcceptancePolicy& policy, FileListReceiver& receiver);
    // Signatures are stripped unread.
    MessageReceiver& operator()(FileListReceiver& receiver);

    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t position) override;

private:
    struct MixedLevel {
        std::unique_ptr<MessageMaker> message;
        std::unique_ptr<MultipartSplitter> splitter;
    };
    // The value goes to the capture buffer and the content-type parser alike.
    class ContentTypeTee : public DataReceiver {
    public:
        explicit ContentTypeTee(MultipartFileListMaker& owner) : m_owner(owner) {}
        using DataReceiver::Receive;
        void Start() override;
        void Receive(ConstData data) override;
        void ReceiveEnd() override;

    private:
        MultipartFileListMaker& m_owner;
    };

    void Bind(FileListReceiver& receiver);

    FileListReceiver* m_receiver = nullptr;
    const SignatureAcceptancePolicy* m_policy = nullptr;
    BufferOfSize<512> m_capturedContentType;
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldParser;
    ContentTypeTee m_tee{*this};
    FileListHeaderSet m_headers;
    FileListHeaderSetMaker m_headerMaker;
    FileListHeaderReceiver* m_activeHeaders = nullptr;
    FileListMaker m_listMaker;
    MessageMaker m_signedContent;
    SignedMessageMaker m_signedMaker;
    SignatureSet m_signatures;
    MessageReceiver* m_leaf = nullptr;
    unsigned m_depth = 0;
    std::vector<MixedLevel> m_mixed;
    FileListMerger m_merger;
};
