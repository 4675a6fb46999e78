// The names a host table of processes shows: a translated process's asked of its
// translator (a fake peer), pid 1 left as the host wrote it, any other pid not shown.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/syscalls-Slinux/ProcPeerExchange.h"
#include "fuse/syscalls-Slinux/ProcessNameLookup.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/TextFileBuffer.h"

namespace {

constexpr int TRANSLATED = 4242;
constexpr int OTHER_TRANSLATED = 4343;

// Takes the place of the exchange with other translators and of the list of translated processes.
// Its state is static because the hooks are called without an object, so each case resets it
// before its lookup.
struct NamePeer {
  static inline std::vector<std::string> asked;
  static inline bool replies = true;
  static inline ProcPeerAnswer scripted;
  static bool exchange(ThreadContext*, std::int32_t destination, const ProcPassthroughBlock& block,
                       ProcRequestMessage* message, ProcPeerAnswer* answer) {
    // Recorded before the reply is decided, so a request that gets no reply still counts as sent.
    // The suffix makes a request carrying a message differ from the expected text.
    asked.push_back(std::to_string(destination) + " " + std::to_string(block.kind) + " " +
                    std::to_string(block.pid) + (message != nullptr ? " with a message" : ""));
    if (!replies) return false;
    *answer = scripted;
    // Set after the copy, which would otherwise overwrite it with the flag of the scripted answer,
    // and named() leaves that flag alone.
    answer->answered = true;
    return true;
  }
  static Lite_Array<int>* list(ThreadContext*) {
    auto* pids = new Lite_Array<int>(2);
    pids->addItem(OTHER_TRANSLATED);
    pids->addItem(TRANSLATED);
    return pids;
  }
};

// The payload is exactly the given bytes; a terminating zero is there only if the caller's string
// counts it in.
ProcPeerAnswer named(const std::string& bytes, bool error = false) {
  ProcPeerAnswer answer;
  answer.error = error;
  answer.result = error ? 3 : 0;
  answer.payload.assign(bytes.begin(), bytes.end());
  return answer;
}

TEST(ProcessNameLookup, TranslatedPidsAreNamedByTheirTranslatorPidOneKeptOthersRefused) {
  ScopedLink exchange(ProcPeerExchange::exchange, &NamePeer::exchange);
  ScopedLink list(ProcessNameLookup::listTranslatedProcesses, &NamePeer::list);
  ThreadContext context;
  context.threadId = 1;
  ThreadContext* formerOwn = CommonThreadManager::callingThreadsContext();
  // The lookup is given no context, so this one is recorded as the calling thread's; it is a local
  // and has to be replaced before the test returns.
  CommonThreadManager::recordCallingThreadsContext(&context);
  const std::string asked = std::to_string(TRANSLATED) + " " + std::to_string(PROC_REQ_PROCESS_NAME) + " " +
                            std::to_string(TRANSLATED);
  const std::string name("sleep\0", 6);
  struct Case {
    const char* what;
    int pid;
    bool replies;
    ProcPeerAnswer answer;
    int alignment;
    bool onListener;
    bool result;
    const char* text;  // the line "|12345678|" after, the columns 1 to 9 being the span
    bool sent;
  } cases[] = {
      {"left-aligned", TRANSLATED, true, named(name), 0, false, true, "|sleep   |", true},
      {"right-aligned", TRANSLATED, true, named(name), 1, false, true, "|   sleep|", true},
      {"replacing the span", TRANSLATED, true, named(name), 2, false, true, "|sleep|", true},
      {"a longer name widens the span", TRANSLATED, true, named(std::string("fifteen-letters\0", 16)), 0, false, true,
       "|fifteen-letters|", true},
      {"no reply", TRANSLATED, false, {}, 0, false, true, "|[unknown]|", true},
      {"a reply's error", TRANSLATED, true, named("", true), 1, false, true, "|[unknown]|", true},
      {"a name without its zero", TRANSLATED, true, named("sixteen-letters!x"), 0, false, true, "|[unknown]|", true},
      {"on the listener thread", TRANSLATED, true, named(name), 0, true, true, "|[unknown]|", false},
      {"pid 1", 1, true, named(name), 0, false, true, "|12345678|", false},
      {"a host process", 4444, true, named(name), 0, false, false, "|12345678|", false},
  };
  for (const Case& c : cases) {
    NamePeer::asked.clear();
    NamePeer::replies = c.replies;
    NamePeer::scripted = c.answer;
    context.isListenerThread = c.onListener ? 1 : 0;
    TextFileBuffer text;
    const std::string line = "x|12345678|\n";
    text.insertText(line.data(), line.size());
    // The cursor skips the x, and the columns count from there: column 0 is the first bar, 1 to 8
    // are the digits, 9 is the closing bar. The span of 9 - 1 = 8 columns pads "sleep" with three
    // blanks, while the nine characters of "[unknown]" widen it.
    text.cursor = 1;
    ProcessNameLookup lookup;
    // False is for a pid the lookup does not handle; pid 1 gives true with the text untouched, and
    // a failed request gives true with "[unknown]".
    EXPECT_EQ(lookup.writeProcessName(c.pid, &text, 1, 9, c.alignment), c.result) << c.what;
    EXPECT_EQ(std::string(text.text), std::string("x") + c.text + "\n") << c.what;
    EXPECT_EQ(NamePeer::asked, c.sent ? std::vector<std::string>{asked} : std::vector<std::string>{}) << c.what;
  }
  CommonThreadManager::recordCallingThreadsContext(formerOwn);
}

}  // namespace
