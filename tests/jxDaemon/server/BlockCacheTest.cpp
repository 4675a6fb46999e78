/*
 * Feeds hand-built requests to a block cache living in the test process and checks its replies,
 * its log and its bookkeeping. A request travels from send through handleWork, and any reply lands
 * in one client socket that stands for whichever sender the test plays. The helpers build on each
 * other: save obtains a file and then sends its header, and headerFound asks whether that header
 * was stored. Because the senders share one socket, a test must take an expected reply before it
 * sends the next request, or a later receive would read the older one. Time, free room and which
 * processes have gone are set by hand through the fixture's clock and sources.
 */
#include <sys/stat.h>

#include <functional>

#include "BlockCacheTestSupport.h"
#include "jxDaemon/common/MessagePieces.h"
#include "jxDaemon/server/services/ServiceSlots.h"

using namespace daemontest;

namespace {

// Who sends a request: its credentials as the receive loop gives them.
struct Sender {
  pid_t pid;
  std::uint32_t uid;
  std::string securityType;
};

// The process IDs are only labels: a sender counts as running until the test puts its ID into
// sources.gone. Both users have the same security type, so their uid alone keeps their caches
// apart.
const Sender user1000{7100, 1000, "na"};
const Sender user1001{7101, 1001, "na"};
const Sender root{7102, 0, "na"};

// What one receive found. received stays false on a timeout, and descriptor stays -1 when no file
// came with the datagram; a descriptor that did come belongs to the caller, who closes it.
struct Reply {
  bool received = false;
  JxCommHeader header{};
  std::vector<unsigned char> payload;
  int descriptor = -1;
};

class BlockCacheTest : public BlockCacheFixture {
 protected:
  void SetUp() override {
    BlockCacheFixture::SetUp();
    // The socket is bound under this process's own ID, not a sender's. The replies still arrive
    // here because send gives this socket's address along with the sender's credentials.
    client = std::make_unique<ClientSocket>(clientSocketPath(getpid()));
    int on = 1;
    // Makes the kernel attach the sending process's credentials to datagrams read here; list
    // checks them on each piece.
    setsockopt(client->fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // The packet size is a static shared by the whole process, so a test that lowers it would
    // change the tests after it unless TearDown puts it back.
    savedPacketSize = DaemonUtils::maximumPacketSize;
  }
  void TearDown() override {
    DaemonUtils::maximumPacketSize = savedPacketSize;
    client.reset();
    BlockCacheFixture::TearDown();
  }

  // word0 and word1 as a create request carries them: the create flag as a byte at 56,
  // the size as a u64 at 64; the next-free-address request takes word0 as its u64.
  void send(std::int32_t type, const Sender& from, const void* payload = nullptr, std::size_t size = 0,
            std::uint64_t word0 = 0, std::uint64_t word1 = 0, ClientData* record = nullptr) {
    // The fixed stamp {12, 34} and request ID 99 are what tests look for in the reply's header.
    JxCommHeader header = request(SERVICE_BLOCK_CACHE, type, ChannelStamp{12, 34}, 99);
    if (type == QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R) {
      header.putU64(JX_ARGUMENT_WORD0, word0);
    } else {
      header.putU8(JX_ARGUMENT_WORD0, static_cast<std::uint8_t>(word0));
    }
    header.putU64(JX_ARGUMENT_WORD1, word1);
    DaemonService::WorkQueueNode node;
    node.message = messageFrom(header, client->address, from.pid, payload, size);
    // The uid and security type are set on the message itself, not in the header or payload, so a
    // test can make them disagree with what the payload claims.
    node.message.credentials.uid = from.uid;
    std::snprintf(node.message.credentials.securityType, sizeof node.message.credentials.securityType, "%s",
                  from.securityType.c_str());
    // Null unless the test passes a record; the tests of declined clients need one, since the
    // ignore mark is kept there.
    node.message.client = record;
    cache->handleWork(&node);
    releaseMessage(&node.message);
  }
  Reply receive(int timeoutMs = 2000) {
    Reply reply;
    TestDatagram datagram = receiveTestDatagram(client->fd, timeoutMs);
    // A datagram shorter than a header counts as nothing received, since the copy below reads a
    // full header from it.
    if (!datagram.received || datagram.bytes.size() < JX_HEADER_SIZE) return reply;
    reply.received = true;
    std::memcpy(&reply.header, datagram.bytes.data(), JX_HEADER_SIZE);
    reply.payload.assign(datagram.bytes.begin() + JX_HEADER_SIZE, datagram.bytes.end());
    reply.descriptor = datagram.descriptor;
    return reply;
  }
  // The cache file of record for from: a new one of size bytes, or the held one.
  int obtain(const Sender& from, const CacheIdentifier& which, bool create, std::uint64_t size) {
    send(QSMSG_SBC_GET_CACHE_FD_R, from, &which, sizeof which, create ? 1 : 0, size);
    Reply reply = receive();
    EXPECT_EQ(reply.header.type, QSMSG_SBC_GET_CACHE_FD_A);
    // A zero byte in word 0 means the request was refused, and a refusal must not carry a file.
    if (reply.header.getU8(JX_ARGUMENT_WORD0) == 0) {
      EXPECT_EQ(reply.descriptor, -1);
    }
    return reply.descriptor;
  }
  // A sound header of which's version: one chunk at start of size bytes, all stored.
  static std::unique_ptr<CacheHeader> headerFor(const CacheIdentifier& which, std::uint64_t start,
                                                std::uint64_t size) {
    // The braces zero the whole header, so fields not set below have a known value, and a test can
    // copy it and change one field.
    std::unique_ptr<CacheHeader> header(new CacheHeader{});
    std::unique_ptr<char[]> key(makeCacheKey(&which.identity));
    std::snprintf(header->cacheFileName, sizeof header->cacheFileName, "%s", key.get());
    header->version = which.identity.version;
    header->chunkCount = 1;
    header->chunks[0] = CacheChunkRecord{start, size, size};
    header->startOfCache = start;
    // This must equal the size of the file held for the version: for a file of 8192 bytes, both
    // 8193 and 4096 get the header dropped.
    header->sizeOfCacheData = size;
    header->goodnessValue = 100;
    return header;
  }
  // The payload is the identifier with the header directly behind it. An update gets no reply, so
  // its outcome shows only through a later request or the cache's own counters.
  void sendHeader(const Sender& from, const CacheIdentifier& which, const CacheHeader& header) {
    std::vector<unsigned char> payload(sizeof which + sizeof header);
    std::memcpy(payload.data(), &which, sizeof which);
    std::memcpy(payload.data() + sizeof which, &header, sizeof header);
    send(QSMSG_SBC_UPDATE_HEADER_R, from, payload.data(), payload.size());
  }
  // A cache saved as a translator saves it: a new file, then its header.
  void save(const Sender& from, const CacheIdentifier& which, std::uint64_t start = 0x9000100000ull,
            std::uint64_t size = 8192) {
    int descriptor = obtain(from, which, true, size);
    // An ASSERT leaves only this helper, not the test that called it, so the test goes on and
    // fails at its next check.
    ASSERT_NE(descriptor, -1);
    // Closes the test's descriptor only. The cache holds the file through its own, which is how a
    // later load can still be given one.
    close(descriptor);
    sendHeader(from, which, *headerFor(which, start, size));
  }
  bool headerFound(const Sender& from, const CacheIdentifier& which) {
    send(QSMSG_SBC_GET_HEADER_R, from, &which, sizeof which);
    Reply reply = receive();
    EXPECT_EQ(reply.header.type, QSMSG_SBC_GET_HEADER_A);
    // The flag and the payload must agree: a whole header when one was found, no payload at all
    // when not.
    EXPECT_EQ(reply.payload.size(), reply.header.getU8(JX_ARGUMENT_WORD0) != 0 ? sizeof(CacheHeader) : 0u);
    return reply.header.getU8(JX_ARGUMENT_WORD0) != 0;
  }
  std::uint32_t newVersion(const Sender& from = user1000) {
    CacheIdentifier any = record(1);
    send(QSMSG_SBC_GET_NEW_VERSION_R, from, &any, sizeof any);
    Reply reply = receive();
    EXPECT_EQ(reply.header.type, QSMSG_SBC_GET_NEW_VERSION_A);
    // The version fills the four bytes from 56, so the success flag sits behind it at 60. Without
    // the flag a refusal, which also has zeros at 56, would look like version 0.
    EXPECT_EQ(reply.header.getU8(60), 1u);
    return reply.header.getU32(JX_ARGUMENT_WORD0);
  }

  // The header list for from, put together from its pieces.
  struct List {
    std::uint32_t count = 0;
    std::vector<unsigned char> payload;
    std::uint32_t pieces = 0;
    // Here and in useAt, i must be below count; nothing checks it, so callers compare count with
    // what they expect first.
    CacheIdentifier recordAt(std::uint32_t i) const {
      CacheIdentifier entry;
      std::memcpy(static_cast<void*>(&entry), payload.data() + i * sizeof entry, sizeof entry);
      return entry;
    }
    BlockCache::CacheUseInfo useAt(std::uint32_t i) const {
      BlockCache::CacheUseInfo use;
      // The payload is grouped by kind, not by entry: the identifiers come first, the use records
      // start after 1992 bytes per entry, and the closing CacheInfo after 2016 per entry. With two
      // entries the use records start at 3984 and the CacheInfo at 4032.
      std::memcpy(&use, payload.data() + count * 1992 + i * sizeof use, sizeof use);
      return use;
    }
    BlockCache::CacheInfo info() const {
      BlockCache::CacheInfo whole;
      std::memcpy(static_cast<void*>(&whole), payload.data() + count * 2016, sizeof whole);
      return whole;
    }
  };
  List list(const Sender& from) {
    send(QSMSG_SBC_LIST_HEADERS_R, from);
    List result;
    std::vector<unsigned char> message;
    PiecesHeld held;
    // Reads until the pieces complete the message. A silent socket ends the loop after two
    // seconds, so a lost piece cannot hang the test.
    for (;;) {
      TestDatagram piece = receiveTestDatagram(client->fd, 2000);
      if (!piece.received) break;
      ++result.pieces;
      JxCommHeader header;
      std::memcpy(&header, piece.bytes.data(), sizeof header);
      EXPECT_EQ(header.type, QSMSG_SBC_LIST_HEADERS_A);
      // The cache runs inside this process, so the kernel names the test's own process as the
      // sender.
      EXPECT_EQ(piece.credentials.pid, getpid());
      // Each piece starts with a header giving the length of the whole message, so the first one
      // sizes the buffer and the later ones are placed into it.
      if (message.empty()) message.resize(header.totalLength);
      if (placeMessagePiece(message.data(), header.totalLength, &held, piece.bytes.data(),
                            static_cast<std::uint32_t>(piece.bytes.size())) == PIECE_COMPLETED) {
        break;
      }
    }
    // Without any piece the buffer is empty, and the result is a list of count 0.
    if (message.size() < JX_HEADER_SIZE) return result;
    JxCommHeader header;
    std::memcpy(&header, message.data(), sizeof header);
    result.count = header.getU32(JX_ARGUMENT_WORD0);
    result.payload.assign(message.begin() + JX_HEADER_SIZE, message.end());
    return result;
  }

  std::unique_ptr<ClientSocket> client;
  std::uint32_t savedPacketSize = 0;
};

TEST_F(BlockCacheTest, EachRequestTypeGetsItsReply) {
  CacheIdentifier which = record(1);
  struct Row {
    std::int32_t type;
    std::int32_t reply;  // 0: none
  } rows[] = {{15, 0},
              {21, 0},
              {23, 0},
              {QSMSG_SBC_GET_CACHE_FD_R, QSMSG_SBC_GET_CACHE_FD_A},
              {QSMSG_SBC_REMOVE_CACHE_R, 0},
              {QSMSG_SBC_GET_HEADER_R, QSMSG_SBC_GET_HEADER_A},
              {QSMSG_SBC_UPDATE_HEADER_R, 0},
              {QSMSG_SBC_GET_NEW_VERSION_R, QSMSG_SBC_GET_NEW_VERSION_A},
              {QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R, QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A},
              {QSMSG_SBC_IGNORE_THIS_CLIENT, QSMSG_SBC_IGNORE_THIS_CLIENT_A},
              {QSMSG_SBC_LIST_HEADERS_R, QSMSG_SBC_LIST_HEADERS_A},
              {13, 0},
              {33, 0},
              {39, 0},
              {57, 0}};
  // Long enough for the largest request, an identifier plus a header, so no row goes unanswered
  // merely for being short.
  std::vector<unsigned char> payload(sizeof which + sizeof(CacheHeader), 0);
  std::memcpy(payload.data(), &which, sizeof which);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    // A new record for each row, because the ignore request marks its sender: with a shared one,
    // the header list row after it would be declined.
    ClientData sender(user1000.pid, ClientKey{12, 34});
    send(row.type, user1000, payload.data(), payload.size(), 0, 0, &sender);
    // Silence can only be shown by waiting it out, so the rows without a reply use a short wait,
    // while the others get two seconds before they count as failed.
    Reply reply = receive(row.reply == 0 ? 200 : 2000);
    ASSERT_EQ(reply.received, row.reply != 0);
    if (!reply.received) continue;
    EXPECT_EQ(reply.header.type, row.reply);
    EXPECT_EQ(reply.header.service, static_cast<std::uint32_t>(SERVICE_BLOCK_CACHE));
    EXPECT_EQ(reply.header.requestID, 99u);
    EXPECT_EQ(reply.header.stampSeconds, 12);
    EXPECT_EQ(reply.header.senderPid, getpid());
    EXPECT_EQ(reply.descriptor, -1);
  }
  // The header was not sound (no file): nothing was stored.
  EXPECT_FALSE(headerFound(user1000, which));
}

// A client the main thread marked (its security type was empty at its hello), or one
// that asked to be ignored, gets 34 for every request; so does every client of a
// cache whose directory could not be used.
TEST_F(BlockCacheTest, DeclinedClientsGetThirtyFour) {
  ClientData emptyType(user1000.pid, ClientKey{12, 34});
  // Set directly, in place of the main thread; the other record below gets its mark by sending the
  // ignore request.
  emptyType.sbcIgnored = 1;
  ClientData asked(user1001.pid, ClientKey{12, 34});
  send(QSMSG_SBC_IGNORE_THIS_CLIENT, user1001, nullptr, 0, 0, 0, &asked);
  Reply confirmation = receive();
  EXPECT_EQ(confirmation.header.type, QSMSG_SBC_IGNORE_THIS_CLIENT_A);
  // The first ignore request is still confirmed. The same request in the loop below, now from a
  // marked client, is declined like the rest.
  EXPECT_EQ(confirmation.header.getU8(JX_ARGUMENT_WORD0), 1u);
  CacheIdentifier which = record(1);
  for (ClientData* sender : {&emptyType, &asked}) {
    for (std::int32_t type : std::initializer_list<std::int32_t>{QSMSG_SBC_GET_CACHE_FD_R, QSMSG_SBC_REMOVE_CACHE_R, QSMSG_SBC_GET_HEADER_R,
                              QSMSG_SBC_GET_NEW_VERSION_R, QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R,
                              QSMSG_SBC_IGNORE_THIS_CLIENT, QSMSG_SBC_LIST_HEADERS_R, 15}) {
      // The create flag and a size of 4096 are sent along, so the file request asks for a real
      // file and its refusal comes from the mark. Type 15, which gets no reply from an unmarked
      // client, is declined here too.
      send(type, sender == &asked ? user1001 : user1000, &which, sizeof which, 1, 4096, sender);
      Reply reply = receive();
      EXPECT_EQ(reply.header.type, QSMSG_SBC_DECLINED) << type;
      EXPECT_EQ(reply.header.requestID, 99u);
      EXPECT_EQ(reply.descriptor, -1);
    }
  }
  EXPECT_EQ(countEntries(cacheDirectory), 0);
}

TEST_F(BlockCacheTest, AnUnusableDirectoryMakesTheServiceUnavailable) {
  struct Row {
    const char* name;
    std::function<void(const std::string&)> prepare;
  } rows[] = {
      {"mode 0755", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
      {"mode 01700", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 01700), 0); }},
      {"another owner",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         // Giving a directory to another owner needs privilege, so this row fails when the tests
         // run as an ordinary user.
         ASSERT_EQ(chown(path.c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);
       }},
      {"a file", [](const std::string& path) { close(open(path.c_str(), O_CREAT | O_WRONLY, 0700)); }},
      {"no parent", [](const std::string&) {}},
  };
  int made = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // made numbers the paths and also counts the rows for the log check at the end. The row
    // without a parent replaces its path afterwards and is still counted, so five rows give 5.
    std::string path = directory + "/unusable" + std::to_string(made++);
    if (std::string(row.name) == "no parent") path = directory + "/missing/cache";
    row.prepare(path);
    // The switch holds a bare pointer into path, so path has to live as long as the cache that is
    // set up from it.
    JxdSwitches::storagePath = const_cast<char*>(path.c_str());
    BlockCache unusable(&sources);
    unusable.clock = &clock;
    unusable.serviceInit();
    EXPECT_FALSE(unusable.isAvailable());
    EXPECT_FALSE(unusable.directoryIsUsable());
    // What was queued before the check is declined.
    DaemonService::WorkQueueNode node;
    // The node is built by hand because send passes its requests to the fixture's cache, not to
    // this one.
    JxCommHeader header = request(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_NEW_VERSION_R, ChannelStamp{1, 1}, 5);
    node.message = messageFrom(header, client->address, user1000.pid);
    unusable.handleWork(&node);
    releaseMessage(&node.message);
    EXPECT_EQ(receive().header.type, QSMSG_SBC_DECLINED);
  }
  const std::string text = log();
  // This line comes from the fixture's own cache, which started normally in SetUp.
  EXPECT_NE(text.find("SBC Initialisation finished SBC service is available.\n"), std::string::npos);
  std::size_t unavailable = 0;
  for (std::size_t at = text.find("SBC service is not available.\n"); at != std::string::npos;
       at = text.find("SBC service is not available.\n", at + 1)) {
    ++unavailable;
  }
  // One line for each cache that could not start. The text searched for contains "not", so the
  // fixture's success line is not counted.
  EXPECT_EQ(unavailable, made);
}

// The directory is made 0700 whatever the file-creation mask, which is left as it was.
TEST_F(BlockCacheTest, TheDirectoryIsMadeTheDaemonsOwnUnderAnyMask) {
  const std::string path = directory + "/masked";
  JxdSwitches::storagePath = const_cast<char*>(path.c_str());
  // The harshest mask: a plain mkdir under it would leave the directory without any permission
  // bits.
  const mode_t before = umask(0777);
  BlockCache masked(&sources);
  masked.clock = &clock;
  masked.serviceInit();
  // umask returns the mask it replaces, so this one call restores the old mask and shows that
  // serviceInit left 0777 in place.
  EXPECT_EQ(umask(before), 0777u);
  EXPECT_TRUE(masked.directoryIsUsable());
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode, static_cast<mode_t>(S_IFDIR | 0700));
}

TEST_F(BlockCacheTest, AStoreOfNoSizeLeavesTheSlotToTheNullService) {
  for (std::uint64_t size : {0u, 512u}) {
    JxdSwitches::storageMaxSize = size;
    createServices();
    EXPECT_STREQ(daemonServices[SERVICE_BLOCK_CACHE]->getName(), size == 0 ? "Null Service" : "Block cache");
    EXPECT_EQ(daemonServices[SERVICE_BLOCK_CACHE]->isAvailable(), size != 0);
    // The slots are cleared in each pass, so the second size starts with no services left from the
    // first.
    deleteServices();
  }
}

TEST_F(BlockCacheTest, VersionsCountFromZeroInEachDaemon) {
  EXPECT_EQ(newVersion(), 0u);
  // Another user's request takes the next number from the same counter; versions are not counted
  // per user.
  EXPECT_EQ(newVersion(user1001), 1u);
  EXPECT_EQ(newVersion(), 2u);
  // Stands for a restarted daemon. The clock is set before serviceInit, in the same order as in
  // the fixture.
  cache = std::make_unique<BlockCache>(&sources);
  cache->clock = &clock;
  cache->serviceInit();
  EXPECT_EQ(newVersion(), 0u);
}

TEST_F(BlockCacheTest, StoredChunksInTheWindowMoveTheirProgramsNextFreeAddress) {
  struct Row {
    std::uint64_t program, start, size, next;
  } rows[] = {
      {77, 0x9000100000ull, 2 * MiB, 0x9000300000ull},
      {78, 0x8ff0000000ull, 2 * MiB, 0},           // below the window
      {79, 0x9200000000ull, 2 * MiB, 0},           // above it
      {80, 0x91fff00000ull, 2 * MiB, 0x9200100000ull},  // its last start
  };
  for (const Row& row : rows) {
    CacheIdentifier which = record(row.program);
    // The next free address is looked up by this inode, so each row has its own program and cannot
    // affect the others' results.
    which.programInode = row.program;
    save(user1000, which, row.start, 8192);
    // The chunk's size, not its stored length, ends it.
    std::unique_ptr<CacheHeader> header = headerFor(which, row.start, 8192);
    // Only the chunk's size changes; sizeOfCacheData stays 8192 to match the file. For program 77,
    // 0x9000100000 plus 2 MiB gives 0x9000300000, whereas the stored length would give
    // 0x9000102000.
    header->chunks[0].size = row.size;
    sendHeader(user1000, which, *header);
    // Asked by the other user: the address belongs to the program, whoever saved the cache.
    send(QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R, user1001, nullptr, 0, row.program);
    Reply reply = receive();
    EXPECT_EQ(reply.header.type, QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A);
    EXPECT_EQ(reply.header.getU64(JX_ARGUMENT_WORD0), row.next) << row.program;
  }
}

TEST_F(BlockCacheTest, EachUserHasItsOwnEntriesAndListAndOnlyRootRemovesAnothersCache) {
  DaemonUtils::maximumPacketSize = 1000;  // the list arrives in many pieces
  // Both savers count as gone, so no running process holds the files and a removal can free them
  // at once, as the zero counters at the end require.
  sources.gone = {user1000.pid, user1001.pid};
  CacheIdentifier which = record(5);
  save(user1000, which);
  save(user1001, which);
  struct Row {
    Sender from;
    std::vector<std::int32_t> uids;
  } rows[] = {{root, {1000, 1001}}, {user1000, {1000}}, {user1001, {1001}}};
  for (const Row& row : rows) {
    List shown = list(row.from);
    ASSERT_EQ(shown.count, row.uids.size());
    EXPECT_EQ(shown.payload.size(), shown.count * BlockCache::LIST_ENTRY_SIZE + sizeof(BlockCache::CacheInfo));
    // Rounded up to pieces of 1000 payload bytes: root's two entries alone take 4032 bytes and so
    // need at least five.
    EXPECT_EQ(shown.pieces, (shown.payload.size() + 999) / 1000);
    for (std::uint32_t i = 0; i < shown.count; ++i) EXPECT_EQ(shown.recordAt(i).uid, row.uids[i]);
    // The total covers the whole store, so a user whose list shows one entry still sees the bytes
    // of both caches.
    EXPECT_EQ(shown.info().storedBytes, 2 * 8192u);
  }
  // A user names another user's cache: the daemon reads it as the user's own.
  CacheIdentifier named = which;
  named.uid = 1001;
  // For root the owner is taken from the request, so the security type must be filled in as well
  // for the owner to match.
  std::snprintf(named.securityType, sizeof named.securityType, "na");
  send(QSMSG_SBC_REMOVE_CACHE_R, user1000, &named, sizeof named);
  EXPECT_FALSE(headerFound(user1000, which));
  EXPECT_TRUE(headerFound(user1001, which));
  send(QSMSG_SBC_REMOVE_CACHE_R, root, &named, sizeof named);
  EXPECT_FALSE(headerFound(user1001, which));
  EXPECT_EQ(list(root).count, 0u);
  EXPECT_EQ(cache->storedBytes, 0u);
  EXPECT_TRUE(cache->files.openEntries().empty());
}

TEST_F(BlockCacheTest, UseRecordsCountCreatesAndLoadsAtTheClocksTime) {
  CacheIdentifier which = record(5);
  clock.current = timespec{1000, 0};
  save(user1000, which);
  clock.current = timespec{1500, 0};
  // A load that finds no file gives -1, which close merely rejects. It must not appear in
  // user1000's load count below.
  close(obtain(user1001, which, false, 0));  // another user's key: no file
  int loaded = obtain(user1000, which, false, 0);
  EXPECT_NE(loaded, -1);
  close(loaded);
  clock.current = timespec{1600, 0};
  close(obtain(user1000, record(5, 1), true, 4096));  // a new version of the same cache
  List shown = list(user1000);
  ASSERT_EQ(shown.count, 1u);
  BlockCache::CacheUseInfo use = shown.useAt(0);
  // The creates at 1000 and 1600 count together because the two identities differ only in version.
  // The second counts although no header followed it, and the list still shows one entry.
  EXPECT_EQ(use.createCount, 2);
  EXPECT_EQ(use.lastCreateTime, 1600);
  EXPECT_EQ(use.loadCount, 1);
  EXPECT_EQ(use.lastLoadTime, 1500);
}

// The created file has no name: the descriptor is the only way to it.
TEST_F(BlockCacheTest, ACreatedFileHasNoNameAndTheRequestedSize) {
  int descriptor = obtain(user1000, record(5), true, 12288);
  ASSERT_NE(descriptor, -1);
  struct stat status;
  ASSERT_EQ(fstat(descriptor, &status), 0);
  // No links means that no directory entry leads to the file.
  EXPECT_EQ(status.st_nlink, 0u);
  // The size is there before anything has been written to the file.
  EXPECT_EQ(status.st_size, 12288);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(countEntries(cacheDirectory), 0);
  close(descriptor);
}

// What a client may send that the daemon must not believe. After each row the daemon
// still answers.
TEST_F(BlockCacheTest, BadInputIsRefusedOrDropped) {
  sources.free = 600 * MiB;  // a limit of 300 MiB
  CacheIdentifier which = record(5, 3);
  std::unique_ptr<CacheHeader> sound = headerFor(which, 0x9000100000ull, 8192);
  std::vector<unsigned char> full(sizeof which + sizeof(CacheHeader), 0);
  std::memcpy(full.data(), &which, sizeof which);

  // Short requests: the failure form of the awaited reply, or nothing.
  struct Short {
    std::int32_t type;
    std::size_t size;
    std::int32_t reply;
  } shorts[] = {{QSMSG_SBC_GET_CACHE_FD_R, 431, QSMSG_SBC_GET_CACHE_FD_A},
                {QSMSG_SBC_GET_HEADER_R, 0, QSMSG_SBC_GET_HEADER_A},
                {QSMSG_SBC_GET_NEW_VERSION_R, 100, QSMSG_SBC_GET_NEW_VERSION_A},
                {QSMSG_SBC_REMOVE_CACHE_R, 431, 0},
                {QSMSG_SBC_UPDATE_HEADER_R, sizeof which + sizeof(CacheHeader) - 1, 0}};
  for (const Short& row : shorts) {
    SCOPED_TRACE(row.type);
    // The create flag and a usable size go along, so a refusal can only come from the missing
    // bytes; 431 is one byte short of an identifier.
    send(row.type, user1000, full.data(), row.size, 1, 4096);
    Reply reply = receive(row.reply == 0 ? 200 : 2000);
    ASSERT_EQ(reply.received, row.reply != 0);
    if (reply.received) {
      EXPECT_EQ(reply.header.type, row.reply);
      EXPECT_EQ(reply.header.getU8(JX_ARGUMENT_WORD0), 0u);
      // Byte 60 is the success flag of the version reply; for the others it must simply have
      // stayed zero.
      EXPECT_EQ(reply.header.getU8(60), 0u);
      EXPECT_EQ(reply.descriptor, -1);
      EXPECT_TRUE(reply.payload.empty());
    }
  }
  EXPECT_EQ(countEntries(cacheDirectory), 0);
  auto refusals = [&] {
    std::size_t count = 0;
    const std::string text = log();
    for (std::size_t at = text.find("Block cache: refused"); at != std::string::npos;
         at = text.find("Block cache: refused", at + 1)) {
      ++count;
    }
    return count;
  };
  // The five short requests above follow each other without a sound one between, so together they
  // log once.
  EXPECT_EQ(refusals(), 1u);  // one line for the run
  // A sound request ends the run, so the next refusal is logged again. The answer 0 also shows
  // that the refused version request used up no number.
  EXPECT_EQ(newVersion(), 0u);
  send(QSMSG_SBC_GET_HEADER_R, user1000, full.data(), 10);
  // Takes the failure reply off the socket; left there, it would be read as the answer to the file
  // request below.
  receive();
  EXPECT_EQ(refusals(), 2u);

  // Headers that do not describe the file they name are dropped.
  close(obtain(user1000, which, true, 8192));
  struct Forged {
    const char* name;
    std::function<void(CacheHeader*)> forge;
  } forged[] = {
      {"5000 chunks", [](CacheHeader* h) { h->chunkCount = 5000; }},
      {"1025 chunks", [](CacheHeader* h) { h->chunkCount = 1025; }},
      {"a path", [](CacheHeader* h) { std::snprintf(h->cacheFileName, sizeof h->cacheFileName, "../../x/y"); }},
      {"dot dot", [](CacheHeader* h) { std::snprintf(h->cacheFileName, sizeof h->cacheFileName, ".."); }},
      {"another version's key",
       [](CacheHeader* h) { h->cacheFileName[std::strlen(h->cacheFileName) - 1] = '4'; }},
      {"a version whose file is not held",
       [](CacheHeader* h) {
         h->cacheFileName[std::strlen(h->cacheFileName) - 1] = '4';
         h->version = 4;
       }},
      {"an unterminated name", [](CacheHeader* h) { std::memset(h->cacheFileName, 'k', sizeof h->cacheFileName); }},
      {"a size larger than the file's", [](CacheHeader* h) { h->sizeOfCacheData = 8193; }},
      {"a size smaller than the file's", [](CacheHeader* h) { h->sizeOfCacheData = 4096; }},
  };
  for (const Forged& row : forged) {
    SCOPED_TRACE(row.name);
    // Each row forges a fresh copy, so only its own change can be the reason for the drop.
    CacheHeader header = *sound;
    row.forge(&header);
    sendHeader(user1000, which, header);
    EXPECT_FALSE(headerFound(user1000, which));
    EXPECT_EQ(cache->storedBytes, 0u);
  }
  EXPECT_NE(log().find("Block cache: dropped the header"), std::string::npos);
  // The file is still held after all those dropped headers, and its sound header is accepted.
  sendHeader(user1000, which, *sound);
  EXPECT_TRUE(headerFound(user1000, which));
  EXPECT_EQ(cache->storedBytes, 8192u);

  // A create that names a stored cache's file would cut it to another size: refused.
  EXPECT_EQ(obtain(user1000, which, true, 4096), -1);
  int stored = obtain(user1000, which, false, 0);
  struct stat status;
  ASSERT_EQ(fstat(stored, &status), 0);
  // The refused create must also have left the stored file at its full length.
  EXPECT_EQ(status.st_size, 8192);
  close(stored);

  // A removal whose security type fills its field: read as its first 63 bytes.
  const Sender longType{7200, 1002, std::string(63, 'A')};
  sources.gone.insert(longType.pid);
  save(longType, which);
  CacheIdentifier unterminated = which;
  unterminated.uid = 1002;
  // Fills the field to its last byte, leaving no terminator. The daemon must stop at 63 characters
  // for the name to match the type saved above.
  std::memset(unterminated.securityType, 'A', sizeof unterminated.securityType);
  std::memset(unterminated.text, 'B', sizeof unterminated.text);
  send(QSMSG_SBC_REMOVE_CACHE_R, root, &unterminated, sizeof unterminated);
  EXPECT_FALSE(headerFound(longType, which));
  EXPECT_TRUE(headerFound(user1000, which));

  // Sizes no store can hold.
  for (std::uint64_t size : {std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    // Neither value fits a signed 64-bit file size: 1 shifted by 63 is already one more than its
    // largest.
    EXPECT_EQ(obtain(user1000, record(6), true, size), -1) << size;
  }
  // Only the second number handed out in this test: nothing refused since the first one has used
  // any up.
  EXPECT_EQ(newVersion(), 1u);
  EXPECT_EQ(countEntries(cacheDirectory), 0);
}

// A newer version replaces a header: the older file goes, or, while a running process
// holds it, waits retired until that process has gone.
TEST_F(BlockCacheTest, AReplacedVersionsFileGoesWhenNoOtherProcessHoldsIt) {
  CacheIdentifier first = record(5, 0);
  CacheIdentifier second = record(5, 1);
  CacheIdentifier third = record(5, 2);
  save(user1000, first);
  close(obtain(user1001, first, false, 0));  // another user's key: not this file
  const Sender loader{7300, 1000, "na"};
  // Same uid and type as the saver but another process, so this load succeeds and gives the first
  // version's file a second holder.
  close(obtain(loader, first, false, 0));
  save(user1000, second);
  EXPECT_EQ(cache->files.retiredEntries().size(), 1u);
  // A retired file still takes up room, so its bytes stay in the total next to the new version's.
  EXPECT_EQ(cache->storedBytes, 2 * 8192u);
  // Now no process that held either file is running. The second version's file can therefore go as
  // soon as the third replaces it.
  sources.gone = {loader.pid, user1000.pid};
  save(user1000, third);
  EXPECT_EQ(cache->files.openEntries().size(), 1u);  // the second went at once
  EXPECT_EQ(cache->storedBytes, 2 * 8192u);
  // The first version's file is still waiting: saving a newer version does not release retired
  // files, the call below does.
  ASSERT_EQ(cache->files.retiredEntries().size(), 1u);
  EXPECT_EQ(cache->files.releaseRetiredFiles(), 8192u);
  EXPECT_TRUE(cache->files.retiredEntries().empty());
  // Releasing the first version's file left the header of the third.
  EXPECT_TRUE(headerFound(user1000, third));
}

}  // namespace
