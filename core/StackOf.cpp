#include "core/StackOf.h"

#include <algorithm>

StackBase::StackBase(Data firstPiece, uint32_t elementSize) : m_elementSize(elementSize) {
    const std::size_t whole = elementSize ? firstPiece.Length() / elementSize * elementSize : 0;
    m_first.begin = firstPiece.begin();
    m_first.end = firstPiece.begin() + whole;
    m_first.previous = nullptr;
    m_current = &m_first;
    m_top = m_first.end;
}

StackBase::~StackBase() { PopAll(); }

StackBase::Piece* StackBase::AllocatePiece(std::size_t size) {
    unsigned char* block = static_cast<unsigned char*>(::operator new(sizeof(Piece) + size));
    Piece* piece = ::new (block) Piece{block + sizeof(Piece), block + sizeof(Piece) + size, nullptr};
    ++m_piecesAllocated;
    return piece;
}

void StackBase::FreePiece(Piece* piece) {
    if (piece) ::operator delete(static_cast<void*>(piece));
}

void* StackBase::Allocate() {
    if (m_top == m_current->begin) {
        Piece* next = m_spare;
        m_spare = nullptr;
        if (!next) {
            const std::size_t size = static_cast<std::size_t>(m_current->end - m_current->begin);
            next = AllocatePiece(std::max<std::size_t>(2 * size, m_elementSize));
        }
        next->previous = m_current;
        m_current = next;
        m_top = next->end;
    }
    m_top -= m_elementSize;
    ++m_count;
    return m_top;
}

// The current piece has become empty: keep it as the spare and go back to the full piece before it.
void StackBase::StepBack() {
    FreePiece(m_spare);
    m_spare = m_current;
    m_current = m_current->previous;
    m_top = m_current->begin;
}

void StackBase::Pop() {
    --m_count;
    m_top += m_elementSize;
    if (m_top == m_current->end && m_current->previous) StepBack();
}

void StackBase::Pop(uint32_t n) {
    if (n >= m_count) {
        PopAll();
        return;
    }
    while (n) {
        const uint32_t inPiece = static_cast<uint32_t>((m_current->end - m_top) / m_elementSize);
        const uint32_t step = std::min(n, inPiece);
        m_top += uint64_t(step) * m_elementSize;
        m_count -= step;
        n -= step;
        if (m_top == m_current->end && m_current->previous) StepBack();
    }
}

void StackBase::PopAll() {
    m_count = 0;
    while (m_current != &m_first) {
        Piece* previous = m_current->previous;
        FreePiece(m_current);
        m_current = previous;
    }
    FreePiece(m_spare);
    m_spare = nullptr;
    m_top = m_first.end;
}

unsigned char* StackBase::AtDepth(uint32_t d) const {
    if (d >= m_count) return nullptr;
    const Piece* piece = m_current;
    unsigned char* p = m_top;
    for (;;) {
        const uint32_t inPiece = static_cast<uint32_t>((piece->end - p) / m_elementSize);
        if (d < inPiece) return p + uint64_t(d) * m_elementSize;
        d -= inPiece;
        piece = piece->previous;
        if (!piece) return nullptr;
        p = piece->begin;
    }
}
