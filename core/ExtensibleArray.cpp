/*
 * Finds elements by byte offset across blocks that double in size, so growth adds a block and
 * existing addresses stay valid. Blocks are allocated in order and freed from the top, leaving no
 * gaps between them.
 */
#include "core/ExtensibleArray.h"

ExtensibleArrayBase::ExtensibleArrayBase(uint32_t elementSize, Data firstBlock)
    : m_elementSize(elementSize), m_firstBlockSize(firstBlock.Length()) {
    m_blocks[0] = firstBlock.begin();
}

ExtensibleArrayBase::~ExtensibleArrayBase() {
    // Starts at 1 because block 0 belongs to the caller.
    for (unsigned k = 1; k < blockCount; ++k) delete[] m_blocks[k];
}

// With a first block of 16 bytes, offset 16 gives v = 2 and block 1, and offset 48 gives v = 4 and
// block 2.
unsigned ExtensibleArrayBase::BlockOf(uint64_t offset) const {
    // k = floor(log2(offset / B + 1))
    uint64_t v = offset / m_firstBlockSize + 1;
    unsigned k = 0;
    while (v >>= 1) ++k;
    return k;
}

unsigned char* ExtensibleArrayBase::At(uint32_t i) const {
    const uint64_t offset = uint64_t(i) * m_elementSize;
    const unsigned k = BlockOf(offset);
    return m_blocks[k] + (offset - BlockStart(k));
}

void* ExtensibleArrayBase::Allocate(unsigned) {
    if (m_firstBlockSize < m_elementSize || m_elementSize == 0) throw std::bad_alloc();
    const uint64_t offset = uint64_t(m_count) * m_elementSize;
    const unsigned k = BlockOf(offset);
    if (k >= blockCount || m_count == UINT32_MAX) throw std::bad_alloc();
    // If this allocation throws, the count has not changed yet.
    if (!m_blocks[k]) m_blocks[k] = new unsigned char[uint64_t(m_firstBlockSize) << k];
    ++m_count;
    return m_blocks[k] + (offset - BlockStart(k));
}

void ExtensibleArrayBase::Release(uint32_t n) {
    m_count = n < m_count ? m_count - n : 0;
    const uint64_t used = uint64_t(m_count) * m_elementSize;
    if (used >= 0x80000000u) return;
    // With 16-byte block 0 and 4 elements of 4 bytes left, used is 16, offset 32 lies in block 1,
    // and freeing starts at block 2. Block 1 stays as slack although it is empty.
    for (unsigned k = BlockOf(2 * used) + 1; k < blockCount && m_blocks[k]; ++k) {
        delete[] m_blocks[k];
        m_blocks[k] = nullptr;
    }
}

void ExtensibleArrayBase::Release(void* element) {
    if (m_count != 0 && element == At(m_count - 1)) Release(1u);
}

void ExtensibleArrayBase::ReleaseAll() {
    m_count = 0;
    for (unsigned k = 1; k < blockCount; ++k) {
        delete[] m_blocks[k];
        m_blocks[k] = nullptr;
    }
}
