#pragma once

// CollectedBody: a request body read by the server loop before its request goes to a plug-in's thread, so that
// a body trickling in holds a connection and a few bytes, never a thread. The loop appends the bytes as they
// come (Append). A body whose length the memory budget (MemoryBudget, cMemoryBudgetBytes) can still hold is
// kept whole in memory, so the plug-in's own write of it is the only one; otherwise the first cMemoryBytes stay
// in memory and the rest go to a spool file below the built-in temporary directory, written in pieces and closed
// between them (a body being collected holds no descriptor). Once whole it is handed to the request's thread,
// which reads it from the start (Read) as it would have read the socket; the spool file is removed with the
// object.
//
// A body longer than cMostCollected is not collected: its plug-in reads it as it goes (the thread reserve of
// HTTPPlugIn keeps such bodies from every thread). What the spool files may hold together is one budget
// (SpoolBudget, cSpoolBytes): a body reserves the part of its length beyond memory before it is collected, and
// one that finds no room is read by its thread from the socket as before. The counts say what the collected
// bodies hold at any moment, from any thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "core/ByteBudget.h"

class CollectedBody {
public:
    // The bytes of a body kept in memory when the memory budget cannot hold it whole; beyond them, the spool file.
    static constexpr uint32_t cMemoryBytes = 16 * 1024;
    // What the bodies kept whole in memory may hold at once.
    static constexpr uint64_t cMemoryBudgetBytes = uint64_t(64) * 1024 * 1024;
    // The longest body collected: a longer one goes to its plug-in as it comes, which reads it as it goes (and
    // may refuse it by its length before it is all there).
    static constexpr uint64_t cMostCollected = 1024 * 1024;
    // What the spool files of all bodies may hold at once.
    static constexpr uint64_t cSpoolBytes = uint64_t(512) * 1024 * 1024;

    // A body of the declared length, whole in memory when the caller reserved its length in MemoryBudget,
    // else with its SpooledPart reserved in SpoolBudget: what was reserved is given back with the object.
    CollectedBody(uint64_t length, bool wholeInMemory);
    CollectedBody(const CollectedBody&) = delete;
    CollectedBody& operator=(const CollectedBody&) = delete;
    ~CollectedBody();

    // Where a body's length fits: whether memory alone holds it, else the spool's share it must reserve.
    static uint64_t SpooledPart(uint64_t length) { return length > cMemoryBytes ? length - cMemoryBytes : 0; }
    static SharedByteBudget& SpoolBudget();
    static SharedByteBudget& MemoryBudget();
    // Removes the spool files in the directory whose process has ended (a relay killed while it collected);
    // done once by the first spool of a process.
    static void RemoveSpoolsOfEndedProcesses(const std::string& directory);

    // On the loop: appends bytes of the body (never more than it declared); false when the spool file could not
    // be written (the body cannot be collected).
    bool Append(ConstData bytes);
    uint64_t Length() const { return m_length; }
    uint64_t Received() const { return m_received; }
    bool Whole() const { return m_received >= m_length; }

    // On the request's thread, once whole: the next bytes of the body into the buffer's free space; 0 at its
    // end. Throws when the spool file cannot be read.
    uint32_t Read(Buffer& out);
    bool ReadAll() const { return m_readPosition >= m_received; }

    // Bodies alive (being collected or handed on), and what they hold in memory and in spool files.
    static uint64_t LiveCount() { return s_live.load(std::memory_order_relaxed); }
    static uint64_t MemoryBytes() { return s_memory.load(std::memory_order_relaxed); }
    static uint64_t SpooledBytes() { return s_spooled.load(std::memory_order_relaxed); }

private:
    bool Spool(ConstData bytes);

    const uint64_t m_length;
    const bool m_wholeInMemory;
    uint64_t m_received = 0;
    std::vector<unsigned char> m_memory;
    // Written in this order: the memory part first, then the spool file.
    std::string m_spoolPath;
    uint64_t m_spooledBytes = 0;
    // The reader's position in the body, and its open spool file (the reading thread's, while it reads).
    uint64_t m_readPosition = 0;
    int m_readDescriptor = -1;

    static std::atomic<uint64_t> s_live;
    static std::atomic<uint64_t> s_memory;
    static std::atomic<uint64_t> s_spooled;
};
