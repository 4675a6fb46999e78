#pragma once

#include <new>

#include "utilities/common/MemoryPool.h"

// Singly linked lists whose nodes come from a pool of arrays of 7 nodes.
template <class T>
struct LiteListNode {
  T item;
  LiteListNode* next;
};

template <class T>
using LiteListPool = MemoryPool<LiteListNode<T>, 7>;

// A list as its owner holds it: the pool its nodes come from, head, tail and a cursor for
// walking. An empty list has null head and tail.
template <class T>
class LiteList {
 public:
  explicit LiteList(LiteListPool<T>* pool) : pool(pool), head(nullptr), tail(nullptr), cursor(nullptr) {}

  // Appends item at the tail; returns its node.
  LiteListNode<T>* append(const T& item) {
    LiteListNode<T>* node = pool->allocate();
    new (&node->item) T(item);
    node->next = nullptr;
    if (tail != nullptr)
      tail->next = node;
    else
      head = node;
    tail = node;
    return node;
  }

  // Puts item in front of the head; returns its node.
  LiteListNode<T>* prepend(const T& item) {
    LiteListNode<T>* node = pool->allocate();
    new (&node->item) T(item);
    node->next = head;
    head = node;
    if (tail == nullptr) tail = node;
    return node;
  }

  // Removes a node of this list and gives it back to the pool. A cursor on the node moves
  // to the node that followed it.
  void remove(LiteListNode<T>* node) {
    if (node == head) {
      head = node->next;
      if (head == nullptr) tail = nullptr;
      cursor = head;
    } else {
      LiteListNode<T>* before = head;
      while (before != nullptr && before->next != node) before = before->next;
      if (before == nullptr) return;  // not in this list
      before->next = node->next;
      if (node == tail) tail = before;
      if (cursor == node) cursor = node->next;
    }
    node->item.~T();
    pool->free(node);
  }

  // Removes every node.
  void clear() {
    while (head != nullptr) remove(head);
  }

  bool isEmpty() const { return head == nullptr; }

  LiteListPool<T>* pool;
  LiteListNode<T>* head;
  LiteListNode<T>* tail;
  LiteListNode<T>* cursor;
};
