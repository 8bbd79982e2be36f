#include "formats/MultipartBoundary.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/Ascii.h"

namespace {

void KernelRandomBytes(unsigned char* buffer, int count)
{
    int done = 0;
    while (done < count) {
        const ssize_t n = getrandom(buffer + done, static_cast<size_t>(count - done), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<int>(n);
    }
}

std::atomic<BoundaryRandomBytesFunction> randomSource{&KernelRandomBytes};

const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,./:=?";
static_assert(sizeof(alphabet) - 1 == 73, "the random boundary alphabet has 73 characters");

const ByteSet& BoundaryBytes()
{
    static const ByteSet set = [] {
        ByteSet s = Ascii::Alphanumeric();
        for (unsigned char c : {' ', '\'', '(', ')', '+', '_', ',', '-', '.', '/', ':', '=', '?'})
            s.Add(c);
        return s;
    }();
    return set;
}

}  // namespace

void SetBoundaryRandomSource(BoundaryRandomBytesFunction source)
{
    randomSource.store(source ? source : &KernelRandomBytes);
}

unsigned char BoundaryCharacter(unsigned char byte) { return static_cast<unsigned char>(alphabet[byte % 73]); }

void ValidateMultipartBoundary(const unsigned char* begin, const unsigned char* end)
{
    const ConstData boundary(begin, end);
    const unsigned n = boundary.Length();
    if (n == 0 || n > 70 || boundary[n - 1] == ' ' || !BoundaryBytes().ContainsAll(boundary))
        throw BadMultipartBoundary();
}

void MultipartBoundary::Set(ConstData boundary)
{
    m_text.Clear();
    m_text << boundary;
    const ConstData kept = m_text.Filled();
    if (kept.Length() != boundary.Length())
        throw BadMultipartBoundary();
    ValidateMultipartBoundary(kept.begin(), kept.end());
}

void MultipartBoundary::ChooseNewBoundary(ConstData prefix, bool random)
{
    m_text.Clear();
    m_text << prefix;
    if (random) {
        if (!prefix.IsEmpty())
            m_text.Put(' ');
        unsigned char bytes[32];
        const int n = static_cast<int>(m_text.FreeSpace() < 32 ? m_text.FreeSpace() : 32);
        randomSource.load()(bytes, n);
        for (int i = 0; i < n; ++i)
            m_text.Put(BoundaryCharacter(bytes[i]));
    }
    const ConstData text = m_text.Filled();
    ValidateMultipartBoundary(text.begin(), text.end());
}
