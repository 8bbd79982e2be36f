#pragma once

// List: an intrusive doubly linked list of ListNodes embedded in the objects it holds. SequenceLoop walks a
// list and survives the removal of the node it stands on: every Add and Remove first tells the loops
// registered on the list, so a loop that lost its node carries on with the node that now follows the gap.
// Single-threaded; the owner locks.

#include <cstdint>

// Where a node is added.
struct BeforeStart {};
struct AfterEnd {};
struct Before {};
struct After {};

template <class L, class N>
class SequenceLoop;

// The loop registry of a sequence type L of nodes N (N offers Next() and Previous()).
template <class L, class N>
class Sequence {
public:
    Sequence() = default;
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

protected:
    using Loop = SequenceLoop<L, N>;

    // A loop standing on the node loses it and remembers its neighbours; remembered neighbours that are the
    // node move on past it.
    void WillRemove(const N& node) {
        for (Loop* loop = m_loops; loop; loop = loop->m_nextLoop) {
            if (loop->m_current == &node) {
                loop->m_current = nullptr;
                loop->m_nextAfterRemoval = node.Next();
                loop->m_previousAfterRemoval = node.Previous();
                continue;
            }
            if (loop->m_nextAfterRemoval == &node) loop->m_nextAfterRemoval = node.Next();
            if (loop->m_previousAfterRemoval == &node) loop->m_previousAfterRemoval = node.Previous();
        }
    }
    // Adding node after x (first when x is null).
    void WillAddAfter(N& node, const N* x) {
        for (Loop* loop = m_loops; loop; loop = loop->m_nextLoop)
            if (loop->Removed() && loop->m_previousAfterRemoval == x) loop->m_previousAfterRemoval = &node;
    }
    // Adding node before x (last when x is null).
    void WillAddBefore(N& node, const N* x) {
        for (Loop* loop = m_loops; loop; loop = loop->m_nextLoop)
            if (loop->Removed() && loop->m_nextAfterRemoval == x) loop->m_nextAfterRemoval = &node;
    }
    // The sequence goes away: its loops are finished and forget it.
    void ForgetLoops() {
        for (Loop* loop = m_loops; loop;) {
            Loop* next = loop->m_nextLoop;
            loop->Abandon();
            loop = next;
        }
        m_loops = nullptr;
    }

private:
    friend Loop;
    Loop* m_loops = nullptr;
};

// An iterator over a sequence that may remove (or add next to) the node it stands on.
template <class L, class N>
class SequenceLoop {
public:
    explicit SequenceLoop(L& list) : m_current(list.First()), m_list(&list), m_finished(m_current == nullptr) {
        Sequence<L, N>& registry = list;
        m_nextLoop = registry.m_loops;
        registry.m_loops = this;
    }
    ~SequenceLoop() {
        if (!m_list) return;
        Sequence<L, N>& registry = *m_list;
        for (SequenceLoop** link = &registry.m_loops; *link; link = &(*link)->m_nextLoop) {
            if (*link == this) {
                *link = m_nextLoop;
                break;
            }
        }
    }
    SequenceLoop(const SequenceLoop&) = delete;
    SequenceLoop& operator=(const SequenceLoop&) = delete;

    // The node the loop stands on; null when it was removed or the loop has finished.
    N* Current() const { return m_current; }
    bool Finished() const { return m_finished; }
    explicit operator bool() const { return !m_finished; }

    SequenceLoop& operator++() {
        if (m_finished) return *this;
        if (!m_current) {
            m_current = m_nextAfterRemoval;
            m_nextAfterRemoval = m_previousAfterRemoval = nullptr;
        } else {
            m_current = m_current->Next();
        }
        m_finished = m_current == nullptr;
        return *this;
    }

    // The node after (before) the current one, or the remembered neighbour when the current one was removed.
    N* Next() const { return m_current ? m_current->Next() : m_nextAfterRemoval; }
    N* Previous() const { return m_current ? m_current->Previous() : m_previousAfterRemoval; }

    // The node the loop stood on was removed and the loop has not stepped on since.
    bool Removed() const { return !m_current && !m_finished; }

private:
    friend class Sequence<L, N>;
    void Abandon() {
        m_current = m_nextAfterRemoval = m_previousAfterRemoval = nullptr;
        m_list = nullptr;
        m_nextLoop = nullptr;
        m_finished = true;
    }

    N* m_current;
    N* m_nextAfterRemoval = nullptr;
    N* m_previousAfterRemoval = nullptr;
    L* m_list;
    SequenceLoop* m_nextLoop = nullptr;
    bool m_finished;
};

class List;

class ListNode {
public:
    ListNode() = default;
    // Leaves its list when it is in one.
    ~ListNode();
    ListNode(const ListNode&) = delete;
    ListNode& operator=(const ListNode&) = delete;

    ListNode* Next() const { return m_next; }
    ListNode* Previous() const { return m_previous; }
    List* InList() const { return m_list; }

private:
    friend class List;
    ListNode* m_next = nullptr;
    ListNode* m_previous = nullptr;
    List* m_list = nullptr;
};

using ListLoop = SequenceLoop<List, ListNode>;

class List : public Sequence<List, ListNode> {
public:
    List() = default;
    // Detaches the nodes still in the list (they may outlive it) and finishes its loops.
    ~List();

    ListNode* First() const { return m_first; }
    ListNode* Last() const { return m_last; }
    bool IsEmpty() const { return m_first == nullptr; }
    // Walks the list.
    uint32_t Count() const;

    // A node already in a list leaves it first.
    void Add(ListNode& node, BeforeStart);
    void Add(ListNode& node, AfterEnd);
    void Add(ListNode& node, Before, const ListNode& x);
    void Add(ListNode& node, After, const ListNode& x);
    // Before the loop's node; when that was removed, after the node the loop would step back to (first
    // when there is none).
    void Add(ListNode& node, Before, const ListLoop& loop);
    // After the loop's node; when that was removed, before the node the loop would step on to (last when
    // there is none).
    void Add(ListNode& node, After, const ListLoop& loop);

    // Unlinks the node (when it is in this list) and clears its fields.
    void Remove(ListNode& node);
    void RemoveAll();

private:
    void LinkBetween(ListNode& node, ListNode* previous, ListNode* next);

    ListNode* m_first = nullptr;
    ListNode* m_last = nullptr;
};

// A list node standing for an object of T.
template <class T>
class ListLink : public ListNode {
public:
    explicit ListLink(T* object = nullptr) : m_object(object) {}
    T* Object() const { return m_object; }
    void SetObject(T* object) { m_object = object; }

private:
    T* m_object;
};

template <class T>
class ListOf : public List {
public:
    static ListLink<T>* DownCast(ListNode* node) { return static_cast<ListLink<T>*>(node); }
    static const ListLink<T>* DownCast(const ListNode* node) { return static_cast<const ListLink<T>*>(node); }

    void Add(ListLink<T>& link, BeforeStart where) { List::Add(link, where); }
    void Add(ListLink<T>& link, AfterEnd where) { List::Add(link, where); }
    void Add(ListLink<T>& link, Before where, const ListNode& x) { List::Add(link, where, x); }
    void Add(ListLink<T>& link, After where, const ListNode& x) { List::Add(link, where, x); }
    void Add(ListLink<T>& link, Before where, const ListLoop& loop) { List::Add(link, where, loop); }
    void Add(ListLink<T>& link, After where, const ListLoop& loop) { List::Add(link, where, loop); }
};
