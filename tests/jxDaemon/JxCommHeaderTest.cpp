/*
 * Pins down the message header as bytes: the numeric values of services, message types and errors,
 * the layout that initialise produces, and the placement of argument values. Expected values are
 * written as literals instead of being derived from the header's own definitions, so renumbering a
 * constant or moving a field fails here. The argument accessors are also checked at offsets they
 * must refuse.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "jxDaemon/common/JxCommHeader.h"

namespace {

// Peers exchange these numbers, so changing one breaks communication with a peer built with the
// old value.
TEST(JxCommHeader, ConstantsMatchTheWire) {
  EXPECT_EQ(JX_API_VERSION, 4u);
  const std::uint32_t services[] = {SERVICE_SHARED_ARENAS,
                                    SERVICE_PROCESS_MONITOR,
                                    SERVICE_BLOCK_CACHE,
                                    SERVICE_DESCRIPTOR_DEPOSIT,
                                    SERVICE_CPU_LOAD_MONITOR,
                                    SERVICE_PERSISTENT_HINTS,
                                    SERVICE_UNUSED_6,
                                    SERVICE_HELLO,
                                    SERVICE_GOODBYE,
                                    DAEMON_EXEC_DATA,
                                    SERVICE_PEER_DATA,
                                    SERVICE_POKE,
                                    SERVICE_UNSET};
  // Paired with the array above by index, so a new service needs its number at the same position
  // in both.
  const std::uint32_t expected[] = {0, 1, 2, 3, 4, 5, 6, 1000, 1001, 2000, 3000, 3001, 4000};
  for (std::size_t i = 0; i < sizeof services / sizeof services[0]; ++i) EXPECT_EQ(services[i], expected[i]);
  EXPECT_EQ(JX_ERROR_UNKNOWN_REQUEST, -1);
  EXPECT_EQ(JX_ERROR_SERVICE_UNAVAILABLE, -2);
  EXPECT_EQ(JX_ERROR_WRONG_API_VERSION, -3);
}

// Where a request ending in _R has an answer ending in _A, the answer is one higher, such as 17
// and 18. Numbers missing from the sequence, such as 42, have no row here.
TEST(JxCommHeader, MessageTypesMatchTheWire) {
  const struct {
    std::int32_t type;
    std::int32_t value;
  } rows[] = {
      {QSMSG_GOODBYE, 0},
      {QSMSG_HELLO_R, 1},
      {QSMSG_FIND_ARENA_R, 5},
      {QSMSG_FIND_ARENA_A, 6},
      {QSMSG_WATCH_PROCESS_R, 11},
      {QSMSG_WATCH_PROCESS_A, 12},
      {QSMSG_SBC_OBSOLETE_15, 15},
      {QSMSG_SBC_GET_CACHE_FD_R, 17},
      {QSMSG_SBC_GET_CACHE_FD_A, 18},
      {QSMSG_SBC_REMOVE_CACHE_R, 19},
      {QSMSG_SBC_OBSOLETE_21, 21},
      {QSMSG_SBC_OBSOLETE_23, 23},
      {QSMSG_SBC_GET_HEADER_R, 25},
      {QSMSG_SBC_GET_HEADER_A, 26},
      {QSMSG_SBC_UPDATE_HEADER_R, 27},
      {QSMSG_SBC_GET_NEW_VERSION_R, 29},
      {QSMSG_SBC_GET_NEW_VERSION_A, 30},
      {QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R, 31},
      {QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A, 32},
      {QSMSG_SBC_DECLINED, 34},
      {QSMSG_SBC_IGNORE_THIS_CLIENT, 35},
      {QSMSG_SBC_IGNORE_THIS_CLIENT_A, 36},
      {QSMSG_SBC_LIST_HEADERS_R, 37},
      {QSMSG_SBC_LIST_HEADERS_A, 38},
      {QSMSG_DATA_REQ, 39},
      {QSMSG_DATA_A, 40},
      {QSMSG_DEPOSIT_FD_R, 41},
      {QSMSG_RETRIEVE_FD_R, 43},
      {QSMSG_RETRIEVE_FD_A, 44},
      {QSMSG_CAN_RETRIEVE_FD_R, 45},
      {QSMSG_CAN_RETRIEVE_FD_A, 46},
      {QSMSG_CPU_LOAD_LIST_R, 47},
      {QSMSG_CPU_LOAD_LIST_A, 48},
      {QSMSG_CPU_AND_WATCH_R, 49},
      {QSMSG_CPU_AND_WATCH_A, 50},
      {QSMSG_ALERT_HIGH_CPU_LOAD, 51},
      {QSMSG_END_CPU_LOAD_WATCH, 52},
      {QSMSG_DISABLE_AFFINITY_MODE_R, 53},
      {QSMSG_DISABLE_AFFINITY_MODE_A, 54},
      {QSMSG_GET_HINTS_R, 55},
      {QSMSG_GET_HINTS_A, 56},
      {QSMSG_SET_HINTS_R, 57},
      {QSMSG_POKE, 61},
  };
  for (const auto& row : rows) EXPECT_EQ(row.type, row.value);
}

TEST(JxCommHeader, NewHeaderHasUnusedFieldsZeroAndNoDescriptor) {
  JxCommHeader header;
  // Fills the header with a nonzero pattern first, so a field that initialise forgets to set shows
  // up in the comparison instead of passing as zero.
  std::memset(&header, 0xa5, sizeof header);
  header.initialise(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_HEADER_R, 77, ChannelStamp{5, 6}, 9);
  unsigned char expected[88] = {};
  // Integers are stored with the most significant byte first, whatever the host's order. Block
  // cache is service 2 and the header request is type 25, so bytes 4 to 7 read 0, 0, 0, 2 and
  // bytes 8 to 11 read 0, 0, 0, 25. Both stamp halves and the request ID take eight bytes each,
  // and a new message counts as piece 1 of 1.
  const unsigned char prefix[] = {0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 25, 0, 0, 0, 77,  // version..pid
                                  0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0,  0, 0, 0, 6,   // stamp
                                  0, 0, 0, 0, 0, 0, 0, 9,                            // request ID
                                  0, 0, 0, 1, 0, 0, 0, 1};                           // pieces 1/1
  std::memcpy(expected, prefix, sizeof prefix);
  // Four 0xff bytes are -1, meaning no descriptor; zero would not do, since 0 is a valid
  // descriptor number.
  std::memset(expected + 80, 0xff, 4);
  EXPECT_EQ(std::memcmp(&header, expected, sizeof expected), 0);
}

// Writes values of different widths at byte offsets and checks the raw bytes before reading them
// back. A round trip alone would not notice a wrong byte order, because the put and get methods
// could share the same mistake.
TEST(JxCommHeader, ArgumentValuesLieInTheFirstBytesOfTheirWord) {
  JxCommHeader header;
  header.initialise(SERVICE_HELLO, QSMSG_HELLO_R, 1, ChannelStamp{0, 0}, 0);
  header.putU32(56, 0x01020304);
  // A single byte goes to offset 60 itself, and bytes 61 to 63 stay zero.
  header.putU8(60, 0xee);
  header.putU64(64, 0x1112131415161718ull);
  header.putU32(72, 0xa1a2a3a4);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&header);
  const unsigned char expected[] = {1,    2,    3,    4,    0xee, 0,    0,    0,    0x11, 0x12, 0x13, 0x14,
                                    0x15, 0x16, 0x17, 0x18, 0xa1, 0xa2, 0xa3, 0xa4, 0,    0,    0,    0};
  EXPECT_EQ(std::memcmp(bytes + 56, expected, sizeof expected), 0);
  EXPECT_EQ(header.getU32(56), 0x01020304u);
  EXPECT_EQ(header.getU8(60), 0xee);
  EXPECT_EQ(header.getU64(64), 0x1112131415161718ull);
  // The same four bytes read as signed give a negative number, because the top bit of 0xa1 is set.
  EXPECT_EQ(header.getI32(72), static_cast<std::int32_t>(0xa1a2a3a4));
}

// Eight bytes from offset 76 would reach byte 83 and overwrite the descriptor field at 80, and
// offset 52 lies before the first argument at 56. Both calls end the process with exit code 1,
// which gtest observes in a child process.
TEST(JxCommHeaderDeathTest, ArgumentOutsideTheWordsIsAnInternalError) {
  JxCommHeader header;
  header.initialise(SERVICE_HELLO, QSMSG_HELLO_R, 1, ChannelStamp{0, 0}, 0);
  EXPECT_EXIT(header.putU64(76, 1), testing::ExitedWithCode(1), "outside the argument words");
  EXPECT_EXIT(header.getU32(52), testing::ExitedWithCode(1), "outside the argument words");
}

}  // namespace
