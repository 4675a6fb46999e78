/*
 * Takes the process from its start to a serving daemon: configuration, change to the daemon user,
 * paths, lock, fork, services, socket and then the receive loop. daemonMain fixes the order, and
 * later steps lean on earlier ones: the lock file and the client directory are made after the
 * change of user, so that they belong to it, and the lock is held before an old socket file is
 * removed. daemonPaths, lockDescriptor and the daemon socket carry the state from step to step,
 * and cleanup takes it down at exit.
 */
#include "jxDaemon/server/DaemonStartup.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libintl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonPaths.h"
#include "jxDaemon/common/JxdConfig.h"
#include "jxDaemon/common/linux26/Credentials.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/DaemonErrorManagerSwitches.h"
#include "jxDaemon/server/DaemonMainLoop.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonSignals.h"
#include "jxDaemon/server/DaemonUtils.h"
#include "jxDaemon/server/services/ServiceSlots.h"
#include "utilities/common/BuildInfo.h"
#include "utilities/common/InstallationPaths.h"
#include "utilities/config/CFParser.h"

const char* const DAEMON_CONFIG_PATH = InstallationPaths::configFile;
sockaddr_un daemonAddress;
int lockDescriptor = -1;

namespace {

const char* const INIT_SCRIPT_NAME = "brannok-vexa";

// The client directory: readable and writable by every user, sticky, and set-group-id so
// that every client's directory belongs to the daemon's group.
constexpr mode_t CLIENT_DIRECTORY_MODE = 03777;

[[noreturn]] void jxdCannotStart() {
  daemonReport(REPORT_USER_ERROR,
               gettext("[%s] %s not starting due to errors. Please correct the problem and try again.\n"), DAEMON_NAME,
               DAEMON_NAME);
  std::exit(1);  // not reached
}

void reportAlreadyRunning() {
  daemonReport(REPORT_USER_WARNING,
               gettext("[%s][Error: 0004] %s is already running (lock file detected). You do not need to invoke %s "
                       "again.\n"),
               DAEMON_NAME, DAEMON_NAME, DAEMON_NAME);
}

// The name of a user, cut to 127 characters; "unknown" when there is none.
void userName(uid_t uid, char* name, std::size_t size) {
  // getpwuid may reuse one static record, so the name is copied out before the next lookup.
  passwd* entry = getpwuid(uid);
  std::snprintf(name, size, "%.127s", entry != nullptr ? entry->pw_name : "unknown");
}

// Closes the descriptors first..last but the two kept ones: a call per run between them
// (a descriptor limit of many thousands made a close per descriptor a large part of a
// start under an emulator), a close per descriptor where close_range is missing.
void closeAllBut(long first, long last, int keptA, int keptB) {
  // With 0 to 1023 and 3 and 5 kept, the passes close 0 to 2, then 4, then 6 to 1023. A kept value
  // of -1 lies below the range and changes nothing.
  const long kept[2] = {std::min(keptA, keptB), std::max(keptA, keptB)};
  long from = first;
  for (long stop : {kept[0], kept[1], last + 1}) {
    if (stop < from) continue;
    const long to = std::min(stop, last + 1) - 1;
    if (to >= from && close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) != 0) {
      for (long fd = to; fd >= from; --fd) close(static_cast<int>(fd));
    }
    from = stop + 1;
  }
}

// Closes every descriptor but the lock file and the log, then keeps 0, 1 and 2 taken on
// /dev/null so that no later socket or file can become standard error.
void closeDescriptors() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    daemonReport(REPORT_INTERNAL_ERROR, "Cannot getrlimit(RLIMIT_NOFILE) errno=%d\n", errno);
  }
  const int logFd = daemonLogDescriptor();
  // The lock's descriptor has to stay open: closing any descriptor of that file drops the
  // process's lockf lock on it.
  closeAllBut(0, static_cast<long>(limit.rlim_cur) - 1, lockDescriptor, logFd);
  for (int fd = 0; fd < 3; ++fd) {
    if (fd == lockDescriptor || fd == logFd) continue;
    // open returns the lowest free number, so going upwards it gives fd itself; any other number
    // is surplus and is closed again.
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) close(opened);
  }
}

}  // namespace

// Without a configuration file the switches keep the values they have and nothing is logged. Must
// run after registerSwitches and before a switch is used, as localisationFilesDir is in
// daemonMain.
void initialiseJXDConfig(int, char**) {
  char path[4097];
  std::snprintf(path, sizeof path, "%s", DAEMON_CONFIG_PATH);
  struct stat status;
  if (stat(path, &status) != 0) return;
  JxdConfig configuration;
  CFParser parser(path, &configuration);
  // Neither the log nor the system log may be there yet: what the parser reports goes to
  // standard error too.
  echoDaemonReportsToStandardError(true);
  parser.parseConfigFile();
  echoDaemonReportsToStandardError(false);
  daemonReport(REPORT_LOG_RECORD, "Using %s\n", path);
}

bool dropPrivileges() {
  passwd* user = getpwnam("daemon");
  group* daemonGroup = getgrnam("daemon");
  if (user == nullptr || daemonGroup == nullptr) return false;
  const uid_t uid = user->pw_uid;
  const gid_t gid = daemonGroup->gr_gid;
  // The groups go first, because after setuid the process no longer has the right to change them.
  // Without root rights setgroups already fails, and the result is false.
  if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return false;
  uid_t realUid, effectiveUid, savedUid;
  gid_t realGid, effectiveGid, savedGid;
  if (getresuid(&realUid, &effectiveUid, &savedUid) != 0 || getresgid(&realGid, &effectiveGid, &savedGid) != 0) {
    return false;
  }
  // setuid as root changes the real, effective and saved ids together; one left behind would be a
  // way back to the old user.
  if (realUid != uid || effectiveUid != uid || savedUid != uid) return false;
  if (realGid != gid || effectiveGid != gid || savedGid != gid) return false;
  // Root must be out of reach for good.
  if (uid != 0 && setuid(0) == 0) return false;
  return true;
}

bool createSockDir() {
  // The client prefix ends in "/"; stat and mkdir take it as it is.
  const char* directory = daemonPaths.clientPrefix;
  struct stat status;
  if (stat(directory, &status) != 0) {
    if (errno != ENOENT) return true;
    // The umask would take bits away from mkdir's mode, so it is zero for this call. errno is
    // saved before chmod and umask, since chmod may change it.
    mode_t previous = umask(0);
    int made = mkdir(directory, CLIENT_DIRECTORY_MODE);
    int error = errno;
    if (made == 0) chmod(directory, CLIENT_DIRECTORY_MODE);  // mkdir may drop the set-group-id bit
    umask(previous);
    if (made != 0) {
      daemonReport(REPORT_USER_WARNING,
                   gettext("[%s][Error: 0006] Failed to make the directory '%s' (error ('%s', %d)). Please check the "
                           "permissions on the directory and try again.\n"),
                   DAEMON_NAME, directory, std::strerror(error), error);
      return false;
    }
    return true;
  }
  const uid_t self = geteuid();
  if (status.st_uid != self) {
    char selfName[128];
    char ownerName[128];
    userName(self, selfName, sizeof selfName);
    userName(status.st_uid, ownerName, sizeof ownerName);
    daemonReport(REPORT_USER_WARNING,
                 gettext("[%s][Error: 0007] Socket directory '%s' must be owned by user '%s' (id %d) but is owned by "
                         "user '%s' (id %d). Please correct the ownership on the directory and try again.\n"),
                 DAEMON_NAME, directory, selfName, static_cast<int>(self), ownerName, static_cast<int>(status.st_uid));
    return false;
  }
  if ((status.st_mode & 07777) != CLIENT_DIRECTORY_MODE) chmod(directory, CLIENT_DIRECTORY_MODE);
  return true;
}

// The file's presence alone does not mean that a daemon is running: one left behind is opened and
// reused, and only a lock on it counts. It is opened for writing because lockf needs that to lock.
bool createLockFile() {
  lockDescriptor = open(daemonPaths.lockPath, O_RDWR | O_CLOEXEC);
  if (lockDescriptor < 0) lockDescriptor = open(daemonPaths.lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (lockDescriptor < 0) {
    int error = errno;
    daemonReport(REPORT_USER_WARNING,
                 gettext("[%s][Error: 0003] Failed to open lock file '%s' (error ('%s', %d)). Please check the "
                         "permissions on the directory and lock file, then try again.\n"),
                 DAEMON_NAME, daemonPaths.lockPath, std::strerror(error), error);
    return false;
  }
  return true;
}

// Runs before the fork, while standard error and the exit status still reach whoever started the
// daemon.
void createAndCheckEnvironment() {
  if (!openDaemonLog()) {
    int error = errno;
    daemonReport(REPORT_USER_WARNING,
                 gettext("[%s][Error: 0005] Failed to open log file '%s' (error ('%s', %d)). Please check the "
                         "permissions on the directory and log file, then try again.\n"),
                 DAEMON_NAME, daemonPaths.logPath, std::strerror(error), error);
    jxdCannotStart();
  }
  if (!createSockDir() || !createLockFile()) jxdCannotStart();
  // Only tests the lock, as one taken here would not pass to the child of the fork; daemonise
  // takes it afterwards.
  if (lockf(lockDescriptor, F_TEST, 10) != 0) {
    reportAlreadyRunning();
    jxdCannotStart();
  }
}

void daemonise() {
  createAndCheckEnvironment();
  if (JxdSwitches::daemonFork) {
    pid_t child = fork();
    if (child < 0) daemonReport(REPORT_INTERNAL_ERROR, "fork() FAILED %d", errno);
    if (child > 0) std::exit(0);
  }
  // Another daemon may have taken the lock since the test, so this can still fail. Standard error
  // is open until closeDescriptors, so the message can still be seen.
  if (lockf(lockDescriptor, F_TLOCK, 10) != 0) {
    reportAlreadyRunning();
    jxdCannotStart();
  }
  setsid();
  if (chdir("/") != 0) daemonReport(REPORT_LOG_RECORD, "chdir(\"/\") FAILED %d", errno);
  closeDescriptors();
  // With no umask, a socket file bound later gets write permission for every user, which clients
  // need in order to send to it.
  umask(0);
}

void createSocket() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) daemonReport(REPORT_INTERNAL_ERROR, "socket() FAILED %d", errno);
  DaemonUtils::daemonSocket = fd;
  // A socket file left by an earlier run would make bind fail with EADDRINUSE; the lock is held by
  // now, so no other daemon holding it is using that file. A path that starts with a zero byte is
  // an abstract address and has no file.
  if (daemonPaths.socketPath[0] != '\0') unlink(daemonPaths.socketPath);
  if (bind(fd, reinterpret_cast<sockaddr*>(&daemonAddress), JX_SOCKET_ADDRESS_LENGTH) != 0) {
    daemonReport(REPORT_INTERNAL_ERROR, "bind() FAILED %d", errno);
  }
  if (!enableCredentialPassing(fd)) daemonReport(REPORT_INTERNAL_ERROR, "setsockopt() FAILED %d", errno);
  DaemonUtils::findMaximumPacketSize(fd);
}

// Runs through atexit on a std::exit after daemonise, fatal reports included, so it must cope with
// a start that got only part of the way; hence the tests for -1. After SIGTERM, stopServices has
// already been called once.
void cleanup() {
  daemonReport(REPORT_LOG_RECORD, "%s is terminating\n\n", DAEMON_NAME);
  stopServices();
  clientManager().tidyExitedClients();
  if (DaemonUtils::daemonSocket != -1) close(DaemonUtils::daemonSocket);
  if (lockDescriptor != -1) close(lockDescriptor);
  if (daemonPaths.socketPath[0] != '\0') unlink(daemonPaths.socketPath);
  unlink(daemonPaths.lockPath);
  // rmdir removes only an empty directory, so it stays while clients still have entries in it.
  rmdir(daemonPaths.clientPrefix);
  JxdSwitches::releaseAll();
}

void daemonMain(int argc, char** argv) {
  DaemonErrorManagerSwitches::registerSwitches();
  initialiseJXDConfig(argc, argv);
  std::setlocale(LC_ALL, "");
  // Comes after the configuration, which may have changed the directory, and before the first
  // gettext call.
  bindtextdomain(INIT_SCRIPT_NAME, DaemonErrorManagerSwitches::localisationFilesDir);
  textdomain(INIT_SCRIPT_NAME);
  if (!dropPrivileges()) {
    daemonReport(REPORT_USER_ERROR,
                 gettext("[%s][Error: 0008] %s cannot change user or group. Please invoke the %s as root.\n"),
                 DAEMON_NAME, DAEMON_NAME, DAEMON_NAME);
  }
  if (makeDaemonPaths() == 0) daemonReport(REPORT_USER_ERROR, "Couldn't make daemon paths\n");
  if (argc > 1) {
    daemonReport(REPORT_USER_ERROR,
                 gettext("[%s][Error: 0001]  %s \"%s\"\n%s\n[%s] Usage: /etc/init.d/%s [start|stop]\n"), DAEMON_NAME,
                 DAEMON_NAME, argv[0], BuildInfo::versionBanner(), DAEMON_NAME, INIT_SCRIPT_NAME);
  }
  daemonise();
  // Registered only now: earlier, the exit of the forking parent, or of a second daemon that found
  // the lock taken, would delete the running daemon's lock and socket files.
  std::atexit(cleanup);
  daemonReport(REPORT_LOG_RECORD, "%s %dMb\n", JxdSwitches::storagePath, static_cast<int>(JxdSwitches::storageMaxSize));
  // Must be set before the handlers go in, since signalHandler2 compares against it.
  daemonMainThread = pthread_self();
  daemonReport(REPORT_LOG_RECORD, "Started pid=%d\n%s\n", static_cast<int>(getpid()), BuildInfo::versionBanner());
  std::memset(&daemonAddress, 0, sizeof daemonAddress);
  daemonAddress.sun_family = AF_UNIX;
  // Keeps at least one zero byte after the path: with the 108 bytes of sun_path on Linux, a length
  // of 107 passes and 108 is refused.
  if (daemonPaths.socketPathLength > sizeof daemonAddress.sun_path - 1) {
    daemonReport(REPORT_INTERNAL_ERROR, "Path too long for AF_UNIX");
  }
  std::memcpy(daemonAddress.sun_path, daemonPaths.socketPath, daemonPaths.socketPathLength);
  registerSignalHandlers();
  // The services start before the socket exists, so the first request already finds them.
  if (startServices() < 1) daemonReport(REPORT_INTERNAL_ERROR, "No services to start");
  createSocket();
  mainLoop();
}
