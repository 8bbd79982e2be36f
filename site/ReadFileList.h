#pragma once
// Reading a site file list file: ReadFileList feeds the merged list to a FileListReceiver (one Start, the
// entries, one ReceiveEnd) only after the whole file has been read; any failure leaves it untouched.
// STDFileListMaker is the receiver that fills an STDFileList, and ReadSTDFileList reads a file into one.

#include <cstdint>

#include "crypto/PKCS7SignaturePolicy.h"
#include "platform/FileLocation.h"
#include "platform/FileReading.h"
#include "site/FileListHeaderSet.h"
#include "site/FileListReceiver.h"
#include "site/STDFileList.h"

// Every list must carry a signature that verifies and whose signer the policy authorises
// (NotASignedMessage, NoVerifiedSignature, NoAuthorizedSignature otherwise). The budget may be null.
void ReadFileList(const FileLocation& location, FileListReceiver& receiver, const SignatureAcceptancePolicy& policy,
                  CpuBudget* budget);
// Without signature checks: signatures are stripped unread.
void ReadFileList(const FileLocation& location, FileListReceiver& receiver);

class STDFileListMaker : public FileListReceiver {
public:
    // `localVersion` is the site version already held: it picks the difference URL.
    FileListReceiver& operator()(uint32_t localVersion, STDFileList& list);
    FileListReceiver& operator()(uint32_t localVersion, STDFileList& list, FileListHeaderSet& copy);

    void Start(const FileListHeaderSet& headers) override;
    void ReceiveFileListEntry(const STDFileItem& item) override { m_list->AddItem(item); }
    void ReceiveEnd() override {}

private:
    STDFileList* m_list = nullptr;
    FileListHeaderSet* m_copy = nullptr;
    uint32_t m_localVersion = 0;
};

void ReadSTDFileList(const FileLocation& location, uint32_t siteVersion, STDFileList& list,
                     const SignatureAcceptancePolicy& policy, FileListHeaderSet& headers);
void ReadSTDFileList(const FileLocation& location, uint32_t siteVersion, STDFileList& list,
                     const SignatureAcceptancePolicy& policy, CpuBudget* budget);
void ReadSTDFileList(const FileLocation& location, uint32_t siteVersion, STDFileList& list);
void ReadSTDFileList(const FileLocation& location, uint32_t siteVersion, STDFileList& list, FileListHeaderSet& headers);
