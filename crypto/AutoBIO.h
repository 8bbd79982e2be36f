#pragma once
// Owned BIOs and BIO chains, and the throwing forms of the BIO calls: every byte into or out of OpenSSL
// passes through these. Holders are move-only; a function that only uses a BIO takes the raw BIO*.

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "crypto/OpenSSLError.h"
#include "platform/FileLocation.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

KIV_OPENSSL_ERROR_CLASS(NewBIOFailed);
KIV_OPENSSL_ERROR_CLASS(NewDigestBIOFailed);
KIV_OPENSSL_ERROR_CLASS(BIOReadFailed);
KIV_OPENSSL_ERROR_CLASS(BIOWriteFailed);
KIV_OPENSSL_ERROR_CLASS(FlushBIOFailed);
KIV_OPENSSL_ERROR_CLASS(BIO_read_filenameFailed);
KIV_OPENSSL_ERROR_CLASS(BIO_write_filenameFailed);

// The sole owner of one BIO (not of a chain behind it).
class AutoBIO {
public:
    AutoBIO() noexcept = default;
    explicit AutoBIO(BIO* bio) noexcept : m_bio(bio) {}
    AutoBIO(AutoBIO&& other) noexcept : m_bio(other.Release()) {}
    AutoBIO& operator=(AutoBIO&& other) noexcept;
    AutoBIO(const AutoBIO&) = delete;
    AutoBIO& operator=(const AutoBIO&) = delete;
    ~AutoBIO() { DisposeBIO(m_bio); }

    BIO* Get() const noexcept { return m_bio; }
    operator BIO*() const noexcept { return m_bio; } // NOLINT: a holder serves where the library takes a BIO*
    BIO* Release() noexcept;

    // Frees one BIO; null is ignored.
    static void DisposeBIO(BIO* bio) noexcept;

private:
    BIO* m_bio = nullptr;
};

// The sole owner of a BIO chain, held by its head (the BIO written to or read from first).
class AutoBIODeque {
public:
    AutoBIODeque() noexcept = default;
    explicit AutoBIODeque(AutoBIO&& bio) noexcept : m_head(bio.Release()) {}
    explicit AutoBIODeque(BIO* head) noexcept : m_head(head) {}
    AutoBIODeque(AutoBIODeque&& other) noexcept : m_head(other.m_head) { other.m_head = nullptr; }
    AutoBIODeque& operator=(AutoBIODeque&& other) noexcept;
    AutoBIODeque(const AutoBIODeque&) = delete;
    AutoBIODeque& operator=(const AutoBIODeque&) = delete;
    ~AutoBIODeque() { DisposeBIODeque(m_head); }

    BIO* Head() const noexcept { return m_head; }
    bool Empty() const noexcept { return m_head == nullptr; }
    // Appends the BIO behind the chain's last one (on an empty chain it becomes the head).
    void PushBack(AutoBIO bio);
    // Unlinks the head and returns it; the next BIO becomes the head.
    AutoBIO PopFront();

    // Unlinks and frees every BIO of the chain, head first; null is ignored.
    static void DisposeBIODeque(BIO* head) noexcept;

private:
    BIO* m_head = nullptr;
};

// A new BIO of the method.
AutoBIO NewBIO(const BIO_METHOD* method);
// A read-only memory BIO over the bytes, read in place: they must outlive the BIO.
AutoBIO NewBIO(ConstData bytes);
// A message-digest filter computing the digest.
AutoBIO NewDigestBIO(const EVP_MD* digest);
// File BIOs on the location's path; the write form creates or truncates the file.
AutoBIO NewFileReadBIO(const FileLocation& location);
AutoBIO NewFileWriteBIO(const FileLocation& location);

// One read of at most the buffer's free room (nothing when it has none); the buffer advances by the count.
// A result below 1, the end of the data included, throws BIOReadFailed.
BIO* operator>>(BIO* bio, Buffer& buffer);
// One write of the whole range (nothing for an empty one); a result of 0 or below throws BIOWriteFailed.
BIO* operator<<(BIO* bio, ConstData bytes);
// Flushes; a result of 0 or below throws FlushBIOFailed.
void FlushBIO(BIO* bio);
