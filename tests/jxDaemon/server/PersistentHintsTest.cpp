/*
 * Tests the service that keeps pairs of hint type and value per program, where a program is known
 * by its inode number. The helpers set() and get() build request messages and hand them straight
 * to handleWork, without queue or thread; answers arrive at a client socket and are decoded back
 * into pairs. A set that succeeds is silent, so tests read the stored state with a get. The last
 * test also calls setHints directly to fill the store quickly.
 */
#include "DaemonTestSupport.h"
#include "jxDaemon/server/services/PersistentHints.h"

using namespace daemontest;

// Must stand outside the unnamed namespace: comparing two vectors looks for this operator in the
// namespace of HintPair and would not find it in there.
static bool operator==(const PersistentHints::HintPair& a, const PersistentHints::HintPair& b) {
  return a.type == b.type && a.value == b.value;
}

namespace {

using Pairs = std::vector<PersistentHints::HintPair>;

class PersistentHintsTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    client = std::make_unique<ClientSocket>(clientSocketPath(8001));
  }
  void TearDown() override {
    client.reset();
    DaemonFixture::TearDown();
  }

  // count is what the header claims and payloadPairs what is really sent, so a test can make them
  // disagree. payloadPairs must not exceed the size of pairs, as that many are copied from it.
  void handle(std::int32_t type, std::uint64_t inode, std::int32_t count, const Pairs& pairs,
              std::size_t payloadPairs) {
    JxCommHeader header = request(SERVICE_PERSISTENT_HINTS, type, ChannelStamp{12, 34}, 99);
    header.putU64(JX_ARGUMENT_WORD0, inode);
    header.putU32(JX_ARGUMENT_WORD1, static_cast<std::uint32_t>(count));
    DaemonService::WorkQueueNode node;
    node.message =
        messageFrom(header, client->address, 8001, pairs.data(), payloadPairs * sizeof(PersistentHints::HintPair));
    hints.handleWork(&node);
    // The queue is bypassed, so the test itself releases the message after handling.
    releaseMessage(&node.message);
  }
  void set(std::uint64_t inode, const Pairs& pairs) {
    handle(QSMSG_SET_HINTS_R, inode, static_cast<std::int32_t>(pairs.size()), pairs, pairs.size());
  }
  // The answer to a get: its header, and its pairs.
  Pairs get(std::uint64_t inode, JxCommHeader* answer = nullptr) {
    handle(QSMSG_GET_HINTS_R, inode, 0, {}, 0);
    // Reads exactly one datagram. An unexpected reply to an earlier request would be read here
    // first and fail the type check below.
    std::vector<unsigned char> datagram = client->receive();
    JxCommHeader header = headerOf(datagram);
    if (answer != nullptr) *answer = header;
    EXPECT_EQ(header.type, QSMSG_GET_HINTS_A);
    std::uint32_t count = header.getU32(JX_ARGUMENT_WORD1);
    EXPECT_EQ(datagram.size(), JX_HEADER_SIZE + count * sizeof(PersistentHints::HintPair));
    Pairs pairs(count);
    // A pair is two 32-bit numbers, 8 bytes. The size is checked before copying, so that a short
    // answer fails the test instead of reading past the datagram.
    if (count != 0 && datagram.size() >= JX_HEADER_SIZE + count * 8) {
      std::memcpy(pairs.data(), datagram.data() + JX_HEADER_SIZE, count * 8);
    }
    return pairs;
  }

  PersistentHints hints;
  std::unique_ptr<ClientSocket> client;
};

TEST_F(PersistentHintsTest, HintsRoundTripInTypeOrderPerProgram) {
  set(77, {{2, 1}, {1, 4}});
  JxCommHeader answer;
  EXPECT_EQ(get(77, &answer), (Pairs{{1, 4}, {2, 1}}));
  EXPECT_EQ(answer.service, static_cast<std::uint32_t>(SERVICE_PERSISTENT_HINTS));
  EXPECT_EQ(answer.stampSeconds, 12);
  EXPECT_EQ(answer.stampNanoseconds, 34);
  EXPECT_EQ(answer.requestID, 99u);
  EXPECT_EQ(answer.senderPid, getpid());
  EXPECT_EQ(answer.apiVersion, JX_API_VERSION);
  set(77, {{2, 0}});
  // A set merges into what is kept: type 2 gets its new value and type 1 stays. A value of 0 is
  // stored like any other and does not remove the hint.
  EXPECT_EQ(get(77), (Pairs{{1, 4}, {2, 0}}));
  EXPECT_EQ(get(78), Pairs{});
  set(78, {{3, 0xffffffffu}});
  EXPECT_EQ(get(78), (Pairs{{3, 0xffffffffu}}));
  EXPECT_EQ(get(77), (Pairs{{1, 4}, {2, 0}}));
}

TEST_F(PersistentHintsTest, CountsThatCannotBeTakenChangeNothing) {
  set(77, {{1, 4}});
  struct Row {
    std::int32_t count;
    std::size_t payloadPairs;
  } rows[] = {{0, 1}, {-1, 1}, {-5, 0}, {3, 2}, {1, 0}, {0x7fffffff, 2}};
  // The rows cover zero and negative counts, counts larger than the payload (3 for 2 pairs, 1 for
  // none) and 0x7fffffff, whose size in bytes does not fit in 32 bits. The pairs sent would change
  // type 1 to 9 if a row were accepted.
  for (const Row& row : rows) {
    handle(QSMSG_SET_HINTS_R, 77, row.count, {{1, 9}, {5, 5}}, row.payloadPairs);
    EXPECT_EQ(get(77), (Pairs{{1, 4}})) << row.count;
  }
  EXPECT_NE(log().find("setHints - refused 3 hints"), std::string::npos);
}

TEST_F(PersistentHintsTest, OtherTypesGetNoReply) {
  // An answer type arriving as a request must be ignored too, not only a number such as 59.
  handle(QSMSG_GET_HINTS_A, 77, 0, {}, 0);
  handle(59, 77, 0, {}, 0);
  EXPECT_TRUE(client->receive(300).empty());
}

// What any user may store is bounded: hint types per program and programs kept. A
// request beyond either changes nothing and gets the error reply -2.
TEST_F(PersistentHintsTest, TypesPerProgramAndProgramsAreCapped) {
  const std::size_t types = PersistentHints::MAX_HINT_TYPES_PER_PROGRAM;
  Pairs full;
  // Fills the program to its cap with types from 0 upwards, each with the value type + 100.
  for (std::uint32_t type = 0; type < types; ++type) full.push_back({type, type + 100});
  set(77, full);
  EXPECT_EQ(get(77), full);
  // Overwriting kept types is always allowed, even with many pairs of one type.
  Pairs again(20000, PersistentHints::HintPair{3, 9});
  set(77, again);
  full[3].value = 9;
  // The cap counts distinct types and not pairs, so 20000 pairs of type 3 pass and change one
  // value.
  EXPECT_EQ(get(77), full);
  EXPECT_TRUE(client->receive(100).empty());
  // One type more is refused, and so is a new program with too many types at once.
  Pairs extra = {{1, 1}, {static_cast<std::uint32_t>(types), 5}};
  set(77, extra);
  JxCommHeader refusal = headerOf(client->receive());
  EXPECT_EQ(refusal.type, JX_ERROR_SERVICE_UNAVAILABLE);
  EXPECT_EQ(refusal.service, static_cast<std::uint32_t>(SERVICE_PERSISTENT_HINTS));
  // The refused request also held type 1, which is already kept. Its value must still be 101: a
  // request is taken whole or not at all.
  EXPECT_EQ(get(77), full);
  Pairs tooMany = full;
  tooMany.push_back({1000, 1});
  set(78, tooMany);
  EXPECT_EQ(headerOf(client->receive()).type, JX_ERROR_SERVICE_UNAVAILABLE);
  EXPECT_EQ(get(78), Pairs{});
  EXPECT_NE(log().find("setHints - refused the hints of 8001 for program 77"), std::string::npos);

  // Programs: up to the cap, then only programs already kept.
  for (std::uint64_t inode = 1000; hints.programCount() < PersistentHints::MAX_PROGRAMS; ++inode) {
    // Program 77 is already kept, so the loop adds one program fewer than the cap.
    ASSERT_TRUE(hints.setHints(inode, &full[0], 1));
  }
  const PersistentHints::HintPair pair{2, 2};
  // Number 5 is new and is refused, while 77 and 1000 are kept already and can still be changed,
  // even with a further type for 1000.
  EXPECT_FALSE(hints.setHints(5, &pair, 1));
  EXPECT_EQ(hints.programCount(), PersistentHints::MAX_PROGRAMS);
  EXPECT_TRUE(hints.setHints(77, &pair, 1));
  EXPECT_TRUE(hints.setHints(1000, &pair, 1));
  EXPECT_LE(hints.hintCount(), PersistentHints::MAX_PROGRAMS * types);
  set(6, {{1, 1}});
  // The same refusal by way of a message: the false result of setHints becomes an error reply to
  // the client.
  EXPECT_EQ(headerOf(client->receive()).type, JX_ERROR_SERVICE_UNAVAILABLE);
  EXPECT_EQ(get(6), Pairs{});
}

}  // namespace
