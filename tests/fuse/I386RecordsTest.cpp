// The i386 records, each described once: every record converts both ways through the one
// routine, and the bytes it writes lie where the i386 C library puts the fields.
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/signalfd.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/timex.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/syscalls-Slinux-Sx86/records/I386AioLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386DirectoryLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386SignalLayouts.h"
#include "fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"

namespace {

bool isInteger(std::size_t bytes) { return bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8; }

// Every described byte of an i386 image set to a value of its own, the rest zero: back
// from the host record, the image is the same, byte for byte.
TEST(I386Records, EveryRecordConvertsBothWaysToTheSameBytes) {
  for (const I386Record* record : i386record::ALL) {
    SCOPED_TRACE(record->name);
    ASSERT_LE(record->extent, record->bytes);
    ASSERT_LE(record->extent, I386_RECORD_LARGEST_EXTENT);
    std::vector<std::uint8_t> image(record->extent, 0);
    for (std::uint32_t i = 0; i < record->count; ++i) {
      const I386Field& field = record->fields[i];
      SCOPED_TRACE(field.name);
      ASSERT_LE(field.subject + field.subjectBytes, record->extent);
      ASSERT_LE(field.host + field.hostBytes, record->hostBytes);
      if (field.kind == I386FieldKind::SIGNED || field.kind == I386FieldKind::UNSIGNED) {
        ASSERT_TRUE(isInteger(field.hostBytes));
        ASSERT_GE(field.hostBytes, field.subjectBytes) << "the host field holds the i386 one";
      }
      for (std::uint32_t byte = 0; byte < field.subjectBytes; ++byte) {
        ASSERT_EQ(image[field.subject + byte], 0) << "fields overlap";
        image[field.subject + byte] = static_cast<std::uint8_t>(0x81 + field.subject + byte);
      }
    }
    // Two i386 fields may hold one host field (stat64's inode number, whole and cut to 32
    // bits): the narrower one then holds the low bytes of the wider.
    for (std::uint32_t i = 0; i < record->count; ++i) {
      for (std::uint32_t j = 0; j < record->count; ++j) {
        const I386Field& narrow = record->fields[i];
        const I386Field& wide = record->fields[j];
        if (narrow.host == wide.host && narrow.subjectBytes < wide.subjectBytes)
          std::memcpy(&image[narrow.subject], &image[wide.subject], narrow.subjectBytes);
      }
    }
    std::vector<unsigned char> host(record->hostBytes, 0xEE);
    i386RecordToHost(*record, image.data(), host.data());
    std::vector<std::uint8_t> back(record->extent, 0xEE);
    hostRecordToI386(*record, host.data(), back.data());
    EXPECT_EQ(back, image);
  }
}

// Host records with known values, and the i386 bytes each must give: the offsets and
// widths of the i386 C library's layout, little-endian, low bytes kept.
struct Expected {
  std::uint32_t offset;
  std::vector<std::uint8_t> bytes;
};

template <typename Host>
std::vector<std::uint8_t> toI386(const I386Record& record, const std::function<void(Host*)>& fill) {
  Host host;
  std::memset(&host, 0, sizeof host);
  fill(&host);
  std::vector<std::uint8_t> image(record.extent, 0xEE);
  hostRecordToI386(record, &host, image.data());
  return image;
}

void expectBytes(const std::vector<std::uint8_t>& image, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    ASSERT_LE(e.offset + e.bytes.size(), image.size());
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + e.offset, image.begin() + e.offset + e.bytes.size()), e.bytes)
        << "at " << e.offset;
  }
}

TEST(I386Records, HostValuesLandWhereTheI386LayoutPutsThem) {
  // stat64: the inode number twice, its low half at 12 and whole at 88; the size at 44.
  expectBytes(toI386<struct stat>(i386record::STAT64,
                                  [](struct stat* s) {
                                    s->st_ino = 0x1122334455667788ull;
                                    s->st_size = -2;
                                    s->st_mtim.tv_nsec = 999999999;
                                  }),
              {{12, {0x88, 0x77, 0x66, 0x55}},
               {88, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
               {44, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
               {76, {0xFF, 0xC9, 0x9A, 0x3B}},
               {8, {0, 0, 0, 0}}});
  // flock64: the 64-bit start right after the two shorts, unaligned.
  expectBytes(toI386<struct flock>(i386record::FLOCK64,
                                   [](struct flock* l) {
                                     l->l_type = F_WRLCK;
                                     l->l_start = 0x0102030405060708ll;
                                     l->l_pid = 77;
                                   }),
              {{0, {F_WRLCK, 0}}, {4, {8, 7, 6, 5, 4, 3, 2, 1}}, {20, {77, 0, 0, 0}}});
  // epoll_event: packed, the data copied as it is right after the events.
  expectBytes(toI386<struct epoll_event>(i386record::EPOLL_EVENT,
                                         [](struct epoll_event* e) {
                                           e->events = EPOLLIN | EPOLLET;
                                           e->data.u64 = 0x0102030405060708ull;
                                         }),
              {{0, {0x01, 0x00, 0x00, 0x80}}, {4, {1, 2, 3, 4, 5, 6, 7, 8}}});
  // rusage: the last of the fourteen counters at 68.
  expectBytes(toI386<struct rusage>(i386record::RUSAGE,
                                    [](struct rusage* r) {
                                      r->ru_stime.tv_usec = 5;
                                      r->ru_nivcsw = 0x12345;
                                    }),
              {{12, {5, 0, 0, 0}}, {68, {0x45, 0x23, 0x01, 0x00}}});
  // The old kernel stat: 16-bit numbers, the size on the next word at 16, seconds only.
  expectBytes(toI386<struct stat>(i386record::OLD_STAT,
                                  [](struct stat* s) {
                                    s->st_nlink = 0x0102;
                                    s->st_size = 0x7FFFFFFF;
                                    s->st_ctim.tv_sec = 0x11223344;
                                  }),
              {{6, {0x02, 0x01}}, {16, {0xFF, 0xFF, 0xFF, 0x7F}}, {28, {0x44, 0x33, 0x22, 0x11}}});
  // termios: the host's control characters in the i386 kernel's order (the host's VMIN,
  // at index 5, goes to i386 index 6; VEOF stays at index 4).
  expectBytes(toI386<hostterminal::Termios>(i386record::TERMIOS,
                                            [](hostterminal::Termios* t) {
                                              t->line = 3;
                                              t->cc[4] = 0x04;
                                              t->cc[5] = 0x01;
                                            }),
              {{16, {3}}, {17 + 4, {0x04}}, {17 + 6, {0x01}}});
  // The kernel's sigaction: the mask's two words low first, at 12 and 16.
  expectBytes(toI386<I386Sigaction>(i386record::KERNEL_SIGACTION,
                                    [](I386Sigaction* a) {
                                      a->handler = 0x08049000;
                                      a->mask = 0x8000000000000001ull;
                                    }),
              {{0, {0x00, 0x90, 0x04, 0x08}}, {12, {1, 0, 0, 0}}, {16, {0, 0, 0, 0x80}}});
  // sysinfo: the process count after the six memory totals, the unit last at 52.
  expectBytes(toI386<struct sysinfo>(i386record::SYSINFO,
                                     [](struct sysinfo* i) {
                                       i->freeswap = 0x11223344;
                                       i->procs = 0x0102;
                                       i->mem_unit = 4096;
                                     }),
              {{36, {0x44, 0x33, 0x22, 0x11}}, {40, {0x02, 0x01}}, {52, {0x00, 0x10, 0, 0}}});
  // ustat: each name up to its NUL, the rest of its room zero; the inode count cut to 32 bits.
  expectBytes(toI386<HostUstat>(i386record::USTAT,
                                [](HostUstat* u) {
                                  u->f_tinode = 0x100000002ull;
                                  std::memcpy(u->f_fname, "ab\0xyz", 6);
                                  std::memcpy(u->f_fpack, "sixsix", 6);
                                }),
              {{4, {2, 0, 0, 0}}, {8, {'a', 'b', 0, 0, 0, 0}}, {14, {'s', 'i', 'x', 's', 'i', 'x'}}});
  // getdents64's head: the 64-bit position at 8, the type right after the length at 18.
  expectBytes(toI386<HostDirectoryRecord>(i386record::DIRENT64,
                                          [](HostDirectoryRecord* d) {
                                            d->position = -2;
                                            d->length = 24;
                                            d->type = 4;
                                          }),
              {{8, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {16, {24, 0, 4}}});
  // iocb: the key before the read-write flags (the host keeps them the other way round),
  // the 64-bit offset at 40, the result descriptor last.
  expectBytes(toI386<hostaio::ControlBlock>(i386record::IOCB,
                                            [](hostaio::ControlBlock* b) {
                                              b->key = 0x11;
                                              b->rwFlags = 0x22;
                                              b->reqprio = -2;
                                              b->offset = 0x0102030405060708ll;
                                              b->resfd = 9;
                                            }),
              {{8, {0x11, 0, 0, 0, 0x22, 0, 0, 0}}, {18, {0xFE, 0xFF}}, {40, {8, 7, 6, 5, 4, 3, 2, 1}},
               {60, {9, 0, 0, 0}}});
  // The completion ring's header: eight words, the length of the header last.
  expectBytes(toI386<hostaio::RingHeader>(i386record::AIO_RING,
                                          [](hostaio::RingHeader* r) {
                                            r->tail = 3;
                                            r->magic = 0xa10a10a1;
                                            r->headerLength = 32;
                                          }),
              {{12, {3, 0, 0, 0}}, {16, {0xa1, 0x10, 0x0a, 0xa1}}, {28, {32, 0, 0, 0}}});
  // A netlink error: the error, then the failed request's header with its 16-bit type.
  expectBytes(toI386<struct nlmsgerr>(i386record::NLMSGERR,
                                      [](struct nlmsgerr* e) {
                                        e->error = -13;
                                        e->msg.nlmsg_type = 0x1234;
                                        e->msg.nlmsg_pid = 0x01020304;
                                      }),
              {{0, {0xF3, 0xFF, 0xFF, 0xFF}}, {8, {0x34, 0x12}}, {16, {4, 3, 2, 1}}});
  // signalfd: the 64-bit times after the twelve words; the tail is not written.
  std::vector<std::uint8_t> signalRecord = toI386<struct signalfd_siginfo>(
      i386record::SIGNALFD_SIGINFO, [](struct signalfd_siginfo* i) {
        i->ssi_status = 7;
        i->ssi_stime = 0x0102030405060708ull;
      });
  EXPECT_EQ(signalRecord.size(), 80u);
  expectBytes(signalRecord, {{40, {7, 0, 0, 0}}, {64, {8, 7, 6, 5, 4, 3, 2, 1}}});
}

TEST(I386Records, SignedFieldsWidenBySignAndUnsignedOnesByZeros) {
  std::uint8_t image[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xCA, 0x9A, 0xBB};
  struct timespec time;
  i386RecordToHost(i386record::TIMESPEC, image, &time);
  EXPECT_EQ(time.tv_sec, -1);
  EXPECT_EQ(time.tv_nsec, static_cast<std::int32_t>(0xBB9ACA00u));
  std::uint8_t stackImage[12] = {0x00, 0x00, 0x00, 0xF0, 0x01, 0, 0, 0, 0x00, 0x00, 0x00, 0x80};
  I386Stack stack;
  i386RecordToHost(i386record::STACK, stackImage, &stack);
  EXPECT_EQ(stack.stackPointer, 0xF0000000u);
  EXPECT_EQ(stack.size, 0x80000000u);
}

// struct timex: only the 80 bytes from modes to stbcnt are read and written; the host
// record's other fields are cleared.
TEST(I386Records, TheTimexTailIsNeitherReadNorWritten) {
  EXPECT_EQ(i386record::TIMEX.bytes, 128u);
  EXPECT_EQ(i386record::TIMEX.extent, 80u);
  std::uint8_t image[80] = {};
  image[56] = 0xFE;  // shift
  image[57] = 0xFF;
  image[58] = 0xFF;
  image[59] = 0xFF;
  struct timex host;
  std::memset(&host, 0x5A, sizeof host);
  i386RecordToHost(i386record::TIMEX, image, &host);
  EXPECT_EQ(host.shift, -2);
  EXPECT_EQ(host.tai, 0);
}

}  // namespace
