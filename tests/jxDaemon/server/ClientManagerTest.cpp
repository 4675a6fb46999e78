/*
 * Checks the table that keeps one record per client pid, together with the per-client directories
 * on disk. The tests register pids with or without a key, drop references, and then look at the
 * record, its count, the log and what is left under the prefix. Whether a process lives is real
 * here: reaped children stand for ended processes and the test's own pid for a live one. Security
 * contexts are faked, so pids such as 4001 need no process behind them.
 */
#include <sys/wait.h>

#include "DaemonTestSupport.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/services/DaemonService.h"

using namespace daemontest;

namespace {

// A pid no process has any more: a child that has been reaped.
pid_t endedPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child stays a zombie and its pid still exists, so without
  // this wait the pid would not yet count as ended.
  waitpid(child, nullptr, 0);
  return child;
}

// Works like a read: copies at most size bytes, adds no terminating null and returns the count.
// Pid 4001 gives "u:r:type4001:s0", 15 bytes, of which the record keeps the third field, type4001.
long fakeContext(pid_t pid, char* buffer, std::size_t size, int* error) {
  std::string text = "u:r:type" + std::to_string(pid) + ":s0";
  std::size_t length = std::min(size, text.size());
  std::memcpy(buffer, text.data(), length);
  *error = 0;
  return static_cast<long>(length);
}

class ClientManagerTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    securityContextReader = fakeContext;
  }
  // Declared before clients because members are initialised in declaration order: the slots are
  // already null when the manager is built on them.
  DaemonService* slots[DAEMON_SERVICE_SLOTS] = {};
  ClientManager clients{slots};
  const ClientKey first{10, 20};
  const ClientKey second{11, 0};
};

TEST_F(ClientManagerTest, SameKeyGivesTheSameRecordAndCountsEachRequest) {
  ClientData* a = clients.registerClient(4001, first);
  ClientData* b = clients.registerClient(4001, first);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->referenceCount(), 2);
  EXPECT_STREQ(a->securityType, "type4001");
  // Each registration took a reference, so the count runs 2, 1, 0 and the delete is refused until
  // it reaches 0.
  EXPECT_FALSE(clients.attemptDelete(4001, nullptr, false, false));
  a->dropReference();
  EXPECT_FALSE(clients.attemptDelete(4001, nullptr, false, false));
  a->dropReference();
  EXPECT_TRUE(clients.attemptDelete(4001, nullptr, false, false));
  EXPECT_EQ(clients.size(), 0u);
}

TEST_F(ClientManagerTest, AnotherKeyReplacesAnUnreferencedRecord) {
  ClientData* old = clients.registerClient(4002, first);
  old->dropReference();
  // The count is 0, so the record for the other key is deleted and replaced. The pointer old must
  // not be read after this call.
  ClientData* fresh = clients.registerClient(4002, second);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->key, second);
  EXPECT_EQ(fresh->referenceCount(), 1);
  EXPECT_NE(log().find("Found and deleted a wrapped pid 4002\n"), std::string::npos);
}

TEST_F(ClientManagerTest, AnotherKeyWhileAMessageIsQueuedIsRefusedAndTheRecordKept) {
  ClientData* old = clients.registerClient(4003, first);
  EXPECT_EQ(clients.registerClient(4003, second), nullptr);
  clients.lock();
  EXPECT_EQ(clients.findLocked(4003), old);
  clients.unlock();
  EXPECT_EQ(old->key, first);
  // Still 1, from the first registration: the refused request added no reference.
  EXPECT_EQ(old->referenceCount(), 1);
  EXPECT_EQ(log().find("Found and deleted"), std::string::npos);
}

TEST_F(ClientManagerTest, RecordOfANamedProcessTakesTheFirstKeyedRequestsKey) {
  ClientData* named = clients.registerClient(4004);
  EXPECT_EQ(named->key, unknownClientKey);
  EXPECT_EQ(clients.registerClient(4004, first), named);
  EXPECT_EQ(named->key, first);
  // Named again, it is returned whatever its key.
  EXPECT_EQ(clients.registerClient(4004), named);
  // Named, keyed and named again: three registrations of one record, whether or not they carried a
  // key.
  EXPECT_EQ(named->referenceCount(), 3);
}

TEST_F(ClientManagerTest, HelloUpdatesTheSecurityTypeOfTheRecordWithItsStamp) {
  ClientData* client = clients.registerClient(4005, first);
  // The key differs from the record's, so the update is ignored and the type read at registration
  // stays.
  clients.updateSecurityType(4005, second, "other");
  EXPECT_STREQ(client->securityType, "type4005");
  clients.updateSecurityType(4005, first, "renewed");
  EXPECT_STREQ(client->securityType, "renewed");
}

TEST_F(ClientManagerTest, TidyUpRemovesWhatEndedProcessesLeft) {
  const pid_t ended = endedPid();
  const pid_t endedRegistered = endedPid();
  const pid_t live = getpid();
  struct Entry {
    std::string name;
    bool withSocket;
    bool kept;
  } entries[] = {
      {std::to_string(ended), true, false},       {std::to_string(endedRegistered), false, false},
      {std::to_string(live), true, true},         {".x", false, true},
      {"." + std::to_string(ended), false, true}, {"notapid", false, true},
  };
  for (const Entry& entry : entries) {
    std::string dir = prefix + "/" + entry.name;
    ASSERT_EQ(mkdir(dir.c_str(), 0775), 0);
    if (entry.withSocket) leaveSocketFile(dir + "/s");
  }
  // The references are dropped at once so that a queued message cannot be what keeps a record;
  // only whether the process lives decides.
  clients.registerClient(endedRegistered, first)->dropReference();
  clients.registerClient(live, first)->dropReference();
  clients.tidyExitedClients();
  for (const Entry& entry : entries) {
    EXPECT_EQ(exists(prefix + "/" + entry.name), entry.kept) << entry.name;
  }
  clients.lock();
  EXPECT_EQ(clients.findLocked(endedRegistered), nullptr);
  EXPECT_NE(clients.findLocked(live), nullptr);
  clients.unlock();
}

TEST_F(ClientManagerTest, TidyUpDoesNotFollowALinkInPlaceOfADirectory) {
  std::string elsewhere = directory + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0775), 0);
  // Has the name of the socket file that a tidy-up removes from a client directory, so following
  // the link would delete it.
  int fd = open((elsewhere + "/s").c_str(), O_CREAT | O_WRONLY, 0644);
  close(fd);
  std::string link = prefix + "/" + std::to_string(endedPid());
  ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
  clients.tidyExitedClients();
  EXPECT_TRUE(exists(elsewhere + "/s"));
  EXPECT_FALSE(exists(link));
}

TEST_F(ClientManagerTest, PidListHoldsLiveClientsAndRemovesEndedOnes) {
  const pid_t ended = endedPid();
  const pid_t live = getpid();
  for (pid_t pid : {ended, live}) ASSERT_EQ(mkdir((prefix + "/" + std::to_string(pid)).c_str(), 0775), 0);
  ASSERT_EQ(mkdir((prefix + "/.hidden").c_str(), 0775), 0);
  PidList* list = clients.buildPidList(live);
  // Of three directories only the live pid's counts: the ended one is removed and .hidden is not a
  // pid.
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(list->ids[0], live);
  EXPECT_FALSE(exists(prefix + "/" + std::to_string(ended)));
  // The caller owns both the list and its array. The array goes first, since its pointer is read
  // from the list.
  delete[] list->ids;
  delete list;
  // Without a readable directory the list holds the pid asked about.
  removeTree(prefix);
  list = clients.buildPidList(4242);
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(list->ids[0], 4242);
  delete[] list->ids;
  delete list;
}

TEST_F(ClientManagerTest, AttemptDeleteOfAnUnregisteredPidStillRemovesItsFiles) {
  std::string dir = prefix + "/4006";
  ASSERT_EQ(mkdir(dir.c_str(), 0775), 0);
  int fd = open((dir + "/s").c_str(), O_CREAT | O_WRONLY, 0644);
  close(fd);
  // Succeeds though 4006 has no record. The third argument decides about the directory: false
  // leaves it, true removes it along with the file inside.
  EXPECT_TRUE(clients.attemptDelete(4006, "4006", false, false));
  EXPECT_TRUE(exists(dir));
  EXPECT_TRUE(clients.attemptDelete(4006, "4006", true, false));
  EXPECT_FALSE(exists(dir));
}

// Anyone may plant entries in the client directory. One named like an ended process that
// cannot be removed (here: not empty) is logged once and then left alone until it goes.
TEST_F(ClientManagerTest, AnUnremovableEntryIsLoggedOnce) {
  const std::string planted = prefix + "/" + std::to_string(endedPid());
  auto plant = [&] {
    ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((planted + "/x").c_str(), 0755), 0);
  };
  auto failures = [&] {
    const std::string text = log();
    const std::string line = "attemptDelete - rmdir of " + planted + " failed";
    int count = 0;
    // Resuming one character past each match counts every occurrence in the whole log, so the
    // totals below add up over both plantings.
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  plant();
  for (int round = 0; round < 5; ++round) clients.tidyExitedClients();
  EXPECT_TRUE(exists(planted));
  EXPECT_EQ(failures(), 1);
  EXPECT_EQ(clients.unremovableCount(), 1u);
  // Gone, then planted again: a new entry, logged once more.
  removeTree(planted);
  // This pass finds the entry gone and forgets it, which lets the second planting be logged again:
  // 1 line before, 2 after.
  clients.tidyExitedClients();
  EXPECT_EQ(clients.unremovableCount(), 0u);
  plant();
  for (int round = 0; round < 5; ++round) clients.tidyExitedClients();
  EXPECT_EQ(failures(), 2);
  // An entry that can be removed still is.
  const std::string left = prefix + "/" + std::to_string(endedPid());
  ASSERT_EQ(mkdir(left.c_str(), 0755), 0);
  clients.tidyExitedClients();
  EXPECT_FALSE(exists(left));
}

}  // namespace
