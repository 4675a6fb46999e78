#pragma once

#include <cstddef>
#include <cstdint>

#include "subjectMachineStateManager/common/ReferenceCounted.h"

class DirectoryCookies;

// Data a special type caches for an entry: malloc'd bytes and their count.
struct CachedData {
  void* data;
  std::size_t size;
};

// A packet-filter socket's table as last read: the table's information and its entries in
// the subject's layout (malloc'd bytes and their count), and the table's name and family it
// was read for. Both reading options answer from it.
struct NetfilterSnapshot {
  void* buffer;
  std::uint64_t length;
  char tableName[32];
  bool ipv6;
};

// One open file description as the subject sees it; several slots (after dup, dup2,
// F_DUPFD, and in a vfork child's private table) may point to it. Every subject
// descriptor is the host descriptor of the same number. A new entry is all zero but for
// referenceCount 1. Every field is guarded by the table's tableLock.
struct SubjectFileDescriptor {
  std::uint32_t referenceCount;        // slots pointing here
  std::int32_t type;                   // the descriptor's kind (FileDescriptorType)
  char* path;                          // owned: the target path, or the descriptor's name; may be null
  std::uint32_t typeWord;              // kept for the type's own use
  std::uint32_t processId;             // the process a /proc descriptor's path names
  std::int64_t position;               // the position of types that keep their own
  std::int64_t fileSystemType;         // statfs f_type when the entry was made, 0 when unknown
  CachedData* auxiliaryCache;          // owned, or null
  CachedData* contentCache;            // owned, or null
  std::uint8_t pathIsFixed;            // path is authoritative; else refreshed from /proc/self/fd
  DirectoryCookies* directoryCookies;  // owned: a directory's positions for the subject, or null
  std::uint8_t namesPeer;              // a /proc descriptor of another translated process
  std::uint64_t processStartTime;      // its host start time at the open (0 when unknown)
  NetfilterSnapshot* netfilterSnapshot;  // owned: a packet-filter socket's table, or null
};

// Frees a cache record with its data; null is allowed.
void freeCachedData(CachedData* cache);

// Frees a packet-filter snapshot with its buffer; null is allowed.
void freeNetfilterSnapshot(NetfilterSnapshot* snapshot);

// Frees an entry with its path, both caches, its directory cookies and its packet-filter
// snapshot.
void destroySubjectFileDescriptor(SubjectFileDescriptor* entry);

// A reference on an entry held outside the slots (by a call that works on it without the
// lock), and its release: the entry is freed with its last reference.
void takeEntryReference(SubjectFileDescriptor* entry);
void dropEntryReference(SubjectFileDescriptor* entry);

// How many descriptors the host's table keeps above the subject's limit for the
// translator: its control socket, and the most an anchored path walk holds at once (the
// held directory of a call's first path and the walk of its second), so that a subject
// using every descriptor it may open still has its path calls served.
constexpr std::uint32_t TRANSLATOR_RESERVED_DESCRIPTORS = 5;

// The subject's descriptor table, one per process: threads created with shared files
// share it, a vfork child gets a private table whose slots share the parent's entries.
// slotCount, slots and every entry are guarded by tableLock, which the table operations
// below expect their caller to hold.
class SubjectFileDescriptorTable : public ReferenceCounted {
 public:
  SubjectFileDescriptorTable() : slotCount(0), slots(nullptr), tableLock(0) {}
  // A private table with the parent's number of slots, each non-null slot sharing the
  // parent's entry; built while the parent's table lock is held.
  SubjectFileDescriptorTable(SubjectFileDescriptorTable* parent, BaseThreadContext* context);
  // Drops one reference of every entry, then the array.
  ~SubjectFileDescriptorTable() override;

  // Releases the slot's entry, then puts a new entry of that type with a copy of path
  // (null for none) into it. fd must be below slotCount.
  void installEntry(int fd, std::int32_t type, const char* path);
  // When the numbers differ and both are below slotCount, slot `to` points to the entry
  // of `from`, whose reference count grows by one. `to` must be empty or released first.
  void shareEntry(int from, int to);
  // The slot's entry loses one reference (freed at zero); the slot is empty afterwards.
  void releaseEntry(int fd);
  // The entry's type; -1 when fd (taken as unsigned) is not below slotCount or the slot
  // is empty.
  std::int32_t lookupType(int fd) const;
  // The entry of fd, or null (same rule as lookupType).
  SubjectFileDescriptor* entryOf(int fd) const;
  // A new array of newCount slots: slots below the smaller size keep their entries, new
  // slots are empty, the entries of dropped slots are released.
  void resize(std::uint32_t newCount);
  // The slots in use.
  std::uint32_t countUsedSlots() const;

  std::uint32_t slotCount;
  SubjectFileDescriptor** slots;
  quenlarkStaticLock_t tableLock;
};
