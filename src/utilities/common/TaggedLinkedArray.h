#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/TaggedChunkOwner.h"
#include "utilities/Tlinux/HostPage.h"

// The page mapping calls of TaggedLinkedArray; tests replace them to make them fail.
struct TaggedChunkMapping {
  static void* mapPages(std::size_t bytes) {
    return mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  inline static void* (*map)(std::size_t bytes) = &mapPages;
  inline static int (*unmap)(void* address, std::size_t bytes) = &munmap;

  static std::size_t pageSize() { return static_cast<std::size_t>(HostPage::size()); }
};

// Elements of the size of T handed out from page-sized chunks. A chunk is one page: its
// first word is the tag (the owner of every element in it), its second the link to the
// next chunk, then as many elements as fit. The owner of an element is therefore found
// from its address alone: mask it to its page and read the first word.
//
// Chunks once mapped stay linked and are reused after a reset; the chunks of the initial
// region survive resets, later chunks are unmapped by them. The initial region's chunks are
// tagged and linked one by one as allocation first reaches them, so that its pages no
// translation needs are never touched (the list holds only the chunks reached so far; later
// chunks are mapped only once every initial chunk is linked).
template <class T, class TagType>
class TaggedLinkedArray {
 public:
  struct Chunk {
    TagType tag;
    Chunk* next;
  };

  static std::size_t headerBytes() {
    constexpr std::size_t align = alignof(T) > sizeof(Chunk) ? alignof(T) : sizeof(Chunk);
    return (sizeof(Chunk) + align - 1) / align * align;
  }

  static std::uint32_t elementsPerPage() {
    return static_cast<std::uint32_t>((TaggedChunkMapping::pageSize() - headerBytes()) / sizeof(T));
  }

  // The owner recorded in the chunk that holds element.
  static TagType ownerOf(const void* element) { return taggedChunkOwner<TagType>(element); }

  // tagSource: where the owner's tag is read whenever chunks are tagged. initialElements:
  // elements the initial region must hold (at least one chunk is mapped).
  TaggedLinkedArray(const TagType* tagSource, std::uint32_t initialElements)
      : tagSource(tagSource),
        firstChunk(nullptr),
        currentChunk(nullptr),
        lastInitialChunk(nullptr),
        nextIndex(0),
        handedOut(0),
        initialChunkCount(0),
        linkedInitialChunks(0),
        elementsPerChunk(elementsPerPage()) {
    std::uint32_t chunks = elementsPerChunk != 0 ? initialElements / elementsPerChunk : 1;
    if (chunks == 0) chunks = 1;
    allocateChunks(chunks);
  }

  // The initial region goes in one call (a generation context's array is made and dropped
  // for every block, and each unmapping is a system call), the later chunks one by one.
  ~TaggedLinkedArray() {
    if (firstChunk == nullptr) return;
    Chunk* chunk = lastInitialChunk->next;
    if (TaggedChunkMapping::unmap(firstChunk, TaggedChunkMapping::pageSize() * initialChunkCount) != 0)
      reportInternalError("failed munmap() errno = %d, chunk = %p", errno, static_cast<void*>(firstChunk));
    while (chunk != nullptr) {
      Chunk* next = chunk->next;
      freeChunk(chunk);
      chunk = next;
    }
  }

  TaggedLinkedArray(const TaggedLinkedArray&) = delete;
  TaggedLinkedArray& operator=(const TaggedLinkedArray&) = delete;

  // Maps count chunks as one region, links them in address order behind the last chunk
  // and tags them. The first call makes the initial region, of which only the first chunk is
  // linked and tagged here.
  void allocateChunks(std::uint32_t count) {
    const std::size_t page = TaggedChunkMapping::pageSize();
    void* region = TaggedChunkMapping::map(page * count);
    if (region == MAP_FAILED || region == nullptr)
      reportInternalError("failed mmap() errno = %d, size = 0x%x", errno, static_cast<unsigned>(page * count));
    Chunk* first = static_cast<Chunk*>(region);
    if (firstChunk == nullptr) {
      first->tag = *tagSource;
      first->next = nullptr;
      firstChunk = currentChunk = lastInitialChunk = first;
      initialChunkCount = count;
      linkedInitialChunks = 1;
      nextIndex = 0;
      return;
    }
    while (linkedInitialChunks < initialChunkCount) linkInitialChunk();
    for (std::uint32_t i = 0; i < count; ++i) {
      Chunk* chunk = reinterpret_cast<Chunk*>(static_cast<char*>(region) + i * page);
      chunk->tag = *tagSource;
      chunk->next = i + 1 < count ? reinterpret_cast<Chunk*>(static_cast<char*>(region) + (i + 1) * page) : nullptr;
    }
    Chunk* tail = currentChunk;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = first;
  }

  // Tags the initial region's next chunk and links it behind the last one linked.
  void linkInitialChunk() {
    Chunk* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<char*>(firstChunk) +
                                            std::size_t{linkedInitialChunks} * TaggedChunkMapping::pageSize());
    chunk->tag = *tagSource;
    chunk->next = nullptr;
    lastInitialChunk->next = chunk;
    lastInitialChunk = chunk;
    linkedInitialChunks += 1;
  }

  // Storage for one element (not cleared).
  T* allocate() {
    while (nextIndex == elementsPerChunk) {
      if (currentChunk->next == nullptr) {
        if (linkedInitialChunks < initialChunkCount) {
          linkInitialChunk();
        } else {
          allocateChunks(1);
        }
      }
      currentChunk = currentChunk->next;
      nextIndex = 0;
    }
    T* element = reinterpret_cast<T*>(reinterpret_cast<char*>(currentChunk) + headerBytes()) + nextIndex;
    nextIndex += 1;
    handedOut += 1;
    return element;
  }

  // Unmaps one chunk.
  void freeChunk(Chunk* chunk) {
    if (TaggedChunkMapping::unmap(chunk, TaggedChunkMapping::pageSize()) != 0)
      reportInternalError("failed munmap() errno = %d, chunk = %p", errno, static_cast<void*>(chunk));
  }

  // Writes the current tag into every linked chunk (the initial chunks not yet linked read
  // it when they are).
  void retag() {
    for (Chunk* chunk = firstChunk; chunk != nullptr; chunk = chunk->next) chunk->tag = *tagSource;
  }

  // Forgets every element: unmaps the chunks behind the initial region and starts again at
  // the first chunk.
  void reset() {
    Chunk* chunk = lastInitialChunk->next;
    lastInitialChunk->next = nullptr;
    while (chunk != nullptr) {
      Chunk* next = chunk->next;
      freeChunk(chunk);
      chunk = next;
    }
    currentChunk = firstChunk;
    nextIndex = 0;
    handedOut = 0;
  }

  const TagType* tagSource;
  Chunk* firstChunk;
  Chunk* currentChunk;
  // The last chunk of the initial region linked so far.
  Chunk* lastInitialChunk;
  std::uint32_t nextIndex;
  std::uint32_t handedOut;
  std::uint32_t initialChunkCount;
  std::uint32_t linkedInitialChunks;
  std::uint32_t elementsPerChunk;
};
