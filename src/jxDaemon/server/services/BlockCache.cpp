/*
 * Keeps stored caches for clients: it hands out descriptors of cache files, remembers the header
 * and use counts of each cache, and answers queries about them. handleWork checks a request and
 * passes it to one routine per type, which works on the files object and the tables and sends any
 * reply itself. A client normally asks for a version, creates a file, and then sends the header,
 * which is accepted only if it fits that file. The header and use tables share one key, and
 * storedBytes follows the files that are counted and removed. serviceInit must have found a usable
 * directory first, or requests are declined.
 */
#include "jxDaemon/server/services/BlockCache.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonMessages.h"
#include "jxDaemon/common/MessagePieces.h"
#include "jxDaemon/common/OutboundMessage.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonUtils.h"

// These structures are copied byte for byte into the list reply, so their sizes and offsets are
// part of the message format. In the tool header, for example, programName at 536 and libraryPath
// at 1048 leave 512 bytes for each name, ending at 1560.
static_assert(sizeof(BlockCache::CacheUseInfo) == 24);
static_assert(sizeof(BlockCache::CacheHeaderPtcTool) == 1560);
static_assert(offsetof(BlockCache::CacheHeaderPtcTool, goodnessValue) == 520);
static_assert(offsetof(BlockCache::CacheHeaderPtcTool, sizeOfCacheData) == 528);
static_assert(offsetof(BlockCache::CacheHeaderPtcTool, programName) == 536);
static_assert(offsetof(BlockCache::CacheHeaderPtcTool, libraryPath) == 1048);
static_assert(sizeof(BlockCache::CacheInfo) == 4160);
static_assert(offsetof(BlockCache::CacheInfo, storagePath) == 24);
static_assert(offsetof(BlockCache::CacheInfo, maxRatio) == 4120);
static_assert(offsetof(BlockCache::CacheInfo, lastEvictionTime) == 4128);
static_assert(offsetof(BlockCache::CacheInfo, ratioApplies) == 4152);
// getHeaderListAndRespond sizes its payload and places the closing CacheInfo by this sum, so it
// has to match the three arrays exactly.
static_assert(BlockCache::LIST_ENTRY_SIZE ==
              sizeof(CacheIdentifier) + sizeof(BlockCache::CacheHeaderPtcTool) + sizeof(BlockCache::CacheUseInfo));

namespace {

// Ordering of one field: -1, 0 or 1.
template <typename T>
int compareField(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The security type of a record as a string of at most its 63 first bytes.
std::string securityTypeOf(const CacheIdentifier& record) {
  return std::string(record.securityType, strnlen(record.securityType, sizeof record.securityType - 1));
}

// A request's record: the payload's, owned by the sender.
CacheIdentifier senderRecord(const Message& message) {
  CacheIdentifier record;
  std::memcpy(static_cast<void*>(&record), message.payload(), sizeof record);
  // The uid and security type come from the message's credentials and replace what the client
  // wrote, so a client reaches only records under its own identity through this function.
  record.uid = static_cast<std::int32_t>(message.credentials.uid);
  // Clearing the whole field removes the client's bytes after the terminator too; the record is
  // later copied whole into list replies.
  std::memset(record.securityType, 0, sizeof record.securityType);
  std::snprintf(record.securityType, sizeof record.securityType, "%s", message.credentials.securityType);
  return record;
}

// The payload bytes a block-cache request needs, 0 for none.
std::size_t payloadNeeded(std::int32_t type) {
  // The sizes here must cover what handleWork copies out of the payload. Requests that carry their
  // arguments in the header alone, such as the one for the next free address, need 0.
  switch (type) {
    case QSMSG_SBC_GET_CACHE_FD_R:
    case QSMSG_SBC_REMOVE_CACHE_R:
    case QSMSG_SBC_GET_HEADER_R:
    case QSMSG_SBC_GET_NEW_VERSION_R:
      return sizeof(CacheIdentifier);
    case QSMSG_SBC_UPDATE_HEADER_R:
      return sizeof(CacheIdentifier) + sizeof(CacheHeader);
    default:
      return 0;
  }
}

// The cache name a header holds, cut at its field's end.
std::string cacheNameOf(const CacheHeader& header) {
  return std::string(header.cacheFileName, strnlen(header.cacheFileName, sizeof header.cacheFileName));
}

MessageOrigin originOf(const Message& message) { return replyOrigin(*message.header(), getpid()); }

// Sends a message built on the caller's stack, retrying while interrupted; a client whose
// socket is full loses it.
ssize_t sendBuilt(OutboundMessage* message) {
  ssize_t sent;
  do {
    sent = sendmsg(DaemonUtils::daemonSocket, message->prepareForSend(), MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

}  // namespace

// Orders records for the tables. The identity's version is not compared, so versions 4 and 5 of an
// otherwise equal cache are one key, and that is how a new header finds the one it replaces. A
// field added to the identity has to be added here as well if it is to tell caches apart.
bool BlockCache::KeyOrder::operator()(const CacheIdentifier& a, const CacheIdentifier& b) const {
  int order = securityTypeOf(a).compare(securityTypeOf(b));
  order = order < 0 ? -1 : (order > 0 ? 1 : 0);
  const CacheablePartitionInfo& x = a.identity;
  const CacheablePartitionInfo& y = b.identity;
  const int fields[] = {
      order,
      compareField(static_cast<std::uint32_t>(a.uid), static_cast<std::uint32_t>(b.uid)),
      compareField(a.programInode, b.programInode),
      compareField(x.inode, y.inode),
      compareField(x.loadAddr, y.loadAddr),
      compareField(x.fileOffset, y.fileOffset),
      compareField(x.size, y.size),
      compareField(x.device, y.device),
      compareField(x.modificationNanoseconds, y.modificationNanoseconds),
      compareField(x.modificationSeconds, y.modificationSeconds),
      compareField(x.threadSafeBorderCrossing, y.threadSafeBorderCrossing),
      compareField(x.preciseCode, y.preciseCode),
      compareField(static_cast<std::int32_t>(x.runModeWord), static_cast<std::int32_t>(y.runModeWord)),
      compareField(x.memoryConsistentCode, y.memoryConsistentCode),
      compareField(x.hybridFpCode, y.hybridFpCode),
  };
  // The first field that differs decides: with 0, 0, -1, 1 the third makes a the smaller, whatever
  // follows. Equal records give false both ways, which an ordered table needs to see them as one
  // key.
  for (int field : fields) {
    if (field != 0) return field < 0;
  }
  return false;
}

// With a null argument the service makes its own sources and deletes them in the destructor;
// otherwise they stay the caller's. Members are initialised in the order of their declaration, so
// sources must stay declared ahead of files, which receives the pointer.
BlockCache::BlockCache(CacheStorageSources* given)
    : DaemonService(true),
      sources(given != nullptr ? given : new CacheStorageSources),
      files(this, sources),
      ownSources(given == nullptr) {}

BlockCache::~BlockCache() {
  if (directory != -1) close(directory);
  if (ownSources) delete sources;
}

const char* BlockCache::getName() { return "Block cache"; }

void BlockCache::serviceInit() {
  const std::string path = std::string(JxdSwitches::storagePath) + "/";
  // The mode is set after the making rather than through the file-creation mask, which
  // belongs to every thread of the daemon.
  if (mkdir(path.c_str(), 0700) == 0) {
    chmod(path.c_str(), 0700);
  } else if (errno != EEXIST) {
    available = 0;
  }
  if (available != 0) {
    directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The check is made on the opened descriptor, not the path, so it describes the very directory
    // used from here on. An existing directory passes only if the daemon's effective user owns it
    // and its mode is exactly 0700; one with 0755 leaves the service unavailable.
    struct stat status;
    if (directory != -1 && fstat(directory, &status) == 0 && status.st_uid == geteuid() &&
        status.st_mode == (S_IFDIR | 0700)) {
      directoryUsable = true;
    } else {
      available = 0;
    }
  }
  versionCounter = 0;
  storedBytes = 0;
  daemonReport(REPORT_LOG_RECORD, "SBC Initialisation finished SBC service is %s\n",
               available != 0 ? "available." : "not available.");
}

// Builds the name of a cache's file, relative to the storage directory. Inode 1234, cache name
// abc, uid 1000 and type x give ./1234.abc.1000.x, 17 characters long. Since inode, uid and type
// are part of it, equal cache names of different users do not meet. When the name is too long the
// result is false and name is left as it was.
bool BlockCache::makeCacheFileName(const CacheIdentifier& record, const char* cacheName, std::string* name) {
  const std::string type = securityTypeOf(record);
  const int length = std::snprintf(nullptr, 0, "./%lu.%s.%d.%s", static_cast<unsigned long>(record.programInode),
                                   cacheName, static_cast<int>(record.uid), type.c_str());
  if (length < 0 || static_cast<std::size_t>(length) > MAX_FILE_NAME_LENGTH) return false;
  // The first snprintf only measures. The second also writes a terminator, so the string is one
  // longer for that call (18 in the example) and is then cut back.
  name->resize(static_cast<std::size_t>(length) + 1);
  std::snprintf(&(*name)[0], name->size(), "./%lu.%s.%d.%s", static_cast<unsigned long>(record.programInode),
                cacheName, static_cast<int>(record.uid), type.c_str());
  name->resize(static_cast<std::size_t>(length));
  return true;
}

void BlockCache::handleWork(WorkQueueNode* node) {
  const Message& message = node->message;
  const JxCommHeader* header = message.header();
  // Once a client has asked to be ignored, this test catches its later requests of every type,
  // before their payload is looked at.
  if (!directoryUsable || (message.client != nullptr && message.client->sbcIgnored != 0)) {
    JxCommHeader declined;
    DaemonUtils::initialiseHeader(&declined, SERVICE_BLOCK_CACHE, QSMSG_SBC_DECLINED, header->stamp(),
                                  header->requestID);
    DaemonUtils::sendHeader(&message.address, &declined, MSG_DONTWAIT);
    return;
  }
  const std::size_t needed = payloadNeeded(header->type);
  // This has to come before the switch, whose cases copy records and headers out of the payload
  // without checking its length again.
  if (message.payloadSize() < needed) {
    refuseShortRequest(message, needed);
    return;
  }
  // A run of short requests is logged once. Only a good request that needs a payload allows the
  // next log line; one that needs none leaves the flag alone.
  if (needed != 0) shortRequestLogged = false;
  switch (header->type) {
    case QSMSG_SBC_GET_CACHE_FD_R:
      sbcFindCacheAndRespond(message, senderRecord(message), header->getU8(JX_ARGUMENT_WORD0) != 0,
                             header->getU64(JX_ARGUMENT_WORD1));
      break;
    case QSMSG_SBC_REMOVE_CACHE_R: {
      CacheIdentifier record;
      std::memcpy(static_cast<void*>(&record), message.payload(), sizeof record);
      // Root may name any user's cache, so its record keeps the uid it sent; for other senders
      // their own uid is put in. No reply is sent for a removal.
      if (message.credentials.uid != 0) record.uid = static_cast<std::int32_t>(message.credentials.uid);
      record.securityType[sizeof record.securityType - 1] = '\0';
      removeCache(record);
      break;
    }
    case QSMSG_SBC_GET_HEADER_R:
      lookupHeaderAndRespond(message, senderRecord(message));
      break;
    case QSMSG_SBC_UPDATE_HEADER_R: {
      std::unique_ptr<CacheHeader> stored(new CacheHeader);
      // The header follows directly after the record in the payload, which is why payloadNeeded
      // asks for the sum of both sizes.
      std::memcpy(static_cast<void*>(stored.get()), message.payload() + sizeof(CacheIdentifier), sizeof *stored);
      updateHeader(senderRecord(message), *stored, message.credentials.pid);
      break;
    }
    case QSMSG_SBC_GET_NEW_VERSION_R:
      getNewVersionNumberAndRespond(message);
      break;
    case QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R:
      getNextFreeAddressAndRespond(message);
      break;
    case QSMSG_SBC_IGNORE_THIS_CLIENT:
      // The flag is set before the confirmation goes out, so this request is still confirmed while
      // the client's next one is declined.
      if (message.client != nullptr) message.client->sbcIgnored = 1;
      sendIgnoreConfirmation(message);
      break;
    case QSMSG_SBC_LIST_HEADERS_R:
      getHeaderListAndRespond(message, message.credentials.uid);
      break;
    default:
      break;  // the obsolete requests and anything unknown get nothing
  }
}

// Answers a request whose payload is too short to read. A client that expects a reply gets the
// failure form of the reply to its own request type, so that it need not wait for one that never
// comes.
void BlockCache::refuseShortRequest(const Message& message, std::size_t needed) {
  const JxCommHeader* request = message.header();
  if (!shortRequestLogged) {
    daemonReport(REPORT_LOG_RECORD, "Block cache: refused request %d of %d: %zu payload bytes where %zu are needed\n",
                 request->type, message.credentials.pid, message.payloadSize(), needed);
    shortRequestLogged = true;
  }
  JxCommHeader reply;
  switch (request->type) {
    case QSMSG_SBC_GET_CACHE_FD_R:
      encodeGetCacheFdReply(&reply, originOf(message), false, -1);
      break;
    case QSMSG_SBC_GET_HEADER_R: {
      OutboundMessage outbound(&reply);
      // The null header stands for nothing found. The encoder works on reply through outbound, and
      // reply alone is then sent below.
      encodeGetHeaderReply(&outbound, originOf(message), nullptr);
      break;
    }
    case QSMSG_SBC_GET_NEW_VERSION_R:
      encodeGetNewVersionReply(&reply, originOf(message), false, 0);
      break;
    default:
      return;  // removals and headers are dropped
  }
  DaemonUtils::sendHeader(&message.address, &reply, MSG_DONTWAIT);
}

// Opens or creates the file of a cache and passes its descriptor to the client. A descriptor of -1
// carries each failure on the way (name already held, no storage, no file) to the sending step,
// which then sends the header without a descriptor. The sender is recorded as a user of the file.
void BlockCache::sbcFindCacheAndRespond(const Message& message, const CacheIdentifier& record, bool create,
                                        std::uint64_t size) {
  const pid_t sender = message.credentials.pid;
  std::unique_ptr<char[]> key(makeCacheKey(&record.identity));
  std::string name;
  if (!makeCacheFileName(record, key.get(), &name)) return;
  int descriptor = -1;
  // A create names a version just given out: a file already held under that name is a
  // stored cache, which a create would cut to another size.
  const bool fresh = !create || files.findByName(name.c_str()) == nullptr;
  // The order matters: storage is reserved only for a name that may be used, and the file is
  // opened only once there is room. A size of 0 reserves nothing.
  if (fresh && (size == 0 || files.reserveStorage(size, &storedBytes))) {
    descriptor = files.obtainFD(name.c_str(), record, create);
    if (descriptor != -1) {
      files.addFileUser(name.c_str(), sender);
      if (create) files.setFileSize(name.c_str(), static_cast<std::int64_t>(size));
      const std::int64_t now = clock->now().tv_sec;
      auto use = useTable.find(record);
      if (use == useTable.end()) {
        useTable.emplace(record, CacheUseInfo{0, 1, 0, now});
      } else if (size == 0) {
        ++use->second.loadCount;
        use->second.lastLoadTime = now;
      } else {
        ++use->second.createCount;
        use->second.lastCreateTime = now;
      }
    }
  }
  JxCommHeader reply;
  encodeGetCacheFdReply(&reply, originOf(message), descriptor != -1, -1);
  if (create && descriptor != -1 && ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
    releaseStoredBytes(files.removeFileByName(name.c_str(), sender, false));
    descriptor = -1;
  }
  // Sending gives the client its own copy of the descriptor. The daemon's stays open, because
  // headerIsSound later checks the file through the descriptor in its entry.
  const ssize_t sent = descriptor != -1
                           ? DaemonUtils::sendHeaderWithDescriptor(&message.address, &reply, descriptor, MSG_DONTWAIT)
                           : DaemonUtils::sendHeader(&message.address, &reply, MSG_DONTWAIT);
  // ENOENT means that the client's socket path is gone, as when the client has ended, and is not
  // worth a report.
  if (sent < 0 && errno != ENOENT) {
    daemonReport(REPORT_LOG_RECORD, "%s: send failed in server, errno = %d\n", "sbcFindCacheAndRespond", errno);
  }
}

void BlockCache::removeCache(const CacheIdentifier& record) {
  // The file goes first and what its removal returns is taken off the stored total; the table
  // entries follow. Erasing a key that is not there does nothing, so a cache without a header can
  // be removed the same way.
  releaseStoredBytes(files.removeFileByKey(record));
  eraseHeaderEntry(record);
}

void BlockCache::eraseHeaderEntry(const CacheIdentifier& record) {
  headerTable.erase(record);
  useTable.erase(record);
}

// Drops the table entries that belong to a file that is going away. The stored header may already
// describe a newer version under the same key, so the file name is rebuilt from that header and
// compared: if the header names version 5's file and version 4's file goes, both entries stay.
void BlockCache::forgetCacheFile(const CacheFileEntry& entry) {
  auto stored = headerTable.find(entry.key);
  if (stored == headerTable.end()) {
    useTable.erase(entry.key);  // a cache whose header never came
    return;
  }
  std::string name;
  // A replaced version's file leaves the header of the version that replaced it.
  if (makeCacheFileName(stored->first, cacheNameOf(stored->second).c_str(), &name) && name == entry.name) {
    eraseHeaderEntry(entry.key);
  }
}

void BlockCache::lookupHeaderAndRespond(const Message& message, const CacheIdentifier& record) {
  auto stored = headerTable.find(record);
  JxCommHeader reply;
  OutboundMessage outbound(&reply);
  encodeGetHeaderReply(&outbound, originOf(message), stored != headerTable.end() ? &stored->second : nullptr);
  // sendBuilt does not fill in the pid as DaemonUtils::sendHeader does, so it is set here.
  reply.senderPid = getpid();
  outbound.setDestination(&message.address);
  outbound.addCredentials();
  if (sendBuilt(&outbound) < 0) {
    daemonReport(REPORT_LOG_RECORD, "%s: send failed in server... %d\n", "lookupHeaderAndRespond", errno);
  }
}

// Decides whether a client's header may enter the table by comparing it with what the daemon can
// check itself: the key computed from the identity and the real size of the file. The file must
// already be known under this name, so a header sent before its file was created is dropped.
bool BlockCache::headerIsSound(const CacheIdentifier& record, const CacheHeader& header, const std::string& name) {
  const char* fault = nullptr;
  CacheablePartitionInfo identity = record.identity;
  // The record's identity may carry another version than the header, and the file was named with
  // the header's, so the key is computed with that one.
  identity.version = header.version;
  std::unique_ptr<char[]> key(makeCacheKey(&identity));
  struct stat status;
  const CacheFileEntry* file = files.findByName(name.c_str());
  // raiseNextFreeAddress walks the chunk array up to this count, so a larger one would take it
  // past the end.
  if (header.chunkCount > CACHE_HEADER_MAX_CHUNKS) {
    fault = "too many chunks";
  } else if (strnlen(header.cacheFileName, sizeof header.cacheFileName) == sizeof header.cacheFileName ||
             std::strcmp(header.cacheFileName, key.get()) != 0) {
    fault = "a file name that is not its key";
  } else if (file == nullptr || fstat(file->descriptor, &status) != 0) {
    fault = "no file";
  } else if (static_cast<std::uint64_t>(status.st_size) != header.sizeOfCacheData) {
    fault = "a size other than its file's";
  }
  if (fault == nullptr) return true;
  daemonReport(REPORT_LOG_RECORD, "Block cache: dropped the header of %u chunks from uid %d: %s\n", header.chunkCount,
               static_cast<int>(record.uid), fault);
  return false;
}

// Stores the header of a finished cache, replacing that of an earlier version with the same key.
// Nothing is changed until the new header has passed headerIsSound, so a bad one leaves the old
// header and its file in place.
void BlockCache::updateHeader(const CacheIdentifier& record, const CacheHeader& header, pid_t sender) {
  std::string name;
  if (!makeCacheFileName(record, cacheNameOf(header).c_str(), &name)) return;
  if (!headerIsSound(record, header, name)) return;
  auto stored = headerTable.find(record);
  if (stored != headerTable.end()) {
    std::string oldName;
    if (!makeCacheFileName(stored->first, cacheNameOf(stored->second).c_str(), &oldName)) return;
    // A header sent again for the same version gives the same name; removing that file would
    // delete the cache the header describes.
    if (oldName != name) releaseStoredBytes(files.removeFileByName(oldName.c_str(), sender, true));
  } else {
    stored = headerTable.emplace(record, CacheHeader{}).first;
  }
  stored->second = header;
  raiseNextFreeAddress(record.programInode, header);
  files.setFileSize(name.c_str(), static_cast<std::int64_t>(header.sizeOfCacheData));
  // The total grows only when countFile returns true, and by the size that headerIsSound has just
  // compared with the file.
  if (files.countFile(name.c_str())) storedBytes += header.sizeOfCacheData;
}

// Keeps, for each program, the highest end of the chunks seen inside the mapping window. A chunk
// that starts 0x1000 into the window with size 0x2000 raises the value to the window's start plus
// 0x3000; a later chunk that ends lower changes nothing. Chunks that start outside the window are
// passed over.
void BlockCache::raiseNextFreeAddress(std::uint64_t programInode, const CacheHeader& header) {
  for (std::uint32_t i = 0; i < header.chunkCount; ++i) {
    const std::uint64_t start = header.chunks[i].start;
    const std::uint64_t end = start + header.chunks[i].size;
    if (start < MAPPING_WINDOW_START || start > MAPPING_WINDOW_LAST) continue;
    auto next = nextFreeAddressTable.find(programInode);
    if (next == nextFreeAddressTable.end()) {
      // All chunks belong to the same program, so when a full table has no place for it there is
      // nothing left to do. Programs already in the table still have their values raised.
      if (nextFreeAddressTable.size() >= MAX_PROGRAMS) return;
      next = nextFreeAddressTable.emplace(programInode, 0).first;
    }
    if (next->second <= end) next->second = end;
  }
}

void BlockCache::getNewVersionNumberAndRespond(const Message& message) {
  JxCommHeader reply;
  encodeGetNewVersionReply(&reply, originOf(message), true, versionCounter);
  DaemonUtils::sendHeader(&message.address, &reply, MSG_DONTWAIT);
  // The counter moves on even if the reply could not be sent, so a number is not given out twice
  // while the service runs. The first client gets 0, the next 1.
  ++versionCounter;
}

void BlockCache::getNextFreeAddressAndRespond(const Message& message) {
  // A program never named gets 0 without an entry: any client may ask for any inode.
  auto next = nextFreeAddressTable.find(message.header()->getU64(JX_ARGUMENT_WORD0));
  JxCommHeader reply;
  encodeGetNextFreeAddressReply(&reply, originOf(message), next != nextFreeAddressTable.end() ? next->second : 0);
  DaemonUtils::sendHeader(&message.address, &reply, MSG_DONTWAIT);
}

void BlockCache::sendIgnoreConfirmation(const Message& message) {
  JxCommHeader reply;
  encodeIgnoreThisClientReply(&reply, originOf(message), true);
  DaemonUtils::sendHeader(&message.address, &reply, MSG_DONTWAIT);
}

// Sends the caches a user may see, all of them for uid 0, with the state of the storage. The
// payload is three arrays and then one CacheInfo: with two caches, two records, two tool headers,
// two use entries, and the CacheInfo at twice LIST_ENTRY_SIZE. With no caches it is the CacheInfo
// alone.
void BlockCache::getHeaderListAndRespond(const Message& message, uid_t uid) {
  std::vector<const CacheIdentifier*> shown;
  for (const auto& entry : headerTable) {
    if (uid == 0 || static_cast<uid_t>(entry.first.uid) == uid) shown.push_back(&entry.first);
  }
  const std::size_t count = shown.size();
  std::vector<unsigned char> payload(count * LIST_ENTRY_SIZE + sizeof(CacheInfo), 0);
  unsigned char* records = payload.data();
  unsigned char* tools = records + count * sizeof(CacheIdentifier);
  unsigned char* uses = records + count * (sizeof(CacheIdentifier) + sizeof(CacheHeaderPtcTool));
  for (std::size_t i = 0; i < count; ++i) {
    const CacheIdentifier& record = *shown[i];
    const CacheHeader& header = headerTable.find(record)->second;
    std::memcpy(records + i * sizeof record, static_cast<const void*>(&record), sizeof record);
    CacheHeaderPtcTool tool;
    // The structure is sent as raw bytes, so it is cleared first to keep old stack contents in any
    // padding or unset field out of the reply.
    std::memset(static_cast<void*>(&tool), 0, sizeof tool);
    tool.startOfCache = header.startOfCache;
    // The lengths are those of the tool header's fields, so the matching fields of CacheHeader
    // must not be shorter.
    std::memcpy(tool.cacheFileName, header.cacheFileName, sizeof tool.cacheFileName);
    tool.goodnessValue = header.goodnessValue;
    tool.sizeOfCacheData = header.sizeOfCacheData;
    std::memcpy(tool.programName, header.programName, sizeof tool.programName);
    std::memcpy(tool.libraryPath, header.libraryPath, sizeof tool.libraryPath);
    std::memcpy(tools + i * sizeof tool, static_cast<const void*>(&tool), sizeof tool);
    // emplace leaves an existing entry alone and returns it; a cache without one gets an entry of
    // zeros, so each header has a matching place in the third array.
    const CacheUseInfo& use = useTable.emplace(record, CacheUseInfo{0, 0, 0, 0}).first->second;
    std::memcpy(uses + i * sizeof use, &use, sizeof use);
  }
  CacheInfo info;
  std::memset(static_cast<void*>(&info), 0, sizeof info);
  const StorageLimit limit = files.computeStorageLimit(storedBytes);
  info.storedBytes = storedBytes;
  info.storageLimit = limit.limit;
  info.freeRoom = limit.freeRoom;
  std::snprintf(info.storagePath, sizeof info.storagePath, "%s", JxdSwitches::storagePath);
  info.maxRatio = static_cast<std::uint8_t>(JxdSwitches::storageMaxRatio);
  info.lastEvictionTime = files.lastEvictionTime();
  info.entriesEvicted = files.evictedCount();
  info.evictionPasses = files.evictionPasses();
  info.ratioApplies = limit.ratioApplies ? 1 : 0;
  std::memcpy(records + count * LIST_ENTRY_SIZE, static_cast<const void*>(&info), sizeof info);

  JxCommHeader reply;
  DaemonUtils::initialiseReply(&reply, message.header());
  // The reader needs this count to find where each array starts, since all three lie in the
  // payload without marks between them.
  reply.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(count));
  OutboundMessage outbound(&reply);
  outbound.setDestination(&message.address);
  outbound.addPayload(payload.data(), static_cast<std::uint32_t>(payload.size()));
  // The limit is measured when it is first needed; a value of 0 means that this has not yet
  // succeeded.
  if (DaemonUtils::maximumPacketSize == 0) DaemonUtils::findMaximumPacketSize(DaemonUtils::daemonSocket);
  std::unique_ptr<MessagePiece[]> pieces;
  const std::uint32_t pieceCount = splitMessageIntoPieces(&outbound, &pieces, DaemonUtils::maximumPacketSize);
  // A piece that cannot be sent is not reported; the others still go.
  for (std::uint32_t i = 0; i < pieceCount; ++i) sendBuilt(&pieces[i].message);
}

bool BlockCache::sbcRemoveCache(const char* name) {
  // The name is resolved against the directory descriptor that serviceInit opened and checked, so
  // the removal stays in that directory even if the storage path has since come to name another.
  if (unlinkat(directory, name, 0) == 0) return true;
  daemonReport(REPORT_LOG_RECORD, "Removal of cache '%s' failed: errno = %d\n", name, errno);
  return false;
}
