// The /proc request messages between translators: every class's bytes as the fields are
// encoded, the two passes agreeing, a second serialise giving the same buffer, and a read
// back that never passes the end of what arrived.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/syscalls-Slinux/ProcRequestMessages.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Expected encodings, built field by field in the machine's order.
struct Encoding {
  // The adders below return the Encoding itself, so calls chain; reading this field at the end of
  // a chain copies the bytes out before the temporary Encoding is destroyed.
  Bytes bytes;
  // The text is followed by one zero byte, so "/proc/42/status", 15 characters, takes 16 bytes.
  Encoding& string(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return *this;
  }
  Encoding& u8(std::uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  // Copying through memory keeps the host's own byte order, so the expected bytes hold on hosts of
  // either order.
  Encoding& u32(std::uint32_t value) {
    unsigned char word[4];
    std::memcpy(word, &value, 4);
    bytes.insert(bytes.end(), word, word + 4);
    return *this;
  }
  // The high half goes first whatever the host's order, each half then in host order:
  // 0x0123456789abcdef becomes the word 0x01234567, then 0x89abcdef. On a little-endian host this
  // differs from copying the eight bytes at once.
  Encoding& u64(std::uint64_t value) { return u32(static_cast<std::uint32_t>(value >> 32)).u32(static_cast<std::uint32_t>(value)); }
  // No zero byte is added here. The length comes from the string object, so zero bytes inside the
  // data are kept.
  Encoding& raw(const std::string& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
};

// One message class under test. The functions make, blank and sameFields of a row must all name
// the same class, because sameFields casts the base pointer down without a check.
struct Row {
  const char* name;
  std::function<std::unique_ptr<ProcRequestMessage>()> make;  // filled in
  // Called anew for each read, so no field set by an earlier read can make a later one look right.
  std::function<std::unique_ptr<ProcRequestMessage>()> blank;
  Bytes expected;
  std::function<bool(ProcRequestMessage*)> sameFields;  // the read-back message against the filled one
};

// Each instantiation is a plain function that fits Row::blank, so the table can name it without a
// lambda.
template <typename T>
std::unique_ptr<ProcRequestMessage> blank() {
  return std::make_unique<T>();
}

std::vector<Row> rows() {
  // All eight bytes differ, so swapped halves, a lost half or reversed bytes change the encoding.
  const std::uint64_t big = 0x0123456789abcdefULL;
  std::vector<Row> table;
  table.push_back({"path", [] {
                     auto m = std::make_unique<ProcPathRequest>();
                     m->path = "/proc/42/status";
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcPathRequest>, Encoding().string("/proc/42/status").bytes,
                   [](ProcRequestMessage* m) { return std::string(m->path) == "/proc/42/status"; }});
  // The negative value is written as its 32-bit two's complement, 0xfffff000 for -4096, and has to
  // come back negative.
  table.push_back({"path and int", [] {
                     auto m = std::make_unique<ProcPathIntRequest>();
                     m->path = "/proc/42/cwd/x";
                     m->value = -4096;
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcPathIntRequest>, Encoding().string("/proc/42/cwd/x").u32(static_cast<std::uint32_t>(-4096)).bytes,
                   [](ProcRequestMessage* m) { return static_cast<ProcPathIntRequest*>(m)->value == -4096; }});
  // Both the top and the bottom bit are set, so a reader that loses either end of the word fails
  // the comparison.
  table.push_back({"path and u32", [] {
                     auto m = std::make_unique<ProcPathU32Request>();
                     m->path = "/proc/42/fd";
                     m->size = 0x80000001u;
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcPathU32Request>, Encoding().string("/proc/42/fd").u32(0x80000001u).bytes,
                   [](ProcRequestMessage* m) { return static_cast<ProcPathU32Request*>(m)->size == 0x80000001u; }});
  table.push_back({"path and u64", [big] {
                     auto m = std::make_unique<ProcPathU64Request>();
                     m->path = "/proc/42/exe";
                     m->size = big;
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcPathU64Request>, Encoding().string("/proc/42/exe").u64(big).bytes,
                   [big](ProcRequestMessage* m) { return static_cast<ProcPathU64Request*>(m)->size == big; }});
  // Mode and flags have different values, so writing or reading them in the wrong order is caught.
  table.push_back({"access", [] {
                     auto m = std::make_unique<ProcAccessRequest>();
                     m->path = "/proc/42";
                     m->mode = 4;
                     m->flags = 0x200;
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcAccessRequest>, Encoding().string("/proc/42").u32(4).u32(0x200).bytes,
                   [](ProcRequestMessage* m) {
                     auto* r = static_cast<ProcAccessRequest*>(m);
                     return r->mode == 4 && r->flags == 0x200;
                   }});
  // The count takes eight bytes although 16384 would fit in four: a zero word, then 16384, then
  // the two words of the offset. With the 17 bytes of the path the message is 33 bytes long.
  table.push_back({"pread", [big] {
                     auto m = std::make_unique<ProcPreadRequest>();
                     m->path = "/proc/42/environ";
                     m->count = 16384;
                     m->offset = big;
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcPreadRequest>, Encoding().string("/proc/42/environ").u64(16384).u64(big).bytes,
                   [big](ProcRequestMessage* m) {
                     auto* r = static_cast<ProcPreadRequest*>(m);
                     return r->count == 16384 && r->offset == big;
                   }});
  // The data keep their zero bytes and need none after them.
  table.push_back({"pwrite", [] {
                     auto m = std::make_unique<ProcPwriteRequest>();
                     m->path = "/proc/42/sched";
                     // The count has to equal the number of data bytes, since the data carry no
                     // terminator to show where they end.
                     m->count = 5;
                     m->position = 7;
                     // The literal is the five bytes '0', 0, 'x', 0, 'y' plus its own terminator.
                     // It has static storage, so the pointer stays valid for as long as the
                     // message is used.
                     m->data = "0\0x\0y";
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcPwriteRequest>,
                   Encoding().string("/proc/42/sched").u64(5).u64(7).raw(std::string("0\0x\0y", 5)).bytes,
                   [](ProcRequestMessage* m) {
                     auto* r = static_cast<ProcPwriteRequest*>(m);
                     // A string comparison would stop at the zero after the first character;
                     // memcmp checks all five bytes.
                     return r->count == 5 && r->position == 7 &&
                            std::memcmp(r->data, "0\0x\0y", 5) == 0;
                   }});
  // The flag is a single byte with no padding after it, so the times follow directly: 15 bytes of
  // path, 1 of flag and 16 of times make 32.
  table.push_back({"utime", [big] {
                     auto m = std::make_unique<ProcUtimeRequest>();
                     m->path = "/proc/42/cwd/f";
                     m->timesAbsent = 0;
                     m->access = 1;
                     m->modification = big;
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcUtimeRequest>, Encoding().string("/proc/42/cwd/f").u8(0).u64(1).u64(big).bytes,
                   [big](ProcRequestMessage* m) {
                     auto* r = static_cast<ProcUtimeRequest*>(m);
                     return r->timesAbsent == 0 && r->access == 1 && r->modification == big;
                   }});
  // The four time words are written even though the flag says that the times are absent, so the
  // length depends on the path alone: 16 + 1 + 32 = 49 bytes here. The order is times[0][0],
  // times[0][1], times[1][0], times[1][1].
  table.push_back({"utimes", [] {
                     auto m = std::make_unique<ProcUtimesRequest>();
                     m->path = "/proc/42/root/f";
                     m->timesAbsent = 1;
                     m->times[0][0] = 10;
                     m->times[0][1] = 11;
                     m->times[1][0] = 12;
                     m->times[1][1] = 999999;
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcUtimesRequest>,
                   Encoding().string("/proc/42/root/f").u8(1).u64(10).u64(11).u64(12).u64(999999).bytes,
                   [](ProcRequestMessage* m) {
                     auto* r = static_cast<ProcUtimesRequest*>(m);
                     return r->timesAbsent == 1 && r->times[1][1] == 999999 && r->times[0][1] == 11;
                   }});
  // Laid out as utimes with a 32-bit flags word after the times: 14 + 1 + 32 + 4 = 51 bytes.
  // Checking flags on the way back also shows that the reader consumed exactly four time words
  // before it.
  table.push_back({"utimensat", [] {
                     auto m = std::make_unique<ProcUtimensatRequest>();
                     m->path = "/proc/42/fd/3";
                     m->timesAbsent = 0;
                     m->times[0][0] = 1;
                     m->times[0][1] = 0x3ffffffe;
                     m->times[1][0] = 2;
                     m->times[1][1] = 0x3fffffff;
                     m->flags = 0x100;
                     return std::unique_ptr<ProcRequestMessage>(std::move(m));
                   },
                   blank<ProcUtimensatRequest>,
                   Encoding().string("/proc/42/fd/3").u8(0).u64(1).u64(0x3ffffffe).u64(2).u64(0x3fffffff).u32(0x100).bytes,
                   [](ProcRequestMessage* m) {
                     auto* r = static_cast<ProcUtimensatRequest*>(m);
                     return r->flags == 0x100 && r->times[1][1] == 0x3fffffff;
                   }});
  return table;
}

TEST(ProcRequestMessages, EachClassIsWrittenFieldByFieldAndReadBack) {
  for (const Row& row : rows()) {
    std::unique_ptr<ProcRequestMessage> message = row.make();
    unsigned char* first = message->serialise();
    // A wrong size stops the test here, before that size is used to copy bytes out of the buffer.
    ASSERT_EQ(message->getSize(), static_cast<std::int32_t>(row.expected.size())) << row.name;
    EXPECT_EQ(Bytes(first, first + message->getSize()), row.expected) << row.name;
    // Built once.
    EXPECT_EQ(message->serialise(), first) << row.name;
    // A second pass that appended to the first would show here, as 32 instead of 16 for the path
    // row.
    EXPECT_EQ(message->getSize(), static_cast<std::int32_t>(row.expected.size())) << row.name;

    std::unique_ptr<ProcRequestMessage> read = row.blank();
    // The reader gets the independently built bytes, not the writer's output, so a mistake made
    // alike by writer and reader cannot cancel out.
    ASSERT_TRUE(read->deserialise(row.expected.data(), row.expected.size())) << row.name;
    EXPECT_EQ(std::string(read->path), std::string(message->path)) << row.name;
    EXPECT_TRUE(row.sameFields(read.get())) << row.name;
    // Every payload cut short is refused, the path's zero byte and the last field's bytes
    // included.
    for (std::size_t length = 0; length < row.expected.size(); ++length) {
      // The prefix is copied into a vector of its own, so reading past it leaves the allocation
      // instead of finding the rest of the message. At length 0 the data pointer may be null, and
      // that too has to be refused. For the path row, length 15 is the whole text without its zero
      // byte.
      Bytes cut(row.expected.begin(), row.expected.begin() + static_cast<std::ptrdiff_t>(length));
      std::unique_ptr<ProcRequestMessage> shortOne = row.blank();
      EXPECT_FALSE(shortOne->deserialise(cut.data(), cut.size())) << row.name << " cut to " << length;
    }
  }
}

// A pwrite whose count claims more than the payload carries is refused.
TEST(ProcRequestMessages, APwriteCountBeyondItsDataIsRefused) {
  // The path and the two 64-bit fields take 31 bytes and leave 3 for the data. The count is chosen
  // large: added to 31 in 32 bits it wraps to 30, which would seem to lie inside the 34-byte
  // payload, so the check has to compare without wrapping.
  const Bytes payload = Encoding().string("/proc/42/sched").u64(0xffffffffull).u64(0).raw("abc").bytes;
  ProcPwriteRequest request;
  EXPECT_FALSE(request.deserialise(payload.data(), payload.size()));
}

TEST(ProcRequestMessages, ReplyKinds) {
  // Pairs of a request kind and the reply number expected for it. The value 99, cast to the
  // enumeration, stands for an unknown kind and has to give 0.
  const struct {
    ProcRequestKind kind;
    std::uint32_t reply;
  } rows[] = {{PROC_REQ_OPEN, 28},      {PROC_REQ_ACCESS, 36},        {PROC_REQ_UTIME, 38},
              {PROC_REQ_UTIMENSAT, 40}, {PROC_REQ_CHDIR, 37},         {PROC_REQ_STATFS, 41},
              {PROC_REQ_SYMLINK, 50},   {PROC_REQ_NOP, 51},           {PROC_REQ_REWRITE_PATH, 53},
              {PROC_REQ_PROCESS_NAME, 56}, {static_cast<ProcRequestKind>(99), 0}};
  for (const auto& row : rows) EXPECT_EQ(procReplyKind(row.kind), row.reply) << row.kind;
  // Pins the block's size, so a field added, removed or padded differently is noticed here.
  EXPECT_EQ(sizeof(ProcPassthroughBlock), 328u);
}

}  // namespace
