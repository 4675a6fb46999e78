// The daemon as a whole program. Each test runs as process 1 of its own pid and mount
// namespaces (see CMakeLists.txt): tmpfs mounts stand in for /var/opt and /etc/opt, and
// the detached daemon's exit status reaches the test, its reaper.

#include <cctype>

#include "../../support/DaemonEndToEnd.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "ErrorReplyCases.h"

namespace {

using namespace daemontest;

TEST_F(DaemonEndToEndTest, RefusedStarts) {
  // The captureless prepare functions run after the loop has set up fresh directories, so each
  // arranges only the one thing that is wrong. Each text in messages is a part of standard error,
  // not the whole of it. madeNothing is false where prepare itself makes the client directory,
  // since checking for its absence would then fail.
  struct Row {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> prefix;
    std::vector<std::string> arguments;
    std::vector<std::string> messages;
    bool madeNothing;
  } rows[] = {
      {"an argument",
       [] {},
       {},
       {"start"},
       {"[brannok-vexa-daemon][Error: 0001]  brannok-vexa-daemon \"" + std::string(VEXA_DAEMON_PATH) +
            "\"\nBrannok Vexa version: ",
        "\n[brannok-vexa-daemon] Usage: /etc/init.d/brannok-vexa [start|stop]\n"},
       true},
      {"started as nobody",
       [] { daemonProgram = copyForEveryUser(VEXA_DAEMON_PATH); },
       {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"},
       {},
       {"[brannok-vexa-daemon][Error: 0008] brannok-vexa-daemon cannot change user or group. Please invoke the "
        "brannok-vexa-daemon as root.\n"},
       true},
      {"client directory owned by root",
       [] { ASSERT_EQ(mkdir(clientDirectory.c_str(), 03777), 0); },
       {},
       {},
       {"[brannok-vexa-daemon][Error: 0007] Socket directory '" + clientPrefix +
            "' must be owned by user 'daemon' (id 1) but is owned by user 'root' (id 0). Please correct the "
            "ownership on the directory and try again.\n",
        "[brannok-vexa-daemon] brannok-vexa-daemon not starting due to errors. Please correct the problem and try "
        "again.\n"},
       false},
      {"daemon directory not writable",
       [] { ASSERT_EQ(chown(daemonDirectory.c_str(), 0, 0), 0); },
       {},
       {},
       {"[brannok-vexa-daemon][Error: 0005] Failed to open log file '" + logPath + "' (error ('" +
            std::strerror(EACCES) +
            "', 13)). Please check the permissions on the directory and log file, then "
            "try again.\n",
        "[brannok-vexa-daemon] brannok-vexa-daemon not starting due to errors."},
       true},
      {"configuration line without an equals sign",
       [] { writeFile(configPath, "LOCALISATION_FILES_DIR=/tmp\nJXD_FORK\n"); },
       {},
       {},
       {"On line 2 of " + configPath + ",", "syntax error, 'JXD_FORK'"},
       true},
      {"configuration file is a FIFO",
       [] { ASSERT_EQ(mkfifo(configPath.c_str(), 0644), 0); },
       {},
       {},
       {"Config file '" + configPath + "' is not a regular file"},
       true},
      {"configuration file links to /dev/zero",
       [] { ASSERT_EQ(symlink("/dev/zero", configPath.c_str()), 0); },
       {},
       {},
       {"Config file '" + configPath + "' is not a regular file"},
       true},
      {"configuration includes a missing file",
       [] { writeFile(configPath, "INCLUDE=site.conf\n"); },
       {},
       {},
       {"\tincluded from " + configPath, "Can't open config file '/etc/opt/brannok-vexa/site.conf'"},
       true},
  };
  // The framework has already run SetUp once when the body begins, so each round starts by undoing
  // that state and ends with its own still in place for the framework's last TearDown. Without the
  // unmounts, a configuration file or directory from one row would still be there for the next and
  // could cause its refusal.
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    umount2("/var/opt", MNT_DETACH);
    umount2("/etc/opt", MNT_DETACH);
    SetUp();
    // The "started as nobody" row points this at a copy, and the variable outlives both the row
    // and the test, so it is set back before each prepare and once more after the loop.
    daemonProgram = VEXA_DAEMON_PATH;
    row.prepare();
    Outcome run = start(row.prefix, row.arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& message : row.messages) EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_FALSE(exists(socketPath));
    // InitScriptStartsAndStopsTheDaemon takes the daemon's pid from lockHolder, so 0 here means
    // that no process holds the lock after a refused start.
    EXPECT_EQ(lockHolder(), 0);
    if (row.madeNothing) {
      EXPECT_FALSE(exists(lockPath));
      EXPECT_FALSE(exists(clientDirectory));
    }
  }
  daemonProgram = VEXA_DAEMON_PATH;
}

TEST_F(DaemonEndToEndTest, NormalStartDetachesDropsPrivilegesAndRefusesASecondStart) {
  // The daemon is started with supplementary groups 4 and 24 so that the Groups check below proves
  // something: had it kept what it inherited, the status file would list them instead of group 1
  // alone.
  Outcome run = start({"setpriv", "--groups", "4,24"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string status = readFile("/proc/" + std::to_string(daemonPid) + "/status");
  // The four numbers are the real, effective, saved and file system ids. All four must be 1: a
  // saved id of 0 would let the process take root's rights back.
  EXPECT_NE(status.find("\nUid:\t1\t1\t1\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nGid:\t1\t1\t1\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nGroups:\t1 \n"), std::string::npos) << status;
  struct stat directory;
  ASSERT_EQ(stat(clientDirectory.c_str(), &directory), 0);
  EXPECT_EQ(directory.st_uid, daemonUid());
  // The mask drops the file type and keeps the permission bits: 02000 for set-group-ID, 01000 for
  // sticky and 0777 for access by everyone, together 03777.
  EXPECT_EQ(directory.st_mode & 07777, 03777u);
  std::string text = log();
  for (const std::string& line :
       {std::string("/var/opt/brannok-vexa/daemon/cache 512Mb\n"), "Started pid=" + std::to_string(daemonPid) + "\n",
        std::string("...starting service Process Monitor\n"), std::string("...starting service CPU Load Monitor\n"),
        std::string("...starting service Block cache\n"), std::string("...starting service Persistent Hints\n"),
        std::string("Started 4 services.\n")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // A second daemon is refused and the first goes on.
  Outcome second = start();
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("[brannok-vexa-daemon][Error: 0004] brannok-vexa-daemon is already running (lock file "
                            "detected). You do not need to invoke brannok-vexa-daemon again.\n"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("[brannok-vexa-daemon] brannok-vexa-daemon not starting due to errors."),
            std::string::npos);
  RawClient client;
  EXPECT_TRUE(client.daemonAnswers());
}

TEST_F(DaemonEndToEndTest, ExistingClientDirectoryGetsTheSetGroupIdBit) {
  // The directory begins at 0755, so the daemon has to add the sticky bit and write access for
  // group and others as well as the set-group-ID bit. It is given to the daemon's user first
  // because one owned by root makes the start fail with error 0007, as a row of RefusedStarts
  // shows.
  ASSERT_EQ(mkdir(clientDirectory.c_str(), 0755), 0);
  ASSERT_EQ(chown(clientDirectory.c_str(), daemonUid(), daemonGid()), 0);
  ASSERT_EQ(start().status, 0);
  struct stat directory;
  ASSERT_EQ(stat(clientDirectory.c_str(), &directory), 0);
  EXPECT_EQ(directory.st_mode & 07777, 03777u);
}

TEST_F(DaemonEndToEndTest, ConfigurationFileChangesOnlyWhatItMay) {
  // The lines cover a comment, plain values and a quoted value. All must parse, because a syntax
  // error in this file ends the start with status 1.
  writeFile(configPath,
            "# the daemon's settings\nJXD_FORK=N\nJXD_DEBUG_LEVEL=5\nLOCALISATION_FILES_DIR=\"/usr/share/locale\"\n");
  Outcome run = start();
  ASSERT_EQ(run.status, 0) << run.err;  // still detached: JXD_FORK takes no setting
  RawClient client;
  EXPECT_TRUE(client.daemonAnswers());
}

TEST_F(DaemonEndToEndTest, ErrorRepliesCarryTheDaemonsIdentity) {
  // A cache directory that is not the daemon's leaves the block cache unavailable.
  ASSERT_EQ(mkdir(cacheDirectory.c_str(), 0700), 0);
  ASSERT_EQ(start().status, 0);
  // The block cache may still be initialising when start returns. Waiting for its final log line
  // fixes the state in which the requests below find the service.
  ASSERT_TRUE(eventually([&] {
    return log().find("SBC Initialisation finished SBC service is not available.\n") != std::string::npos;
  })) << log();
  RawClient client;
  for (const daemontest::ErrorReplyCase& row : daemontest::errorReplyCases) {
    // The expected log line is built with 17, the message type that the request below carries, so
    // the two must be changed together. The 7 in that request is its ID, which the reply has to
    // repeat.
    const std::string logged = daemontest::errorReplyLogLine(row, 1, 17);
    JxCommHeader request = client.header(row.service, 17, 7);
    request.apiVersion = row.apiVersion;
    client.send(request);
    Reply reply = client.receive();
    ASSERT_TRUE(reply.received) << row.service;
    EXPECT_EQ(reply.header.type, row.code);
    EXPECT_EQ(reply.header.service, row.service);
    EXPECT_EQ(reply.header.requestID, 7u);
    EXPECT_EQ(reply.header.stampSeconds, 100);
    EXPECT_EQ(reply.header.stampNanoseconds, 200);
    // The pid in the header is data written by the sender, while the credentials are a separate
    // account of who sent the datagram. Both must name the daemon, and the credentials must also
    // show the user and group it changed to.
    EXPECT_EQ(reply.header.senderPid, daemonPid);
    EXPECT_EQ(reply.credentials.pid, daemonPid);
    EXPECT_EQ(reply.credentials.uid, daemonUid());
    EXPECT_EQ(reply.credentials.gid, daemonGid());
    // The reply can arrive before its log line is written, so the log is polled instead of read
    // once.
    EXPECT_TRUE(eventually([&] { return log().find(logged) != std::string::npos; }, 15000)) << logged;
  }
}

TEST_F(DaemonEndToEndTest, PersistentHintsRoundTrip) {
  ASSERT_EQ(start().status, 0);
  RawClient client;
  // These are two pairs, (2, 1) and (1, 4), stored under key 77 with a pair count of 2. They come
  // back as (1, 4), (2, 1), ordered by their first number, so a reader must not rely on the order
  // in which they were sent.
  std::uint32_t pairs[] = {2, 1, 1, 4};
  JxCommHeader set = client.header(SERVICE_PERSISTENT_HINTS, QSMSG_SET_HINTS_R);
  set.putU64(JX_ARGUMENT_WORD0, 77);
  set.putU32(JX_ARGUMENT_WORD1, 2);
  client.send(set, pairs, sizeof pairs);
  JxCommHeader get = client.header(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, 9);
  get.putU64(JX_ARGUMENT_WORD0, 77);
  client.send(get);
  // The set request gets no reply of its own: the first datagram received must already be the
  // answer to the get, with request ID 9. The set must also have been handled before the get, or
  // the count would be 0.
  Reply reply = client.receive();
  ASSERT_TRUE(reply.received);
  EXPECT_EQ(reply.header.type, QSMSG_GET_HINTS_A);
  EXPECT_EQ(reply.header.requestID, 9u);
  EXPECT_EQ(reply.header.getU32(JX_ARGUMENT_WORD1), 2u);
  std::uint32_t expected[] = {1, 4, 2, 1};
  ASSERT_EQ(reply.payload.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(reply.payload.data(), expected, sizeof expected), 0);
  // Nothing was stored under key 78. An unknown key is no error: the answer has a count of 0 and
  // an empty payload.
  get.putU64(JX_ARGUMENT_WORD0, 78);
  client.send(get);
  reply = client.receive();
  EXPECT_EQ(reply.header.getU32(JX_ARGUMENT_WORD1), 0u);
  EXPECT_TRUE(reply.payload.empty());
}

// The block cache beside the daemon: its directory made the daemon's own, a created cache
// file that has no name there, a short request answered with its reply's failure form,
// and versions that count from 0 again after a restart.
TEST_F(DaemonEndToEndTest, BlockCacheServesAndForgetsEverythingAtARestart) {
  // The second round repeats the first against a restarted daemon. Only that round can show that
  // nothing was carried over, since it expects the same version numbers for the same identity.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(start().status, 0);
    ASSERT_TRUE(eventually([&] {
      return log().find("SBC Initialisation finished SBC service is available.\n") != std::string::npos;
    })) << log();
    struct stat status;
    ASSERT_EQ(stat(cacheDirectory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode, static_cast<mode_t>(S_IFDIR | 0700));
    EXPECT_EQ(status.st_uid, daemonUid());
    RawClient client;
    client.send(client.header(SERVICE_HELLO, QSMSG_HELLO_R));
    CacheIdentifier which;
    which.identity.inode = 42;
    // The same identifier is sent three times and must yield versions 0, 1 and 2. The expected
    // version doubles as the request ID. A count kept across the restart would give 3 first in the
    // second round.
    for (std::uint32_t expected = 0; expected < 3; ++expected) {
      client.send(client.header(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_NEW_VERSION_R, expected), &which, sizeof which);
      Reply reply = client.receive();
      EXPECT_EQ(reply.header.type, QSMSG_SBC_GET_NEW_VERSION_A);
      EXPECT_EQ(reply.header.getU32(JX_ARGUMENT_WORD0), expected);
    }
    JxCommHeader create = client.header(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_CACHE_FD_R, 7);
    // The byte 1 in the first argument asks for the file to be created, and the second argument is
    // its size in bytes, which fstat confirms below. The failure reply uses the same first byte,
    // with 0 for no file.
    create.putU8(JX_ARGUMENT_WORD0, 1);
    create.putU64(JX_ARGUMENT_WORD1, 65536);
    client.send(create, &which, sizeof which);
    TestDatagram created = receiveTestDatagram(client.fd, 20000);
    ASSERT_TRUE(created.received);
    ASSERT_NE(created.descriptor, -1);
    ASSERT_EQ(fstat(created.descriptor, &status), 0);
    EXPECT_EQ(status.st_size, 65536);
    // A link count of 0 means the file has already been unlinked. It lives on only through open
    // descriptors, so its storage is released when the last of them is closed and nothing needs
    // deleting by name.
    EXPECT_EQ(status.st_nlink, 0u);
    EXPECT_EQ(countEntries(cacheDirectory), 0);
    close(created.descriptor);
    // A record cut short: no descriptor, byte 0, and the daemon goes on.
    client.send(create, &which, sizeof which - 1);
    TestDatagram refused = receiveTestDatagram(client.fd, 20000);
    ASSERT_TRUE(refused.received);
    EXPECT_EQ(refused.descriptor, -1);
    // The failure form is a bare header with no payload. It is copied out of the byte buffer,
    // which need not be aligned for a JxCommHeader.
    ASSERT_EQ(refused.bytes.size(), sizeof(JxCommHeader));
    JxCommHeader failure;
    std::memcpy(&failure, refused.bytes.data(), sizeof failure);
    EXPECT_EQ(failure.type, QSMSG_SBC_GET_CACHE_FD_A);
    EXPECT_EQ(failure.getU8(JX_ARGUMENT_WORD0), 0u);
    EXPECT_TRUE(client.daemonAnswers());
    // A stop by SIGTERM ends the daemon with status 1, not 0. It must be over before the next
    // round, because a start beside a running daemon is refused.
    EXPECT_EQ(stopWith(SIGTERM), 1);
  }
}

// On a small file system the ratio limit applies: half its free room. A cache larger than
// that is refused; one within it is made.
TEST_F(DaemonEndToEndTest, ASmallCacheFileSystemSetsTheStorageLimit) {
  ASSERT_EQ(mkdir(cacheDirectory.c_str(), 0700), 0);
  // The mounted file system's root replaces the directory just made, so its owner and mode have to
  // be given as mount options. Left to root, it would make the block cache unavailable, as in
  // ErrorRepliesCarryTheDaemonsIdentity.
  const std::string options =
      "size=8m,mode=0700,uid=" + std::to_string(daemonUid()) + ",gid=" + std::to_string(daemonGid());
  ASSERT_EQ(mount("tmpfs", cacheDirectory.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(start().status, 0);
  RawClient client;
  client.send(client.header(SERVICE_BLOCK_CACHE, QSMSG_SBC_LIST_HEADERS_R, 3));
  Reply list = client.receive();
  ASSERT_TRUE(list.received);
  EXPECT_EQ(list.header.type, QSMSG_SBC_LIST_HEADERS_A);
  EXPECT_EQ(list.header.getU32(JX_ARGUMENT_WORD0), 0u);
  ASSERT_EQ(list.payload.size(), 4160u);  // no entries, the store's figures
  // The payload begins with two 64-bit figures, the bytes stored at offset 0 and the limit at
  // offset 8. The flag for the ratio limit is the byte at 4152, within the last 8 of the 4160
  // bytes.
  std::uint64_t stored, limit;
  std::memcpy(&stored, list.payload.data(), sizeof stored);
  std::memcpy(&limit, list.payload.data() + 8, sizeof limit);
  EXPECT_EQ(stored, 0u);
  // Half of the 8 MiB mounted above is 4 MiB, or 4194304 bytes.
  EXPECT_EQ(limit, 4u << 20);
  EXPECT_EQ(list.payload[4152], 1u);  // the ratio limit applies
  CacheIdentifier which;
  // The sizes lie on both sides of the limit: 4194305 must be refused and 4194304 accepted, so the
  // limit itself is still allowed. The larger goes first, while nothing is stored, so that its
  // refusal can only be due to its own size.
  for (std::uint64_t size : {(4u << 20) + 1, 4u << 20}) {
    JxCommHeader create = client.header(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_CACHE_FD_R, 4);
    create.putU8(JX_ARGUMENT_WORD0, 1);
    create.putU64(JX_ARGUMENT_WORD1, size);
    client.send(create, &which, sizeof which);
    TestDatagram reply = receiveTestDatagram(client.fd, 20000);
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.descriptor != -1, size == 4u << 20) << size;
    if (reply.descriptor != -1) close(reply.descriptor);
  }
}

// The CPU-load monitor: a load per CPU of the host's /proc/stat, the error reply with type
// 0 for a type it does not serve, and a request that another process leave affinity mode
// answered at once when no translator can be told, or once the process told has ended.
TEST_F(DaemonEndToEndTest, CpuLoadMonitorAnswers) {
  ASSERT_EQ(start().status, 0);
  RawClient requester;
  requester.send(requester.header(SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_LOAD_LIST_R, 3));
  Reply list = requester.receive();
  ASSERT_TRUE(list.received);
  EXPECT_EQ(list.header.type, QSMSG_CPU_LOAD_LIST_A);
  EXPECT_EQ(list.header.requestID, 3u);
  const std::int32_t count = list.header.getI32(JX_ARGUMENT_WORD0);
  std::string stat = readFile("/proc/stat");
  int highest = -1;
  // The leading newline skips the summary line "cpu", which opens the file, and at + 4 is the
  // character after "cpu". The highest number is used, not the number of lines, because CPUs that
  // are offline leave gaps: with cpu0, cpu1 and cpu3 the daemon must report 4 loads.
  for (std::size_t at = stat.find("\ncpu"); at != std::string::npos; at = stat.find("\ncpu", at + 1)) {
    if (std::isdigit(static_cast<unsigned char>(stat[at + 4]))) highest = std::atoi(stat.c_str() + at + 4);
  }
  EXPECT_EQ(count, highest + 1);
  ASSERT_EQ(list.payload.size(), static_cast<std::size_t>(count) * 4);
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t load;
    std::memcpy(&load, list.payload.data() + i * 4, 4);
    EXPECT_GE(load, -1);
    EXPECT_LE(load, 100);
  }
  // An answer type sent as a request serves here as the type that the monitor does not serve.
  requester.send(requester.header(SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_LOAD_LIST_A, 4));
  Reply refused = requester.receive();
  EXPECT_EQ(refused.header.type, 0);
  EXPECT_EQ(refused.header.requestID, 4u);
  JxCommHeader leave = requester.header(SERVICE_CPU_LOAD_MONITOR, QSMSG_DISABLE_AFFINITY_MODE_R, 5);
  leave.putU32(JX_ARGUMENT_WORD0, 0);
  requester.send(leave);
  Reply answer = requester.receive();
  EXPECT_EQ(answer.header.type, QSMSG_DISABLE_AFFINITY_MODE_A);
  EXPECT_EQ(answer.header.requestID, 5u);

  // The child writes a byte into this pipe once it has had a reply, so the parent names the
  // process to the daemon only after the daemon has dealt with it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t target = fork();
  if (target == 0) {
    RawClient client;
    client.stamp = ChannelStamp{7, 7};
    client.send(client.header(SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_AND_WATCH_R, 1));
    client.receive();
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(ready[1], &byte, 1);
    // The child stays alive until the parent kills it. Should a signal handler make pause return,
    // _exit keeps the child from running on into the parent's half of the test.
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  leave = requester.header(SERVICE_CPU_LOAD_MONITOR, QSMSG_DISABLE_AFFINITY_MODE_R, 6);
  leave.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(target));
  // The request is sent while the target still lives, and the target does nothing about it, so the
  // answer has to come from the daemon noticing its end. The waitpid matters: until it is reaped,
  // a killed process remains as a zombie whose pid still exists.
  requester.send(leave);
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
  answer = requester.receive();
  ASSERT_TRUE(answer.received);
  EXPECT_EQ(answer.header.type, QSMSG_DISABLE_AFFINITY_MODE_A);
  EXPECT_EQ(answer.header.requestID, 6u);
  EXPECT_EQ(answer.header.stampSeconds, 100);
  EXPECT_EQ(answer.header.senderPid, daemonPid);
  close(ready[0]);
  close(ready[1]);
}

// A watched process ends: its watcher gets exactly one notice once the tidy-up finds it.
TEST_F(DaemonEndToEndTest, WatcherLearnsOfTheWatchedProcesssEnd) {
  ASSERT_EQ(start().status, 0);
  RawClient watcher;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t watched = fork();
  if (watched == 0) {
    {
      // The inner block ends the client's lifetime before the parent is told to go on, so the
      // watched process then consists of nothing but the pause. The receive makes sure that the
      // daemon has handled its messages by then.
      RawClient client;
      client.stamp = ChannelStamp{7, 7};
      client.send(client.header(SERVICE_HELLO, QSMSG_HELLO_R));
      JxCommHeader get = client.header(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, 1);
      client.send(get);
      client.receive();
    }
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  JxCommHeader watch = watcher.header(SERVICE_PROCESS_MONITOR, QSMSG_WATCH_PROCESS_R);
  watch.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(watched));
  watcher.send(watch);
  watcher.send(watch);  // a repeated watch still yields one notice
  // Type 13 is not one this service accepts. It must leave only the log line checked at the end: a
  // reply to it would break the silence expected next.
  JxCommHeader wrongType = watcher.header(SERVICE_PROCESS_MONITOR, 13);
  watcher.send(wrongType);
  EXPECT_FALSE(watcher.receive(1500).received);  // nothing while it lives
  kill(watched, SIGKILL);
  // Reaping is needed for the notice: a zombie's pid still exists, so the process could still pass
  // for a living one.
  waitpid(watched, nullptr, 0);
  Reply notice = watcher.receive();
  ASSERT_TRUE(notice.received);
  EXPECT_EQ(notice.header.service, static_cast<std::uint32_t>(SERVICE_PROCESS_MONITOR));
  EXPECT_EQ(notice.header.type, QSMSG_WATCH_PROCESS_A);
  // The notice comes long after the watch request and answers no particular one, so it carries -1
  // in both stamp fields and request ID 0. A client has to recognise it by its service and type.
  EXPECT_EQ(notice.header.stampSeconds, -1);
  EXPECT_EQ(notice.header.stampNanoseconds, -1);
  EXPECT_EQ(notice.header.requestID, 0u);
  EXPECT_EQ(notice.header.getI32(JX_ARGUMENT_WORD0), watched);
  EXPECT_EQ(notice.header.senderPid, daemonPid);
  EXPECT_EQ(notice.credentials.pid, daemonPid);
  EXPECT_EQ(notice.credentials.uid, daemonUid());
  EXPECT_FALSE(watcher.receive(1500).received);
  EXPECT_NE(log().find("Ignored incorrect message type 13\n"), std::string::npos);
  close(ready[0]);
  close(ready[1]);
}

// A translator process that registers, then says goodbye when told: first with another
// pid in its header, then with its own.
TEST_F(DaemonEndToEndTest, GoodbyeDeletesOnlyTheSendersOwnRecord) {
  ASSERT_EQ(start().status, 0);
  RawClient watcher;
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  pid_t target = fork();
  if (target == 0) {
    RawClient client;
    client.stamp = ChannelStamp{3, 3};
    client.send(client.header(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, 5));
    char byte = client.receive().received ? 1 : 0;
    [[maybe_unused]] ssize_t ignored = write(fromChild[1], &byte, 1);
    // Each goodbye waits for a byte from the parent, which lets the parent check the effect of the
    // false pid 4321 before the true one is sent.
    for (std::int32_t senderPid : {4321, static_cast<std::int32_t>(getpid())}) {
      if (read(toChild[0], &byte, 1) != 1) _exit(1);
      JxCommHeader goodbye = client.header(SERVICE_GOODBYE, QSMSG_GOODBYE);
      goodbye.senderPid = senderPid;
      client.send(goodbye);
    }
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(fromChild[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1) << "the target got no reply";
  JxCommHeader watch = watcher.header(SERVICE_PROCESS_MONITOR, QSMSG_WATCH_PROCESS_R);
  watch.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(target));
  watcher.send(watch);
  ASSERT_EQ(write(toChild[1], &byte, 1), 1);
  // The log line shows that the false goodbye has been handled. Only then does the silence that
  // follows prove that the record survived it; otherwise the silence could just mean that the
  // message was still waiting.
  EXPECT_TRUE(eventually(
      [&] { return log().find("client attempt to delete another client - pids don't match") != std::string::npos; },
      5000));
  EXPECT_FALSE(watcher.receive(1500).received);
  ASSERT_EQ(write(toChild[1], &byte, 1), 1);
  Reply notice = watcher.receive();
  EXPECT_EQ(kill(target, 0), 0);  // the record went with the goodbye, not with the process
  ASSERT_TRUE(notice.received);
  EXPECT_EQ(notice.header.type, QSMSG_WATCH_PROCESS_A);
  EXPECT_EQ(notice.header.getI32(JX_ARGUMENT_WORD0), target);
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

TEST_F(DaemonEndToEndTest, MalformedTrafficLeavesTheDaemonServingAndItsDescriptorsUnchanged) {
  ASSERT_EQ(start().status, 0);
  RawClient client;
  unsigned char bytes[87] = {};
  // An empty datagram is valid on this kind of socket, and sending one returns 0, so all three
  // sizes can be checked in the same way.
  for (std::size_t size : {0u, 5u, 87u}) ASSERT_EQ(client.sendRaw(bytes, size), static_cast<ssize_t>(size));
  EXPECT_TRUE(client.daemonAnswers());
  const std::string fdDirectory = "/proc/" + std::to_string(daemonPid) + "/fd";
  // The count is taken after the daemon has answered, with the malformed datagrams behind it, so
  // it is a settled figure to compare with.
  const int before = countEntries(fdDirectory);
  int a = open("/dev/null", O_RDONLY);
  int b = open("/dev/zero", O_RDONLY);
  JxCommHeader hello = client.header(SERVICE_HELLO, QSMSG_HELLO_R);
  JxCommHeader hints = client.header(SERVICE_PERSISTENT_HINTS, QSMSG_SET_HINTS_R);
  // Message kinds alternate every round, and every third round passes two descriptors instead of
  // one. Rounds 0, 10, 20, 30 and 40 add a short datagram that also carries them. That makes 67
  // descriptors with the headers and 7 with the short ones, so a daemon that kept them would end
  // 74 above the first count.
  for (int i = 0; i < 50; ++i) {
    const JxCommHeader& h = i % 2 == 0 ? hello : hints;
    std::vector<int> passed = i % 3 == 0 ? std::vector<int>{a, b} : std::vector<int>{a};
    ASSERT_EQ(client.sendRaw(&h, sizeof h, passed), static_cast<ssize_t>(sizeof h));
    if (i % 10 == 0) {
      ASSERT_EQ(client.sendRaw(bytes, 5, passed), 5);
    }
  }
  EXPECT_TRUE(client.daemonAnswers());
  EXPECT_TRUE(eventually([&] { return countEntries(fdDirectory) == before; }, 15000))
      << countEntries(fdDirectory) << " != " << before;
  close(a);
  close(b);
}

// Any message kind may come with as many descriptors as the kernel passes at once: the
// daemon keeps none of them once the message is handled.
TEST_F(DaemonEndToEndTest, PassedDescriptorsAreNeverKept) {
  ASSERT_EQ(start().status, 0);
  RawClient client;
  ASSERT_TRUE(client.daemonAnswers());
  const std::string fdDirectory = "/proc/" + std::to_string(daemonPid) + "/fd";
  const int before = countEntries(fdDirectory);
  // Replies to an unnamed sender never arrive, so the bound client's socket stays clear.
  RawClient sender(false);
  std::vector<JxCommHeader> kinds;
  // The range is walked to collect every type in it that has a layout; findMessageLayout returns
  // null for the others. A new message type below 64 is therefore covered without a change here.
  for (std::int32_t type = -3; type < 64; ++type) {
    if (const MessageLayout* layout = findMessageLayout(type)) kinds.push_back(sender.header(layout->service, type));
  }
  kinds.push_back(sender.header(7, 17));
  JxCommHeader otherVersion = sender.header(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R);
  otherVersion.apiVersion = 5;
  kinds.push_back(otherVersion);
  const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(passed, 0);
  unsigned char shortDatagram[5] = {};
  // 253 is the most descriptors that Linux accepts in one message. For each kind the three rounds
  // pass 1 + 16 + 253 = 270 descriptors in all.
  for (std::size_t count : {1u, 16u, 253u}) {
    // One open file is enough, because the kernel gives the receiver a new descriptor for each
    // entry, even when the entries are the same.
    const std::vector<int> descriptors(count, passed);
    for (const JxCommHeader& kind : kinds) {
      ASSERT_EQ(sender.sendRaw(&kind, sizeof kind, descriptors), static_cast<ssize_t>(sizeof kind))
          << kind.type << ": " << std::strerror(errno);
    }
    ASSERT_EQ(sender.sendRaw(shortDatagram, sizeof shortDatagram, descriptors), 5);
  }
  close(passed);
  // The requests to leave affinity mode name process 0, which no translator can be: each
  // is answered at once, at the client socket of the sender's pid, the bound client's.
  for (int round = 0; round < 3; ++round) {
    // One answer is due for each of the three descriptor counts. They are taken off the socket
    // here so that they do not mix with the check that follows.
    Reply answer = client.receive();
    EXPECT_TRUE(answer.received);
    EXPECT_EQ(answer.header.type, QSMSG_DISABLE_AFFINITY_MODE_A);
  }
  EXPECT_TRUE(client.daemonAnswers());
  EXPECT_TRUE(eventually([&] { return countEntries(fdDirectory) == before; }, 15000))
      << countEntries(fdDirectory) << " != " << before;
}

// The resident memory of a process in KiB, from its status file.
long residentKiB(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  // The searched text is 7 characters long, so the number starts after at + 7. strtol skips the
  // blanks before it and stops at the unit: "VmRSS:    5120 kB" gives 5120. A status without this
  // line gives -1, which the caller's check for a value above 0 catches.
  const std::size_t at = status.find("\nVmRSS:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 7, nullptr, 10);
}

// A client that never reads, with a tiny receive buffer, sends thousands of large
// requests: another client's request is still answered (within a bound far beyond what
// it takes), and the daemon does not keep the flood.
TEST_F(DaemonEndToEndTest, AClientThatNeverReadsCannotStallAService) {
  ASSERT_EQ(start().status, 0);
  RawClient client;
  ASSERT_TRUE(client.daemonAnswers());
  const long before = residentKiB(daemonPid);
  ASSERT_GT(before, 0);
  int sent[2];
  ASSERT_EQ(pipe(sent), 0);
  pid_t mute = fork();
  if (mute == 0) {
    RawClient flooder;
    // The kernel raises so small a value to its own minimum, so the buffer still takes a little
    // before it is full. As the child does not read, the replies soon have nowhere to go.
    int tiny = 1;
    setsockopt(flooder.fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    // The request itself needs no payload. The 32768 extra bytes are there to make any queue of
    // waiting requests show up in the daemon's memory.
    std::vector<unsigned char> datagram(sizeof(JxCommHeader) + 32768, 0);
    JxCommHeader get = flooder.header(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, 1);
    std::memcpy(datagram.data(), &get, sizeof get);
    char byte = 1;
    for (int i = 0; i < 5000; ++i) {
      if (flooder.sendRaw(datagram.data(), datagram.size()) != static_cast<ssize_t>(datagram.size())) byte = 0;
    }
    [[maybe_unused]] ssize_t ignored = write(sent[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  // The read blocks until all 5000 sends are done, so the other client's request is made behind
  // the whole flood. The byte is 0 if any send was incomplete, and the results below would then
  // prove nothing.
  ASSERT_EQ(read(sent[0], &byte, 1), 1);
  EXPECT_EQ(byte, 1) << "the flood was not sent";
  JxCommHeader get = client.header(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, 42);
  client.send(get);
  Reply reply = client.receive(10000);
  EXPECT_TRUE(reply.received);
  EXPECT_EQ(reply.header.type, QSMSG_GET_HINTS_A);
  EXPECT_EQ(reply.header.requestID, 42u);
  // 5000 requests of 32 KiB would be 160 MiB.
  const long grown = residentKiB(daemonPid) - before;
  // The bound of 48 MiB leaves room for ordinary growth, yet is less than a third of what the
  // flood would take if it were kept.
  EXPECT_LT(grown, 48 * 1024) << "KiB";
  kill(mute, SIGKILL);
  waitpid(mute, nullptr, 0);
  close(sent[0]);
  close(sent[1]);
  EXPECT_TRUE(client.daemonAnswers());
}

// A client changes its stamp while earlier requests still wait: those requests are
// refused and the daemon goes on.
TEST_F(DaemonEndToEndTest, StampChangesWhileRequestsWaitAreRefusedNotFatal) {
  ASSERT_EQ(start().status, 0);
  RawClient client;
  JxCommHeader set = client.header(SERVICE_PERSISTENT_HINTS, QSMSG_SET_HINTS_R);
  std::uint32_t pairs[512] = {};
  set.putU32(JX_ARGUMENT_WORD1, 256);
  // The stamp switches between 1000 and 1001, so each request differs in stamp from the one before
  // it. The 256 pairs, 2048 bytes, make each request some work to handle, so that others are
  // likely to be waiting when the stamp changes.
  for (int i = 0; i < 400; ++i) {
    set.stampSeconds = 1000 + i % 2;
    client.send(set, pairs, sizeof pairs);
  }
  // Requests under a new stamp are refused while the old stamp's still wait.
  EXPECT_TRUE(eventually([&] { return client.daemonAnswers(500); }, 20000));
  EXPECT_EQ(kill(daemonPid, 0), 0);
}

TEST_F(DaemonEndToEndTest, TidyUpRemovesWhatEndedTranslatorsOfAnyUserLeft) {
  ASSERT_EQ(start().status, 0);
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string left = clientPrefix + "99999";
  // This name is not a pid, so the tidy-up must leave it alone. It is checked after the other
  // directory has gone, which shows that a tidy-up has really passed over it.
  const std::string hidden = clientPrefix + ".x";
  ASSERT_EQ(mkdir(hidden.c_str(), 0775), 0);
  ASSERT_EQ(mkdir(left.c_str(), 0775), 0);
  ASSERT_EQ(chmod(left.c_str(), 0775), 0);  // as a translator makes it, under a umask of 0
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/s", left.c_str());
  // Binding creates the socket file, and closing the socket does not delete it. The tidy-up
  // therefore meets a directory that is not empty and has to remove the file before the directory.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  // As a translator run by nobody leaves them: its own, in the daemon's group.
  ASSERT_EQ(chown(address.sun_path, nobody->pw_uid, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chown(left.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
  struct stat status;
  ASSERT_EQ(stat(left.c_str(), &status), 0);
  // The group comes from the set-group-ID bit on the client directory, and a group of -1 in chown
  // left it unchanged. The daemon no longer runs as root, so it needs this group and the mode 0775
  // to delete the socket file inside. The directory itself it may remove despite the sticky bit,
  // because it owns the parent.
  EXPECT_EQ(status.st_gid, daemonGid());
  EXPECT_TRUE(eventually([&] { return !exists(left); }, 30000)) << log();
  EXPECT_TRUE(exists(hidden));
}

TEST_F(DaemonEndToEndTest, SignalsOtherThanTermAreLoggedAndIgnored) {
  ASSERT_EQ(start().status, 0);
  RawClient client;
  kill(daemonPid, SIGHUP);
  EXPECT_TRUE(eventually([&] { return log().find("Caught SIGNAL 1, ignored\n") != std::string::npos; }));
  // A SIGSEGV sent with kill is marked SI_USER, unlike one raised by a real memory fault, and the
  // log line shows that the daemon looks at this mark before it ignores the signal.
  kill(daemonPid, SIGSEGV);
  EXPECT_TRUE(eventually([&] { return log().find("Caught SIGNAL 11 SI_USER - ignoring\n") != std::string::npos; }));
  EXPECT_TRUE(client.daemonAnswers());
  kill(daemonPid, SIGSEGV);  // the handler is back for the next one
  EXPECT_TRUE(client.daemonAnswers());
}

TEST_F(DaemonEndToEndTest, TermUnderTrafficStopsInOrder) {
  ASSERT_EQ(start().status, 0);
  std::atomic<bool> stop{false};
  std::thread traffic([&] {
    // The client is unnamed, so replies do not reach it and receive(5) only paces the loop.
    // Results of the sends are ignored because they fail once the daemon has gone.
    RawClient client(false);
    JxCommHeader get = client.header(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, 3);
    JxCommHeader refused = client.header(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_HEADER_R, 4);
    while (!stop) {
      client.sendRaw(&get, sizeof get);
      client.sendRaw(&refused, sizeof refused);
      client.receive(5);
    }
  });
  usleep(300000);
  // No ASSERT may stand between the creation of the thread and its join: an early return would
  // destroy a running std::thread, which ends the whole program.
  EXPECT_EQ(stopWith(SIGTERM), 1);
  stop = true;
  traffic.join();
  std::string text = log();
  std::size_t caught = text.find("Caught SIGTERM\n");
  ASSERT_NE(caught, std::string::npos) << text;
  // The search starts at the SIGTERM line, so the terminating line counts only if it was logged
  // after it.
  EXPECT_NE(text.find("brannok-vexa-daemon is terminating\n", caught), std::string::npos) << text;
  EXPECT_FALSE(exists(socketPath));
  EXPECT_FALSE(exists(lockPath));
  EXPECT_FALSE(exists(clientDirectory));
}

TEST_F(DaemonEndToEndTest, InitScriptStartsAndStopsTheDaemon) {
  const std::string wrapper = "/etc/opt/brannok-vexa/run-daemon";
  // The init script runs whatever DAEMON names as a single program, so the emulator and its
  // options are wrapped in a script. The exec puts the daemon in the shell's place, leaving no
  // shell process in between, and "$@" hands on the arguments.
  writeFile(wrapper,
            "#!/bin/sh\nexec " + std::string(emulator) + " -L " + sysroot + " " + VEXA_DAEMON_PATH + " \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  const std::string script = std::string(VEXA_SOURCE_ROOT) + "/etc/init.d/brannok-vexa";
  const std::vector<std::string> environment = {"DAEMON=" + wrapper};
  Outcome started = runCommand({"/bin/sh", script, "start"}, environment);
  EXPECT_EQ(started.status, 0) << started.err;
  // The script returns once the daemon has detached; the detached child makes the socket.
  EXPECT_TRUE(eventually([] { return exists(socketPath); }));
  // The daemon was not launched through start, so its pid is taken from the lock. This comes after
  // the wait for the socket, since the detached child may still be starting when the script
  // returns.
  daemonPid = lockHolder();
  Outcome again = runCommand({"/bin/sh", script, "start"}, environment);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("[Error: 0004]"), std::string::npos) << again.err;
  Outcome usage = runCommand({"/bin/sh", script, "restart"}, environment);
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.err.find("Usage: /etc/init.d/brannok-vexa [start|stop]\n"), std::string::npos) << usage.err;
  Outcome stopped = runCommand({"/bin/sh", script, "stop"}, environment);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  // There is no polling here: stop must not return before the daemon has removed its socket.
  EXPECT_FALSE(exists(socketPath));
  int status = 0;
  // The detached daemon is handed to process 1, the test itself, so it can be waited for although
  // the script launched it. Afterwards its pid is no longer valid, and daemonPid is set to -1 so
  // that it is not taken for a running daemon.
  EXPECT_EQ(waitpid(daemonPid, &status, 0), daemonPid);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  daemonPid = -1;
}

}  // namespace
