/*
 * Moves OpenSSL BIOs between raw pointers and owning holders, and turns failing library calls into
 * exceptions. The factories wrap a new BIO in an AutoBIO at once, so a later configuration step
 * that throws still frees it. Ownership passes by Release, which empties the source holder, so one
 * holder at a time frees a given BIO. The stream operators and FlushBIO borrow a raw BIO*, and the
 * operators return it so that calls can be chained.
 */
#include "crypto/AutoBIO.h"

#include "crypto/CryptoFunctions.h"

#include <climits>

AutoBIO& AutoBIO::operator=(AutoBIO&& other) noexcept
{
    if (this != &other) {
        // The new BIO is in place before the old one is freed, and self-assignment is skipped
        // because Release would empty the very holder being assigned.
        BIO* old = m_bio;
        m_bio = other.Release();
        DisposeBIO(old);
    }
    return *this;
}

BIO* AutoBIO::Release() noexcept
{
    BIO* bio = m_bio;
    m_bio = nullptr;
    return bio;
}

void AutoBIO::DisposeBIO(BIO* bio) noexcept
{
    if (bio != nullptr)
        KIV_CRYPTO(BIO_free)(bio);
}

AutoBIODeque& AutoBIODeque::operator=(AutoBIODeque&& other) noexcept
{
    if (this != &other) {
        BIO* old = m_head;
        m_head = other.m_head;
        other.m_head = nullptr;
        DisposeBIODeque(old);
    }
    return *this;
}

void AutoBIODeque::PushBack(AutoBIO bio)
{
    // BIO_push walks to the end of the chain itself, so passing the head is enough; it needs an
    // existing BIO, hence the separate case for an empty chain.
    if (m_head == nullptr)
        m_head = bio.Release();
    else
        KIV_CRYPTO(BIO_push)(m_head, bio.Release());
}

AutoBIO AutoBIODeque::PopFront()
{
    BIO* head = m_head;
    // BIO_pop returns the BIO that followed, or null for the last one, which leaves the deque
    // empty. Popping an empty deque gives an empty holder.
    if (head != nullptr)
        m_head = KIV_CRYPTO(BIO_pop)(head);
    return AutoBIO(head);
}

void AutoBIODeque::DisposeBIODeque(BIO* head) noexcept
{
    while (head != nullptr) {
        // The successor must be fetched before the free, as the link to it is lost with the head.
        BIO* next = KIV_CRYPTO(BIO_pop)(head);
        KIV_CRYPTO(BIO_free)(head);
        head = next;
    }
}

AutoBIO NewBIO(const BIO_METHOD* method)
{
    BIO* bio = KIV_CRYPTO(BIO_new)(method);
    if (bio == nullptr)
        throw NewBIOFailed();
    return AutoBIO(bio);
}

AutoBIO NewBIO(ConstData bytes)
{
    // The library takes the length as an int, and a negative one would make it treat the bytes as
    // a C string.
    if (bytes.Length() > static_cast<unsigned>(INT_MAX))
        throw NewBIOFailed();
    BIO* bio = KIV_CRYPTO(BIO_new_mem_buf)(bytes.begin(), static_cast<int>(bytes.Length()));
    if (bio == nullptr)
        throw NewBIOFailed();
    return AutoBIO(bio);
}

AutoBIO NewDigestBIO(const EVP_MD* digest)
{
    AutoBIO bio = NewBIO(KIV_CRYPTO(BIO_f_md)());
    if (KIV_CRYPTO(BIO_ctrl)(bio, BIO_C_SET_MD, 0, const_cast<EVP_MD*>(digest)) < 1)
        throw NewDigestBIOFailed();
    return bio;
}

namespace {

template <class Failure>
AutoBIO NewFileBIO(const FileLocation& location, int mode)
{
    AutoBIO bio = NewBIO(KIV_CRYPTO(BIO_s_file)());
    // BIO_ctrl takes a non-const pointer, so it gets a local, writable copy of the path.
    std::string path = location.LibPath();
    if (KIV_CRYPTO(BIO_ctrl)(bio, BIO_C_SET_FILENAME, BIO_CLOSE | mode, &path[0]) < 1)
        throw Failure();
    return bio;
}

} // namespace

AutoBIO NewFileReadBIO(const FileLocation& location)
{
    return NewFileBIO<BIO_read_filenameFailed>(location, BIO_FP_READ);
}

AutoBIO NewFileWriteBIO(const FileLocation& location)
{
    return NewFileBIO<BIO_write_filenameFailed>(location, BIO_FP_WRITE);
}

BIO* operator>>(BIO* bio, Buffer& buffer)
{
    const unsigned room = buffer.FreeSpace();
    if (room == 0)
        return bio;
    // BIO_read counts in int, so a larger room is cut to INT_MAX and one call may leave the buffer
    // partly unfilled.
    const int want = room > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(room);
    const int got = KIV_CRYPTO(BIO_read)(bio, buffer.Free().m_begin, want);
    if (got < 1)
        throw BIOReadFailed();
    buffer.Advance(static_cast<unsigned>(got));
    return bio;
}

BIO* operator<<(BIO* bio, ConstData bytes)
{
    if (bytes.Length() == 0)
        return bio;
    if (bytes.Length() > static_cast<unsigned>(INT_MAX))
        throw BIOWriteFailed();
    if (KIV_CRYPTO(BIO_write)(bio, bytes.begin(), static_cast<int>(bytes.Length())) <= 0)
        throw BIOWriteFailed();
    return bio;
}

void FlushBIO(BIO* bio)
{
    if (KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_FLUSH, 0, nullptr) <= 0)
        throw FlushBIOFailed();
}
