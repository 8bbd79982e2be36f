#pragma once

// CircularQueue: a bounded queue, oldest first; pushing into a full one drops the oldest items first.

#include <cstdint>
#include <deque>

template <class T>
class CircularQueue {
public:
    explicit CircularQueue(uint32_t capacity) : m_capacity(capacity) {}

    void push_back(const T& item)
    {
        if (m_capacity == 0) return;
        while (m_items.size() >= m_capacity) m_items.pop_front();
        m_items.push_back(item);
    }

    uint32_t capacity() const { return m_capacity; }
    std::deque<T>& items() { return m_items; }
    const std::deque<T>& items() const { return m_items; }
    typename std::deque<T>::size_type size() const { return m_items.size(); }

private:
    uint32_t m_capacity;
    std::deque<T> m_items;
};
