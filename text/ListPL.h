#pragma once

// ListPL<T>: a simple owning singly linked list of copies, with one built-in enumeration cursor
// (ResetEnum, IsNext, GetNext). It lives in text/ because walking off its end throws a message exception.

#include <cstdint>
#include <utility>

#include "text/NoMoreItemsException.h"

template <class T>
class ListPL {
public:
    ListPL() = default;
    ListPL(const ListPL& other) {
        for (const Node* n = other.m_first; n; n = n->next) Append(n->value);
    }
    ListPL& operator=(const ListPL& other) {
        if (this != &other) {
            ListPL copy(other);
            Swap(copy);
        }
        return *this;
    }
    virtual ~ListPL() { MakeEmpty(); }

    // A copy of the value linked last.
    virtual T& Append(const T& value) {
        Node* node = new Node{nullptr, value};
        (m_last ? m_last->next : m_first) = node;
        m_last = node;
        ++m_count;
        return node->value;
    }
    T& AppendNonLValue(const T value) { return Append(value); }

    // The cursor goes to the first node.
    virtual void ResetEnum() const { m_cursor = m_first; }
    bool IsNext() const { return m_cursor != nullptr; }
    // The cursor's value, moving the cursor on; throws NoMoreItemsException past the end.
    T& GetNext() const {
        if (!m_cursor) throw NoMoreItemsException();
        Node* node = m_cursor;
        m_cursor = node->next;
        return node->value;
    }

    void MakeEmpty() {
        while (m_first) {
            Node* next = m_first->next;
            delete m_first;
            m_first = next;
        }
        m_last = m_cursor = nullptr;
        m_count = 0;
    }
    uint32_t Count() const { return m_count; }

private:
    struct Node {
        Node* next;
        T value;
    };
    void Swap(ListPL& other) {
        std::swap(m_count, other.m_count);
        std::swap(m_first, other.m_first);
        std::swap(m_last, other.m_last);
        std::swap(m_cursor, other.m_cursor);
    }

    uint32_t m_count = 0;
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    mutable Node* m_cursor = nullptr;
};
