#pragma once

#include <cstdint>

// What the host's /proc and signal 0 tell of a process or thread id the subject names (in
// a /proc path, a ptrace request, move_pages or an execve path): the thread group it
// belongs to, whether that is this subject process, another process or init, and the
// state the kernel reports. A translator process is not a plain process: helper processes
// that run the translator's own executable are counted as the translator they serve, the
// daemon listener thread is invisible, and a process made by clone without CLONE_THREAD
// runs as a thread of the translator that made it. Nothing is cached between records; a
// record fills each field once and answers from it afterwards. A record belongs to the
// thread that made it. The host's /proc, tgkill and the kernel's process-id limit are
// reached through SyscallLinks.
class ProcessInformation {
 public:
  enum Kind { UNKNOWN = -1, THIS_PROCESS = 0, OTHER_PROCESS = 1, INIT_PROCESS = 2 };
  enum State { STATE_UNKNOWN = -1, RUNNING = 0, SLEEPING = 1, STOPPED = 2, ZOMBIE = 3, DISK_SLEEP = 4, DEAD = 5 };
  // The same kinds under the scheduling calls' names, and the asking role of a subject
  // process made by clone without CLONE_THREAD (it runs as a thread of its maker).
  static constexpr std::int32_t KIND_UNKNOWN = UNKNOWN;
  static constexpr std::int32_t KIND_THIS_PROCESS = THIS_PROCESS;
  static constexpr std::int32_t KIND_OTHER_PROCESS = OTHER_PROCESS;
  static constexpr std::int32_t KIND_INIT = INIT_PROCESS;
  static constexpr std::int32_t ROLE_CLONED_PROCESS = 2;

  // The id asked about and the asking thread's processRelation (0 a thread, 1 a vfork
  // child, 2 a clone without CLONE_THREAD); the other fields start unknown.
  ProcessInformation(std::int32_t pid, std::int32_t askingRole);

  // Fills kind (and through probeProcess the thread group, possibly the state). Nothing
  // when the kind is known already.
  void determineProcessKind();
  // The kind of pid as a thread of askingRole finds it (the /proc descriptor type's routing).
  static std::int32_t kindOf(std::int32_t pid, std::int32_t askingRole);
  // Fills the thread group; stores this process's id through ownPid when given. The
  // daemon listener thread's id is left unknown (and ownPid unwritten).
  void probeProcess(std::int32_t* ownPid);
  // Reads the state once.
  void ensureStatusRead();
  // Parses the status file of pid: the Tgid value or -1; the state through state when
  // given (DEAD when the file does not exist). Lines are found by their labels.
  std::int32_t readStatus(std::int32_t pid, std::int32_t* state);
  // Attributes a helper process of a translator to the translator it serves, following
  // PPid from pid while each step is a single-threaded run of this translator's
  // executable; stops at this process (ownPid), at pid or at the first other process.
  std::int32_t readTaskAndExe(std::int32_t pid, std::int32_t ownPid);
  // The state as its letter and text ("R (running)" ...). A state the kernel reports that
  // is none of the six gives the host's own letter and text; no readable state gives
  // 'X' and "X (dead)". Reads the state first when it is not known.
  char getStateAsChar();
  const char* getStateAsString();

  std::int32_t pid;
  std::int32_t threadGroup;
  std::int32_t kind;
  std::int32_t state;
  std::int32_t askingRole;

 private:
  // The State line as the host wrote it, for states that are none of the six.
  char hostStateText[32] = {};
};
