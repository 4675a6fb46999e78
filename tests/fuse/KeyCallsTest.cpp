/*
 * Checks the keyctl, add_key and request_key handlers from the subject's side, and the host calls
 * they make on its behalf. A test places strings in subject memory, issues the call through the
 * bench and compares the outcome, the memory written and the recorded host calls. A
 * HostCallRecorder stands between handler and host: it logs the calls and answers them from a
 * small in-memory set of keys or with a fixed number. It has to exist before the call under test
 * is made, and its log grows over a test, so some checks compare against an earlier count.
 */
#include <linux/keyctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/syscalls-Slinux/KeyCalls.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using namespace i386call;

// A few keys and keyrings, answering the host calls the handlers make as the kernel would.
// Pointers in the calls are host addresses (subject memory lies in view 0).
class KeyringModel {
 public:
  // The type decides which field counts: a "keyring" is read through its links, other types
  // through their payload.
  struct Key {
    std::string type;
    std::string description;
    std::vector<std::uint8_t> payload;
    std::vector<std::int32_t> links;
  };

  // Adding a serial that exists replaces the key. The new key is not linked anywhere; a search
  // finds it only once its serial is in some keyring's links.
  void add(std::int32_t serial, const std::string& type, const std::string& description,
           std::vector<std::int32_t> links = {}, std::vector<std::uint8_t> payload = {}) {
    keys[serial] = Key{type, description, std::move(payload), std::move(links)};
  }

  long answer(const HostCall& call, int* flag) {
    // Failures follow the handlers' own convention: the flag is set and the errno is returned as a
    // positive number.
    auto fail = [flag](int number) {
      *flag = 1;
      return static_cast<long>(number);
    };
    const long* a = call.arguments;
    if (call.number == SYS_add_key) {
      const std::int32_t destination = static_cast<std::int32_t>(a[4]);
      if (keys.count(destination) == 0) return fail(ENOKEY);
      // New serials start at 100, clear of the ones the tests assign themselves (5, 7, 40, 50 and
      // 60).
      const std::int32_t serial = next++;
      add(serial, reinterpret_cast<const char*>(a[0]), reinterpret_cast<const char*>(a[1]));
      // The model links the new key without asking whether the destination is a keyring, so an
      // ENOTDIR seen by a test can only come from the handler. The payload arguments are ignored.
      keys[destination].links.push_back(serial);
      return serial;
    }
    if (call.number != SYS_keyctl) return fail(ENOSYS);
    const std::int32_t key = static_cast<std::int32_t>(a[1]);
    // Argument 1 is looked up for every keyctl command, so an unknown serial gives ENOKEY before
    // the command itself is considered. Special negative ids are not modelled.
    if (keys.count(key) == 0) return fail(ENOKEY);
    Key& found = keys[key];
    switch (a[0]) {
      case KEYCTL_DESCRIBE: {
        // Serial 5 gives "user;0;0;3f010000;five": 22 characters, so 23 is returned because the
        // closing NUL counts.
        const std::string text = found.type + ";0;0;3f010000;" + found.description;
        return copyOut(text.c_str(), text.size() + 1, a[2], a[3]);
      }
      case KEYCTL_READ: {
        if (found.type != "keyring") return copyOut(found.payload.data(), found.payload.size(), a[2], a[3]);
        return copyOut(found.links.data(), 4 * found.links.size(), a[2], a[3]);
      }
      case KEYCTL_SEARCH:
        // Only direct links are searched, and the first match of both type and description wins.
        // Indexing may insert an empty key for an unknown serial, but a std::map keeps the
        // reference to the keyring valid.
        for (std::int32_t linked : found.links) {
          const Key& candidate = keys[linked];
          if (candidate.type == reinterpret_cast<const char*>(a[2]) &&
              candidate.description == reinterpret_cast<const char*>(a[3])) {
            return linked;
          }
        }
        return fail(ENOKEY);
      case KEYCTL_UNLINK: {
        const std::int32_t ring = static_cast<std::int32_t>(a[2]);
        std::vector<std::int32_t>& links = keys[ring].links;
        for (auto it = links.begin(); it != links.end(); ++it) {
          if (*it == key) {
            // Removes one link and returns at once, as the erase invalidates the iterator. The key
            // itself stays in the map and can still be reached by its serial.
            links.erase(it);
            return 0;
          }
        }
        return fail(ENOENT);
      }
      default:
        return 0;
    }
  }

  std::map<std::int32_t, Key> keys;
  std::int32_t next = 100;

 private:
  // Returns the full size even when less was copied, so a caller can tell that its buffer was too
  // small. A zero buffer or length just asks for the size: a keyring with two links answers 8 and
  // writes nothing.
  static long copyOut(const void* data, std::size_t size, long buffer, long length) {
    if (buffer != 0) std::memcpy(reinterpret_cast<void*>(buffer), data, std::min<std::size_t>(size, length));
    return static_cast<long>(size);
  }
};

class KeyCalls : public SubjectCallFixture {
 protected:
  // The three areas lie 0x100 bytes apart, so the longest type string used, 32 characters and a
  // NUL, stays clear of the description.
  static constexpr std::uint32_t TYPE = PAGE + 0x100;
  static constexpr std::uint32_t DESCRIPTION = PAGE + 0x200;
  static constexpr std::uint32_t OUT = PAGE + 0x300;
  static constexpr std::int32_t SESSION = 50;
  static constexpr std::int32_t USER_KEY = 60;

  void SetUp() override {
    SubjectCallFixture::SetUp();
    // The session keyring links 5 and 7 but not USER_KEY, which can therefore be reached by its
    // serial and not by a search.
    model.add(SESSION, "keyring", "_ses", {5, 7});
    model.add(5, "user", "five", {}, {0xAA});
    model.add(7, "user", "seven", {}, {0xBB});
    model.add(USER_KEY, "user", "abc", {}, {'a', 'b', 'c'});
  }

  // Stores the text with its closing NUL and returns the address, so it can be used right inside
  // an argument list. An empty text still stores one zero byte.
  std::uint32_t put(std::uint32_t address, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    Bench::storeBytes(address, bytes);
    return address;
  }

  HostCallRecorder::Answer modelAnswer() {
    // The lambda refers to the fixture's model rather than a copy, so keys a test adds after
    // creating the recorder are seen by later calls.
    return [this](const HostCall& call, int* flag) { return model.answer(call, flag); };
  }

  // The keyctl commands of the recorded calls, in order (add_key as -1).
  static std::vector<long> commands(const std::vector<HostCall>& calls) {
    std::vector<long> list;
    // keyctl commands are numbered from 0, so -1 cannot be mistaken for one of them.
    for (const HostCall& call : calls) list.push_back(call.number == SYS_keyctl ? call.arguments[0] : -1);
    return list;
  }

  KeyringModel model;
};

// Commands without subject records in the host's byte order pass with their arguments
// unchanged; the host here has no key management at all.
TEST_F(KeyCalls, PlainCommandsReachTheHostUnchanged) {
  // No recorder exists yet, so this failure comes from the real host.
  EXPECT_TRUE(bench.call(KEYCTL, {KEYCTL_GET_KEYRING_ID, static_cast<std::uint32_t>(-3), 0}).failedWith(ENOSYS));
  // Left out are 10 and 11, KEYCTL_SEARCH and KEYCTL_READ. Their strings and buffers need work by
  // the handler, and they have tests of their own.
  for (std::uint32_t command : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 13u, 14u, 15u, 16u}) {
    SCOPED_TRACE(command);
    // A new recorder for each command keeps the log at one call. The answer 9 is arbitrary and
    // only has to come back as the result.
    HostCallRecorder recorder([](const HostCall&, int*) { return 9L; });
    const Outcome outcome = bench.call(KEYCTL, {command, 0xFFFFFFFD, PAGE, 0x33, 0x44});
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, 9);
    const std::vector<HostCall> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].number, SYS_keyctl);
    // Arguments are widened without sign: 0xFFFFFFFD must arrive as 4294967293, not as -3.
    const long expected[] = {command, 0xFFFFFFFD, PAGE, 0x33, 0x44};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[0].arguments[i], expected[i]) << i;
  }
}

// A command the kernel does not know is refused as the kernel refuses it, and logged.
TEST_F(KeyCalls, UnknownCommandsAreRefusedAndLogged) {
  HostCallRecorder recorder;
  testing::internal::CaptureStderr();
  const Outcome outcome = bench.call(KEYCTL, {17, 1, 2, 3, 4});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome.failedWith(EOPNOTSUPP));
  EXPECT_NE(log.find("command 17 not recognised."), std::string::npos) << log;
  // The refusal must come from the handler itself, without asking the host.
  EXPECT_EQ(recorder.count(), 0u);
}

// Type strings are copied as the kernel copies them: from readable memory up to a NUL, 1 to
// 31 characters.
TEST_F(KeyCalls, TypeStringsAreCheckedBeforeAnyHostCall) {
  HostCallRecorder recorder(modelAnswer());
  put(DESCRIPTION, "x");
  // The last two bytes of the page hold "us" with no NUL. The copy runs on into unmapped memory
  // and must fail with EFAULT instead of taking "us" as the type.
  const std::uint32_t endsAtHole = PAGE_END - 2;
  Bench::storeBytes(endsAtHole, {'u', 's'});
  struct Case {
    const char* name;
    std::uint32_t type;
    int answer;
  } cases[] = {
      {"empty", put(TYPE, ""), EINVAL},
      {"unreadable", UNMAPPED, EFAULT},
      {"running into a hole", endsAtHole, EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(bench.call(KEYCTL, {KEYCTL_SEARCH, SESSION, c.type, DESCRIPTION, 0}).failedWith(c.answer));
    EXPECT_TRUE(bench.call(ADD_KEY, {c.type, DESCRIPTION, 0, 0, SESSION}).failedWith(c.answer));
  }
  // One character over the limit: 32 characters leave no room for the NUL in 32 bytes.
  EXPECT_TRUE(bench.call(ADD_KEY, {put(TYPE, std::string(32, 'u')), DESCRIPTION, 0, 0, SESSION}).failedWith(EINVAL));
  EXPECT_EQ(recorder.count(), 0u);
  // 31 characters reach the host.
  const Outcome longest = bench.call(ADD_KEY, {put(TYPE, std::string(31, 'u')), DESCRIPTION, 0, 0, SESSION});
  EXPECT_FALSE(longest.error);
  EXPECT_EQ(recorder.calls().back().number, SYS_add_key);
  // The returned serial is looked up in the model, which shows that all 31 characters arrived and
  // none was cut off.
  EXPECT_EQ(model.keys[longest.signedEax()].type, std::string(31, 'u'));
  // A search with a good type finds its key.
  const Outcome search = bench.call(KEYCTL, {KEYCTL_SEARCH, SESSION, put(TYPE, "user"), put(DESCRIPTION, "seven"), 0});
  EXPECT_FALSE(search.error);
  EXPECT_EQ(search.value, 7);
}

// A keyring's content is its serials in the subject's byte order; a key's bytes are copied
// as far as the host wrote them, never the rest of the buffer.
TEST_F(KeyCalls, ReadingAKeyCopiesWhatTheHostRead) {
  HostCallRecorder recorder(modelAnswer());
  // The 0xEE filling makes every byte the handler writes stand out, and every byte it should have
  // left alone.
  Bench::fill(OUT, 16, 0xEE);
  // With length 0 the call only reports the size, two serials of 4 bytes, and leaves the buffer as
  // it was.
  Outcome outcome = bench.call(KEYCTL, {KEYCTL_READ, SESSION, OUT, 0});
  EXPECT_EQ(outcome.value, 8);
  EXPECT_EQ(Bench::loadBytes(OUT, 16), std::vector<std::uint8_t>(16, 0xEE));

  outcome = bench.call(KEYCTL, {KEYCTL_READ, SESSION, OUT, 8});
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.value, 8);
  // Serials 5 and 7 arrive with the low byte first, and the ninth byte, just past the buffer,
  // keeps its filling.
  EXPECT_EQ(Bench::loadBytes(OUT, 9), std::vector<std::uint8_t>({5, 0, 0, 0, 7, 0, 0, 0, 0xEE}));

  Bench::fill(OUT, 16, 0xEE);
  outcome = bench.call(KEYCTL, {KEYCTL_READ, USER_KEY, OUT, 16});
  EXPECT_EQ(outcome.value, 3);
  // The host supplies 3 bytes for a buffer of 16, so the other 13 must keep their filling.
  std::vector<std::uint8_t> expected(16, 0xEE);
  expected[0] = 'a';
  expected[1] = 'b';
  expected[2] = 'c';
  EXPECT_EQ(Bench::loadBytes(OUT, 16), expected);

  // The next three buffers run beyond the address space, are not writable, or have only 4 of their
  // 8 bytes mapped. The unchanged count shows that each is refused before the host is asked.
  const std::size_t before = recorder.count();
  EXPECT_TRUE(bench.call(KEYCTL, {KEYCTL_READ, SESSION, OUT, 0xFFFFFFFF}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(KEYCTL, {KEYCTL_READ, SESSION, READ_ONLY, 8}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(KEYCTL, {KEYCTL_READ, SESSION, PAGE_END - 4, 8}).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), before);
  // A host failure is the call's.
  EXPECT_TRUE(bench.call(KEYCTL, {KEYCTL_READ, 999, OUT, 8}).failedWith(ENOKEY));
}

TEST_F(KeyCalls, AKeysTypeIsItsDescriptionUpToTheFirstSemicolon) {
  HostCallRecorder recorder(modelAnswer());
  int flag = 0;
  const SyscallError error{&flag, nullptr};
  // The description is "keyring;0;0;3f010000;_ses", of which only "keyring" remains. For an
  // unknown serial the result is null and the flag is set, so a caller must check before using the
  // text.
  const std::unique_ptr<char[]> type = describeKeyType(SESSION, error);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type.get(), "keyring");
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(describeKeyType(999, error), nullptr);
  EXPECT_EQ(flag, 1);
}

// add_key into a destination that is a plain key: ENOTDIR without a key made. A keyring of
// the same name already in the destination is unlinked, then the new one added.
TEST_F(KeyCalls, AddingAKeyLooksAtTheDestinationFirst) {
  HostCallRecorder recorder(modelAnswer());
  put(TYPE, "keyring");
  put(DESCRIPTION, "inner");
  EXPECT_TRUE(bench.call(ADD_KEY, {TYPE, DESCRIPTION, 0, 0, USER_KEY}).failedWith(ENOTDIR));
  // USER_KEY has no links, so the search fails, and that failure alone does not end the call. The
  // missing -1 shows that no add_key reached the host.
  EXPECT_EQ(commands(recorder.calls()), std::vector<long>({KEYCTL_SEARCH, KEYCTL_DESCRIBE, KEYCTL_DESCRIBE}));

  model.add(40, "keyring", "inner");
  // The key must be linked as well as added, or the handler's search of the session keyring would
  // not find it.
  model.keys[SESSION].links.push_back(40);
  const std::size_t before = recorder.count();
  const Outcome added = bench.call(ADD_KEY, {TYPE, DESCRIPTION, 0, 0, SESSION});
  EXPECT_FALSE(added.error);
  std::vector<HostCall> calls = recorder.calls();
  // Drops the calls of the refused attempt, leaving only those of the second add_key.
  calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
  EXPECT_EQ(commands(calls),
            std::vector<long>({KEYCTL_SEARCH, KEYCTL_DESCRIBE, KEYCTL_DESCRIBE, KEYCTL_UNLINK, -1}));
  // The old keyring, 40, is taken out of the session keyring. This has to come before the add,
  // otherwise both keyrings of that name would be linked there.
  EXPECT_EQ(calls[3].arguments[1], 40);
  EXPECT_EQ(calls[3].arguments[2], SESSION);
  EXPECT_EQ(model.keys[SESSION].links, std::vector<std::int32_t>({5, 7, added.signedEax()}));
  // The comparison starts at argument 1. Argument 0 is the type string, which the handler copies,
  // so its address need not be TYPE.
  const long expected[] = {DESCRIPTION, 0, 0, SESSION};
  for (int i = 1; i < 5; ++i) EXPECT_EQ(calls[4].arguments[i], expected[i - 1]) << i;
}

TEST_F(KeyCalls, RequestKeyPassesItsFourArguments) {
  HostCallRecorder recorder([](const HostCall&, int*) { return 77L; });
  // The fifth value, 0x55, must not get through: the host call has 0 in its last two places. The
  // small numbers are not valid addresses, so the handler has to pass them on without reading
  // through them.
  EXPECT_EQ(bench.call(REQUEST_KEY, {0x11, 0x22, 0x33, 0xFFFFFFFD, 0x55}).value, 77);
  const std::vector<HostCall> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].number, SYS_request_key);
  const long expected[] = {0x11, 0x22, 0x33, 0xFFFFFFFD, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(calls[0].arguments[i], expected[i]) << i;
}

}  // namespace
