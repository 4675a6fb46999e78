#pragma once

#include <cstdint>

#include "utilities/common/LiteList.h"
#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class BaseThreadContext;

// One window: a mapping made in full, at host-page alignment, in the redirect area, for
// subject pages that cannot show it at their own place. Pages are counted in host pages.
class AbstractRedirectedMapping {
 public:
  AbstractRedirectedMapping(std::uint64_t windowStart, std::uint64_t size, std::uint64_t fileOffset, bool read,
                            bool write, bool execute);
  virtual ~AbstractRedirectedMapping();
  AbstractRedirectedMapping(const AbstractRedirectedMapping&) = delete;
  AbstractRedirectedMapping& operator=(const AbstractRedirectedMapping&) = delete;

  // Moves the pages at oldAddress (oldSize bytes) into the window its fields now describe.
  virtual void remapFrom(std::uint64_t oldAddress, std::uint64_t oldSize);
  // Makes count window pages from windowPage show the file from filePage on; true on success.
  virtual bool remapFilePages(std::uint64_t windowPage, std::uint64_t count, std::uint64_t filePage);
  // Removes the window from the address space.
  virtual void unmap() = 0;
  // The window and its rights on standard output, without a line end.
  virtual void print() const;

  std::uint64_t pageCount() const;
  // The file offset window page i shows.
  std::uint64_t shownFileOffset(std::uint64_t page) const;
  // Adds (or with remove, takes away) the bytes of [offset, offset + length) of the window
  // to the use counts of its pages.
  void countUse(std::uint64_t offset, std::uint64_t length, bool remove);
  // Records that window page i shows fileOffset, making the page offsets first when absent.
  void recordShownOffset(std::uint64_t page, std::uint64_t offset);
  // Resizes the use-count and page-offset arrays to newSize bytes of window; new use
  // counts are 0 and new page offsets linear.
  void resizeArrays(std::uint64_t newSize);
  int hostRights() const;

  std::uint64_t windowStart;
  std::uint64_t size;
  std::uint64_t fileOffset;
  std::uint8_t read;
  std::uint8_t write;
  std::uint8_t execute;
  std::uint64_t* pageOffsets = nullptr;
  std::uint32_t referenceCount = 0;
  std::uint32_t* useCounts = nullptr;

 protected:
  void printRange() const;
};

// A window of a file or of shared anonymous memory, made by mmap or moved in from subject
// space. A file window keeps a duplicate of the descriptor, so that its pages can be made
// to show other file pages where the host has no remap_file_pages.
class RedirectedMapping : public AbstractRedirectedMapping {
 public:
  RedirectedMapping(std::uint64_t windowStart, std::uint64_t size, std::uint64_t fileOffset, bool read, bool write,
                    bool execute, int fd = -1);
  ~RedirectedMapping() override;
  bool remapFilePages(std::uint64_t windowPage, std::uint64_t count, std::uint64_t filePage) override;
  void unmap() override;
  void print() const override;

  int descriptor;
};

// A window of an attached System V shared memory segment.
class RedirectedIPCMapping : public AbstractRedirectedMapping {
 public:
  using AbstractRedirectedMapping::AbstractRedirectedMapping;
  void unmap() override;
  void print() const override;
};

// Which subject range shows which part of a window: subject address a inside it is shown
// at a - start + offset + the mapping's window start.
struct RedirectedMappingAccessWindow {
  AbstractRedirectedMapping* mapping;
  std::uint64_t start;
  std::uint64_t length;
  std::uint64_t offset;

  std::uint64_t end() const { return start + length; }
};

// The mapper of subject shared memory redirected through windows of host address space.
// One process-wide instance, made with the first window; the operations take the mapper
// lock without a context, host signals blocked, unless their name or comment says otherwise.
class RedirectingSharedMemoryMapper {
 public:
  static constexpr std::uint64_t REDIRECT_WINDOW_START = 0xa000000000ull;
  static constexpr std::uint64_t REDIRECT_WINDOW_END = 0xb000000000ull;  // not included

  static bool isInRedirectWindow(std::uint64_t address) {
    return address >= REDIRECT_WINDOW_START && address < REDIRECT_WINDOW_END;
  }

  RedirectingSharedMemoryMapper();
  // Unmaps and frees every window (the process's instance is never destroyed; tests end
  // theirs this way).
  ~RedirectingSharedMemoryMapper();
  RedirectingSharedMemoryMapper(const RedirectingSharedMemoryMapper&) = delete;
  RedirectingSharedMemoryMapper& operator=(const RedirectingSharedMemoryMapper&) = delete;

  // The process's instance, made when first asked for.
  static RedirectingSharedMemoryMapper& instance();

  // The access window holding the subject address, or null; no lock taken (callers that
  // need it hold `lock`).
  RedirectedMappingAccessWindow* findRedirectedMapping(std::uint64_t address);
  // The host address of a subject address inside an access window.
  static std::uint64_t redirectedAddress(const RedirectedMappingAccessWindow* window, std::uint64_t address) {
    return address - window->start + window->offset + window->mapping->windowStart;
  }

  typedef bool (*HostRangeCallback)(BaseThreadContext* context, unsigned long address, unsigned long length,
                                    void* argument, int* result, bool mapped);

  // A file range, shared or private, at the subject range (shared anonymous memory for fd
  // -1); the window start, or all ones with the error set (5: no room in the redirect area).
  static std::uint64_t mapFileRedirected(std::uint64_t start, std::uint64_t length, bool read, bool write, bool execute,
                                         bool shared, int fd, std::uint64_t offset, MemoryMapError& error);
  static std::uint64_t mapAnonymousRedirected(std::uint64_t start, std::uint64_t length, bool read, bool write,
                                              bool execute, MemoryMapError& error);
  // A System V segment; errors 1 EACCES, 2 ENOMEM or no room, 3 EINVAL, else the errno
  // passed through.
  static std::uint64_t attachSharedMemoryRedirected(int shmid, std::uint64_t start, std::uint64_t length, bool readOnly,
                                                    SharedMemoryAttachError& error);
  // Moves directly mapped host pages (at from, size bytes) into a new window; null when the
  // redirect area has no room. No access window is added. fd, when not -1, is the file the
  // pages show, kept for showing other pages of it.
  static RedirectedMapping* redirectFromSubjectSpace(std::uint64_t from, std::uint64_t size, std::uint64_t fileOffset,
                                                     bool read, bool write, bool execute, int fd = -1);
  static void addAccessWindow(AbstractRedirectedMapping* mapping, std::uint64_t start, std::uint64_t length,
                              std::uint64_t offset);
  // Takes the subject range out of the access windows and drops the windows left unused.
  static void unmapSubjectRange(std::uint64_t start, std::uint64_t length);
  void unmapSubjectRangeLockHeld(std::uint64_t start, std::uint64_t length);
  // Unmaps and deletes every mapping no access window refers to; the caller holds `lock`.
  void dropUnusedMappings();
  // Adds the rights asked for to the windows showing the range (never takes any away); 0, or
  // the failing mprotect's -1 with errno set. No lock taken.
  static int protectRedirected(std::uint64_t start, std::uint64_t length, bool read, bool write, bool execute);
  // Runs a memory-hint callback over the window addresses of a redirected subject range.
  static bool doMemoryHintOp(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                             HostRangeCallback callback, void* argument, int* result);

  // Shows the file range [fileOffset, fileOffset + length) at the subject range through the
  // mapping's window (the mapping of the access window at start when none is given); false
  // when the probe finds the file page refused.
  static bool remapFilePages(std::uint64_t start, std::uint64_t length, std::uint64_t fileOffset,
                             AbstractRedirectedMapping* mapping, bool skipCheck);
  bool remapFilePagesLockHeld(std::uint64_t start, std::uint64_t length, std::uint64_t fileOffset,
                              AbstractRedirectedMapping* mapping, bool skipCheck);
  // Whether the host lets the mapping show the range's last file page; lock held.
  bool areFilePagesInRange(AbstractRedirectedMapping* mapping, std::uint64_t fileOffset, std::uint64_t length);
  // The number of window pages to use for file pages [first, first + count): the window page
  // to start at, the pages to add at the window's end and whether the pages must be made to
  // show the range; lock held.
  std::uint64_t findBestPagesToMapFileRange(const AbstractRedirectedMapping* mapping, std::uint64_t first,
                                            std::uint64_t count, std::int64_t hint, std::uint64_t& windowPage,
                                            std::uint64_t& extraPages, bool& needsRemap) const;
  // Moves and/or grows a redirected subject range.
  static void remapRedirectedMap(std::uint64_t oldStart, std::uint64_t oldLength, std::uint64_t newStart,
                                 std::uint64_t newLength, MemoryMapError* error = nullptr);

  // Grows the mapping's window by pages, moving it to room for the new size; lock held.
  void growWindow(AbstractRedirectedMapping* mapping, std::uint64_t pages);

  // A node of the address list: the range [start, start + size) of one mapping's window.
  struct AddressNode {
    AddressNode* previous;
    AddressNode* next;
    std::uint64_t start;
    std::uint64_t size;
    AbstractRedirectedMapping* mapping;
  };

  quenlarkStaticLock_t lock = 0;
  // Set while a fault path of this thread holds `lock` around a step of the target
  // interpreter: the redirections asked meanwhile do not take it again.
  static thread_local bool lockHeldByFaultPath;
  AddressNode head;
  AddressNode tail;
  LiteListPool<RedirectedMappingAccessWindow*> windowPool;
  LiteList<RedirectedMappingAccessWindow*> accessWindows;

 private:
  // Links a node for size bytes into the first hole large enough; null when none is.
  AddressNode* findRoom(std::uint64_t size);
  void unlink(AddressNode* node);
  // A new window of size bytes shown at [start, start + length) from offset: make gives the
  // mapping at the room found, place makes the host mapping (false with errno set). Null
  // with noRoom set when the area has no room, or with errno set when place failed.
  template <class Make, class Place>
  AbstractRedirectedMapping* openWindow(std::uint64_t size, std::uint64_t start, std::uint64_t length,
                                        std::uint64_t offset, bool& noRoom, Make make, Place place);
  AddressNode* nodeOf(const AbstractRedirectedMapping* mapping);
  RedirectedMappingAccessWindow* addAccessWindowLockHeld(AbstractRedirectedMapping* mapping, std::uint64_t start,
                                                         std::uint64_t length, std::uint64_t offset);
  // Gives an access window a new place, counting the bytes of the window it loses and gains.
  static void reshape(RedirectedMappingAccessWindow* window, std::uint64_t start, std::uint64_t length,
                      std::uint64_t offset);
  void removeAccessWindow(LiteListNode<RedirectedMappingAccessWindow*>* node);
  // Shrinks the window by one page and grows it back, so that its last page shows its file
  // page again.
  void rebuildLastPage(AbstractRedirectedMapping* mapping);
};

// The process's redirecting mapper; null while nothing was ever redirected.
extern RedirectingSharedMemoryMapper* theRedirectingMapper;
