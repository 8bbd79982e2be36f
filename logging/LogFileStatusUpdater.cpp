/*
 * Writes timestamped lines to one file and moves that file aside once it has grown to its limit.
 * LogMessage and SetStatus both end in Append, which writes and flushes the line, adds to the byte
 * count and calls Rotate; ChooseCopyNumber picks the name the full file is moved to. The lock has
 * to be recursive, since Append still holds it when Rotate takes it again. Open, Close and
 * ChooseCopyNumber take no lock themselves, so a caller must hold it wherever other threads may
 * use the object.
 */
#include "logging/LogFileStatusUpdater.h"

#include <cstdio>

#include "core/AsciiNumerals.h"
#include "platform/FileItem.h"
#include "platform/FileLocation.h"
#include "platform/FileOperations.h"
#include "platform/FileRetryLog.h"
#include "text/AutoUString.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/time/Instant.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

constexpr uint32_t defaultRotationLimit = 10;

// Builds the name of a rotated copy: "relay.log" and 3 give "relay.log_3".
AutoUString<UTF8> CopyLocation(const UStringRef<UTF8>& path, uint32_t number)
{
    AutoUString<UTF8> text = MakeUString(path);
    text += U8("_");
    const auto numeral = MakeAsciiDecimalNumeral(number, 1);
    text += EncodingCast<UTF8>(numeral.AsConstData());
    return text;
}

// The modification time of an existing file; false when there is none.
bool ModificationTimeOf(const FileLocation& location, Instant& time)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0)
        return false;
    time = info.ModificationTime();
    return true;
}

}  // namespace

LogFileStatusUpdater::LogFileStatusUpdater(const UStringRef<UTF8>& path, uint32_t sizeLimit, uint32_t rotationLimit)
    : m_sizeLimit(sizeLimit), m_rotationLimit(rotationLimit != 0 ? rotationLimit : defaultRotationLimit)
{
    SetLogFilePath(path);
}

LogFileStatusUpdater::~LogFileStatusUpdater()
{
    Close();
}

void LogFileStatusUpdater::SetLogFilePath(const UStringRef<UTF8>& path)
{
    // Held across both steps, so that no other thread appends to the old file once the path has
    // changed.
    AccessLocker locker(m_lock);
    m_path = path;
    Reset();
}

void LogFileStatusUpdater::SetLogFileSizeLimit(uint32_t bytes)
{
    AccessLocker locker(m_lock);
    // Looked at by the next Rotate, so a file already above a lowered limit is not moved at this
    // point.
    m_sizeLimit = bytes;
}

void LogFileStatusUpdater::SetLogFileRotationLimit(uint32_t count)
{
    AccessLocker locker(m_lock);
    // A rotation counter beyond a lowered limit is brought back into range by the modulo in
    // ChooseCopyNumber; copies with higher numbers stay on disk.
    if (count != 0)
        m_rotationLimit = count;
}

void LogFileStatusUpdater::Reset()
{
    AccessLocker locker(m_lock);
    if (m_file.IsOpen())
        Close();
    m_reopenPending = false;
    // The threshold was measured on the file just closed. m_rotationCounter is kept, so the cycle
    // of copy numbers goes on across a reset.
    m_rotationRetryAt = 0;
    if (!m_path.Ref().IsEmpty())
        Open();
    m_abortRequested = false;
}

void LogFileStatusUpdater::Close()
{
    m_file.Close();
    m_byteCount = 0;
}

void LogFileStatusUpdater::Open()
{
    try {
        // Appending: a second instance that opens the file before it is refused writes after the running
        // relay's lines, never over them, and the running relay's later lines go after its.
        m_file.OpenAppending(FileLocation(m_path.Ref()));
        m_byteCount = m_file.Length();
    } catch (...) {
        // A file whose length cannot be read is not written to: its size limit would count from nothing.
        m_byteCount = 0;
        m_file.Close();
    }
}

void LogFileStatusUpdater::LogMessage(const UStringRef<UTF8>& message)
{
    Append(U8(""), message);
}

void LogFileStatusUpdater::SetStatus(const UStringRef<UTF8>& status)
{
    Append(U8("STATUS:"), status);
}

void LogFileStatusUpdater::Append(const UStringRef<UTF8>& prefix, const UStringRef<UTF8>& message)
{
    try {
        AccessLocker locker(m_lock);
        // Taken under the lock, so that lines are stamped in the order in which they are written.
        const auto time = TimeToText(Instant::Now(), TimeZone::Local());
        AutoUString<UTF8> line = MakeUString(prefix);
        line += EncodingCast<UTF8>(time.AsConstData());
        line += U8(" - ");
        line += message;
        line += U8("\n");

        // Only a file lost in a rotation is opened again here. After a failed Open in Reset the
        // flag is false, and lines go to standard error until the next Reset.
        if (!m_file.IsOpen() && m_reopenPending && !m_path.Ref().IsEmpty()) {
            Open();
            m_reopenPending = !m_file.IsOpen();
        }
        if (!m_file.IsOpen()) {
            std::fwrite(line.begin(), 1, line.SizeInUnits(), stderr);
            std::fflush(stderr);
            return;
        }
        m_file.Append(EncodingCast<ConstData>(line.Ref()));
        m_file.Flush();
        m_byteCount += line.SizeInUnits();
        Rotate();
    } catch (...) {
        // The line is lost; the byte count counts only what was written.
    }
}

void LogFileStatusUpdater::RequestAbort()
{
    AccessLocker locker(m_lock);
    m_abortRequested = true;
}

bool LogFileStatusUpdater::AbortRequested()
{
    AccessLocker locker(m_lock);
    return m_abortRequested;
}

uint64_t LogFileStatusUpdater::ByteCount()
{
    AccessLocker locker(m_lock);
    return m_byteCount;
}

uint32_t LogFileStatusUpdater::ChooseCopyNumber()
{
    // c is the index of this rotation, and the counter is already one ahead. With a limit of 10, c
    // = 12 gives copy 2.
    const uint64_t c = m_rotationCounter++;
    uint32_t number = static_cast<uint32_t>(c < m_rotationLimit ? c : c % m_rotationLimit);
    // The counter is 1 here only if c was 0, that is on the first call.
    if (m_rotationCounter != 1)
        return number;

    // The first rotation of this object: the first missing copy, or else the oldest one.
    Instant bestTime;
    if (!ModificationTimeOf(FileLocation(CopyLocation(m_path.Ref(), 0).Ref()), bestTime))
        return 0;
    uint32_t best = 0;
    uint64_t bestCounter = 1;
    // The counter serves as the candidate and is one past it after the increment, so bestCounter
    // is the number following the chosen copy. With a limit of 3, all copies present and copy 1
    // the oldest, the loop ends with best 1 and bestCounter 2; the next rotations use 2, then 3 %
    // 3 = 0.
    while (m_rotationCounter < m_rotationLimit) {
        const uint32_t candidate = static_cast<uint32_t>(m_rotationCounter++);
        Instant time;
        if (!ModificationTimeOf(FileLocation(CopyLocation(m_path.Ref(), candidate).Ref()), time)) {
            best = candidate;
            bestCounter = m_rotationCounter;
            break;
        }
        // Strictly older, so among copies of equal age the lowest number wins.
        if (time < bestTime) {
            best = candidate;
            bestTime = time;
            bestCounter = m_rotationCounter;
        }
    }
    m_rotationCounter = bestCounter;
    return best;
}

void LogFileStatusUpdater::Rotate()
{
    try {
        AccessLocker locker(m_lock);
        if (!m_file.IsOpen() || m_sizeLimit == 0 || m_byteCount < m_sizeLimit || m_byteCount < m_rotationRetryAt)
            return;
        Close();
        try {
            const FileLocation location(m_path.Ref());
            const FileLocation copy(CopyLocation(m_path.Ref(), ChooseCopyNumber()).Ref());
            FileRetryLog log;
            // Frees the name first, so that the move does not meet an older copy with the same
            // number.
            ForceNonexistenceWithRetry(copy, log);
            ForceMoveFileWithRetry(location, copy, log);
            m_rotationRetryAt = 0;
        } catch (...) {
            // Go on writing to the file as it is; try again once another tenth of the limit is written.
            Open();
            // Open has set the byte count to the file's length again. With a limit of 1000 and a
            // failure at 1020 bytes, the next attempt comes at 1120. A limit below 10 would give a
            // step of 0, hence the 1.
            m_rotationRetryAt = m_byteCount + (m_sizeLimit / 10 > 0 ? m_sizeLimit / 10 : 1);
            m_reopenPending = !m_file.IsOpen();
            return;
        }
        Open();
        m_reopenPending = !m_file.IsOpen();
    } catch (...) {
    }
}
