#include "core/List.h"

ListNode::~ListNode() {
    if (m_list) m_list->Remove(*this);
}

List::~List() {
    ForgetLoops();
    for (ListNode* node = m_first; node;) {
        ListNode* next = node->m_next;
        node->m_next = node->m_previous = nullptr;
        node->m_list = nullptr;
        node = next;
    }
    m_first = m_last = nullptr;
}

uint32_t List::Count() const {
    uint32_t n = 0;
    for (const ListNode* node = m_first; node; node = node->m_next) ++n;
    return n;
}

void List::LinkBetween(ListNode& node, ListNode* previous, ListNode* next) {
    node.m_previous = previous;
    node.m_next = next;
    node.m_list = this;
    (previous ? previous->m_next : m_first) = &node;
    (next ? next->m_previous : m_last) = &node;
}

void List::Add(ListNode& node, BeforeStart) {
    if (node.m_list) node.m_list->Remove(node);
    WillAddAfter(node, nullptr);
    LinkBetween(node, nullptr, m_first);
}

void List::Add(ListNode& node, AfterEnd) {
    if (node.m_list) node.m_list->Remove(node);
    WillAddBefore(node, nullptr);
    LinkBetween(node, m_last, nullptr);
}

void List::Add(ListNode& node, Before, const ListNode& x) {
    if (&node == &x) return;
    if (node.m_list) node.m_list->Remove(node);
    WillAddBefore(node, &x);
    ListNode& at = const_cast<ListNode&>(x);
    LinkBetween(node, at.m_previous, &at);
}

void List::Add(ListNode& node, After, const ListNode& x) {
    if (&node == &x) return;
    if (node.m_list) node.m_list->Remove(node);
    WillAddAfter(node, &x);
    ListNode& at = const_cast<ListNode&>(x);
    LinkBetween(node, &at, at.m_next);
}

void List::Add(ListNode& node, Before where, const ListLoop& loop) {
    if (loop.Current()) return Add(node, where, *loop.Current());
    if (ListNode* previous = loop.Previous()) return Add(node, After(), *previous);
    Add(node, BeforeStart());
}

void List::Add(ListNode& node, After where, const ListLoop& loop) {
    if (loop.Current()) return Add(node, where, *loop.Current());
    if (ListNode* next = loop.Next()) return Add(node, Before(), *next);
    Add(node, AfterEnd());
}

void List::Remove(ListNode& node) {
    if (node.m_list != this) return;
    WillRemove(node);
    (node.m_previous ? node.m_previous->m_next : m_first) = node.m_next;
    (node.m_next ? node.m_next->m_previous : m_last) = node.m_previous;
    node.m_next = node.m_previous = nullptr;
    node.m_list = nullptr;
}

void List::RemoveAll() {
    while (m_first) Remove(*m_first);
}
