#pragma once

// What the device families' request tests share: a device descriptor of a chosen kind,
// a large read-write area beside the fixture's page, little-endian images of i386 records,
// host records as bytes, and one exchange through the recorder.

#include <sys/syscall.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"

using Bytes = std::vector<std::uint8_t>;

// An i386 image: little-endian numbers of the given widths, bytes as they are.
class Image {
 public:
  Image& u8(std::uint8_t value) { return put(value, 1); }
  Image& u16(std::uint16_t value) { return put(value, 2); }
  Image& u32(std::uint32_t value) { return put(value, 4); }
  Image& u64(std::uint64_t value) { return put(value, 8); }
  Image& raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  Image& zeros(std::size_t count) { return raw(Bytes(count, 0)); }
  Image& text(const std::string& name, std::size_t room) {
    Bytes field(room, 0);
    std::memcpy(field.data(), name.data(), name.size());
    return raw(field);
  }
  operator Bytes() const { return bytes; }
  Bytes bytes;

 private:
  Image& put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
};

template <typename T>
Bytes bytesOf(const T& record) {
  const auto* at = reinterpret_cast<const std::uint8_t*>(&record);
  return Bytes(at, at + sizeof record);
}

// One request through the recorder: the subject's bytes placed at the argument (the rest
// of the area filled 0xEE), the host call's request and buffer captured, the host's answer
// copied into its buffer.
struct Exchange {
  std::uint32_t hostRequest = 0;
  long hostArgument = 0;
  Bytes hostIn;  // the host buffer as the host call saw it
  std::size_t calls = 0;
  Outcome outcome;
};

// One request of a table: the i386 bytes in, the host request and buffer expected, the
// host's answer and the i386 bytes out (compared byte for byte, the byte after them
// untouched). Each request is also made with the host failing: nothing is written back.
struct RecordCase {
  const char* name;
  std::uint32_t request;
  Bytes in;
  std::uint32_t host;
  Bytes hostIn;
  Bytes answer;
  Bytes out;
};

class DeviceIoctlFixture : public SubjectCallFixture {
 public:
  static constexpr int DEVICE = 9;
  static constexpr std::uint32_t AREA = 0x40000;  // 0x4000 bytes, nothing mapped after them
  static constexpr std::uint32_t AREA_END = AREA + 0x4000;
  static constexpr std::uint32_t RECORD = AREA + 0x100;

 protected:

  void SetUp() override {
    SubjectCallFixture::SetUp();
    bench.mapSubject(AREA, AREA_END - AREA, true, true);
    hold(DEVICE, kind());
  }
  void TearDown() override {
    forget(DEVICE);
    SubjectCallFixture::TearDown();
  }
  virtual std::int32_t kind() const { return FDT_NATIVE; }

  // The request with its argument (RECORD unless given) holding in, the rest of the area
  // 0xEE; the host answers with answer copied into its buffer, or
  // with failure as its errno.
  Exchange exchange(std::uint32_t request, const Bytes& in, std::size_t hostBytes, const Bytes& answer = {},
                    int failure = 0, std::uint32_t argument = RECORD) {
    Bench::fill(AREA, AREA_END - AREA, 0xEE);
    if (!in.empty()) Bench::storeBytes(argument, in);
    Exchange result;
    HostCallRecorder recorder(
        [&](const HostCall& call, int* flag) -> long {
          if (failure != 0) {
            *flag = 1;
            return failure;
          }
          if (!answer.empty() && call.arguments[2] != 0)
            std::memcpy(reinterpret_cast<void*>(call.arguments[2]), answer.data(), answer.size());
          return 0;
        },
        2, hostBytes);
    result.outcome = ioctl(DEVICE, request, argument);
    const std::vector<HostCall> calls = recorder.calls();
    result.calls = calls.size();
    if (!calls.empty()) {
      EXPECT_EQ(calls.back().number, SYS_ioctl);
      EXPECT_EQ(calls.back().arguments[0], DEVICE);
      result.hostRequest = static_cast<std::uint32_t>(calls.back().arguments[1]);
      result.hostArgument = calls.back().arguments[2];
      result.hostIn = calls.back().buffer;
    }
    return result;
  }

  // The request is logged under the family's name and refused (EINVAL unless given), with
  // no host call.
  void expectUnserved(std::uint32_t request, const std::string& family, std::uint32_t argument = RECORD,
                      int refusal = EINVAL) {
    HostCallRecorder recorder;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ioctl(DEVICE, request, argument).failedWith(refusal));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(family + ":Unimplemented IOCTL " + std::to_string(static_cast<int>(request))),
              std::string::npos)
        << log;
    EXPECT_EQ(recorder.count(), 0u);
  }

  void runCases(const std::vector<RecordCase>& cases) {
    for (const RecordCase& c : cases) {
      SCOPED_TRACE(c.name);
      const Exchange done = exchange(c.request, c.in, c.hostIn.size(), c.answer);
      EXPECT_FALSE(done.outcome.error) << done.outcome.value;
      EXPECT_EQ(done.hostRequest, c.host);
      EXPECT_EQ(done.hostIn, c.hostIn);
      Bytes out = c.out;
      out.push_back(0xEE);
      EXPECT_EQ(Bench::loadBytes(RECORD, static_cast<std::uint32_t>(out.size())), out);
      // A host failure: its errno, and the subject's bytes as they were.
      const Exchange failed = exchange(c.request, c.in, c.hostIn.size(), c.answer, EIO);
      EXPECT_TRUE(failed.outcome.failedWith(EIO));
      Bytes untouched = c.in;
      untouched.resize(out.size(), 0xEE);
      EXPECT_EQ(Bench::loadBytes(RECORD, static_cast<std::uint32_t>(untouched.size())), untouched);
    }
  }

  // A subject record at address that ends the area: the last byte before the hole.
  static std::uint32_t endingAt(std::uint32_t bytes) { return AREA_END - bytes; }
};
