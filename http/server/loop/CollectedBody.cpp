/*
 * Stores a body as two consecutive parts, a vector and then a file, and reads them back as one
 * stream. Append fills the vector up to its share and passes the rest to Spool, which opens and
 * closes the file on each call; Read later moves one position through both parts. The object's own
 * fields have no lock, so appending must be over before reading starts. The destructor removes the
 * file and gives back the budget reserved before construction.
 */
#include "http/server/loop/CollectedBody.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/DebuggableException.h"
#include "platform/BuiltInLocation.h"

std::atomic<uint64_t> CollectedBody::s_live{0};
std::atomic<uint64_t> CollectedBody::s_memory{0};
std::atomic<uint64_t> CollectedBody::s_spooled{0};

namespace {

class SpoolReadError : public DebuggableException {};

std::atomic<uint64_t> s_spoolNumber{0};

const char cSpoolPrefix[] = "KIVRelay-body-";

// The process a spool file's name gives, or 0 when the name is not a spool file's.
pid_t SpoolOwner(const char* name)
{
    if (std::strncmp(name, cSpoolPrefix, sizeof cSpoolPrefix - 1) != 0) return 0;
    const char* digits = name + sizeof cSpoolPrefix - 1;
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    // The number must be followed by a dash: a name ending in "412-7" gives 412, one ending in
    // "412" gives 0. Zero and negative numbers are refused because kill would take them for
    // process groups.
    return end != digits && *end == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

void CollectedBody::RemoveSpoolsOfEndedProcesses(const std::string& directory)
{
    DIR* folder = ::opendir(directory.c_str());
    if (folder == nullptr) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(folder)) {
        const pid_t owner = SpoolOwner(entry->d_name);
        // A relay that was killed never unlinked its bodies; a live one (another relay on the same root) keeps its own.
        if (owner == 0 || owner == self || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        (void)::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

namespace {

// Below the built-in temporary directory, made when missing; the process's id keeps two relays apart. The first
// spool of a process clears what ended processes left there.
std::string NewSpoolPath()
{
    const std::string directory = BuiltInPath("/var/tmp");
    (void)::mkdir(directory.c_str(), 0700);
    static std::once_flag cleared;
    // Threads that arrive during the first clearing wait for it to end. The running number in the
    // name then keeps the bodies of this process apart.
    std::call_once(cleared, [&directory] { CollectedBody::RemoveSpoolsOfEndedProcesses(directory); });
    return directory + "/" + cSpoolPrefix + std::to_string(::getpid()) + "-" +
           std::to_string(s_spoolNumber.fetch_add(1, std::memory_order_relaxed));
}

bool WriteAll(int descriptor, const unsigned char* bytes, std::size_t size)
{
    while (size != 0) {
        const ssize_t n = ::write(descriptor, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the bytes, so the loop goes on from where it stopped.
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SharedByteBudget& CollectedBody::SpoolBudget()
{
    static SharedByteBudget budget(cSpoolBytes);
    return budget;
}

SharedByteBudget& CollectedBody::MemoryBudget()
{
    static SharedByteBudget budget(cMemoryBudgetBytes);
    return budget;
}

CollectedBody::CollectedBody(uint64_t length, bool wholeInMemory) : m_length(length), m_wholeInMemory(wholeInMemory)
{
    s_live.fetch_add(1, std::memory_order_relaxed);
}

CollectedBody::~CollectedBody()
{
    if (m_readDescriptor >= 0) ::close(m_readDescriptor);
    if (!m_spoolPath.empty()) ::unlink(m_spoolPath.c_str());
    // Gives back what was reserved by the declared length, however much arrived: a spooled body of
    // 20000 bytes returns 20000 - 16384 = 3616. The counters below instead drop by what was really
    // stored.
    if (m_wholeInMemory)
        MemoryBudget().Release(m_length);
    else if (const uint64_t spooled = SpooledPart(m_length))
        SpoolBudget().Release(spooled);
    s_memory.fetch_sub(m_memory.size(), std::memory_order_relaxed);
    s_spooled.fetch_sub(m_spooledBytes, std::memory_order_relaxed);
    s_live.fetch_sub(1, std::memory_order_relaxed);
}

bool CollectedBody::Append(ConstData bytes)
{
    const uint64_t room = m_length - m_received;
    // Bytes beyond the declared length are left out: with 90 of 100 received, a piece of 25 gives
    // 10.
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(bytes.Length(), room));
    const uint64_t inMemory = m_wholeInMemory ? m_length : std::min<uint64_t>(m_length, cMemoryBytes);
    const std::size_t memoryRoom = static_cast<std::size_t>(inMemory - std::min<uint64_t>(m_memory.size(), inMemory));
    // For a spooled body of 20000 bytes with 12000 in memory, a piece of 6000 puts 4384 into the
    // vector, filling its 16384, and 1616 into the file.
    const std::size_t toMemory = std::min(n, memoryRoom);
    if (toMemory != 0) {
        // The memory part is taken at once: the body's length when it is whole there.
        if (m_memory.capacity() == 0) m_memory.reserve(static_cast<std::size_t>(inMemory));
        m_memory.insert(m_memory.end(), bytes.m_begin, bytes.m_begin + toMemory);
        s_memory.fetch_add(toMemory, std::memory_order_relaxed);
    }
    if (n > toMemory && !Spool(ConstData(bytes.m_begin + toMemory, bytes.m_begin + n))) return false;
    m_received += n;
    return true;
}

bool CollectedBody::Spool(ConstData bytes)
{
    const bool first = m_spoolPath.empty();
    if (first) m_spoolPath = NewSpoolPath();
    // The first open must create the file and fails if the name exists; later ones append to it
    // and fail if it has gone.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (first ? O_CREAT | O_EXCL : 0);
    const int descriptor = ::open(m_spoolPath.c_str(), flags, 0600);
    if (descriptor < 0) {
        // Forgetting the path keeps the destructor from unlinking a file this body did not create.
        // After a failed write the path stays, so the partial file is still removed.
        if (first) m_spoolPath.clear();
        return false;
    }
    const bool written = WriteAll(descriptor, bytes.m_begin, bytes.Length());
    ::close(descriptor);
    if (!written) return false;
    m_spooledBytes += bytes.Length();
    s_spooled.fetch_add(bytes.Length(), std::memory_order_relaxed);
    return true;
}

uint32_t CollectedBody::Read(Buffer& out)
{
    uint32_t total = 0;
    while (!out.Full() && m_readPosition < m_received) {
        if (m_readPosition < m_memory.size()) {
            const std::size_t n = std::min<std::size_t>(out.FreeSpace(), m_memory.size() - m_readPosition);
            std::memcpy(out.position, m_memory.data() + m_readPosition, n);
            out.Advance(static_cast<unsigned>(n));
            m_readPosition += n;
            total += static_cast<uint32_t>(n);
            continue;
        }
        // Opened only when the memory part is used up. The file begins with the byte right after
        // that part, so its own offset keeps step with m_readPosition and no seek is needed.
        if (m_readDescriptor < 0) {
            m_readDescriptor = ::open(m_spoolPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (m_readDescriptor < 0) throw SpoolReadError();
        }
        const ssize_t n = ::read(m_readDescriptor, out.position, out.FreeSpace());
        if (n < 0 && errno == EINTR) continue;
        // End of file here comes before m_received is reached, so the file is shorter than what
        // was appended: an error, not the body's end.
        if (n <= 0) throw SpoolReadError();
        out.Advance(static_cast<unsigned>(n));
        m_readPosition += static_cast<uint64_t>(n);
        total += static_cast<uint32_t>(n);
    }
    if (m_readPosition >= m_received && m_readDescriptor >= 0) {
        ::close(m_readDescriptor);
        m_readDescriptor = -1;
    }
    return total;
}
