#pragma once

#include <cstddef>
#include <cstdint>

#include "fuse/Slinux-Sx86/LocalDescriptorTable.h"
#include "fuse/vocabulary/SyscallCall.h"
#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The i386 system calls: the constant table of the 333 handlers (index = call number,
// generated from tools/syscalls at build time), the dispatcher and the handlers. The
// dispatcher reads the six arguments once through the subject conventions and hands them
// to the handler as the call (SyscallCall), with the error flag beside it.
class SyscallHandler {
 public:
  using Entry = SyscallReturn (*)(ThreadContext* context, SyscallCall call, SyscallError error);
  static constexpr std::uint32_t CALL_COUNT = 333;

  // Runs the handler of the number in orig_eax and hands its result to the subject
  // conventions (setSyscallResult), which write EAX. A number of CALL_COUNT or more (taken
  // unsigned) answers ENOSYS without a handler, unless a row beside the table serves it.
  // inSyscallHandler is 1 while the handler runs.
  static void dispatchSyscall(ThreadContext* context);
  // The part of the dispatch before the hand-over: the arguments read, then the result,
  // sign-extended, with the flag set as the handler (or the ENOSYS answer) left it. The
  // rows come through SyscallLinks::rowOf.
  static std::int64_t runCall(ThreadContext* context, std::uint32_t number, SyscallError error);
  // The handler of a number: the table's row, a row beside the table, or null.
  static Entry tableRow(std::uint32_t number);

  // The table and the rows beside it.
  struct RowBeside {
    std::uint32_t number;
    Entry entry;
  };
  static constexpr std::size_t ROWS_BESIDE_TABLE = 1;
  static const Entry syscallTable[CALL_COUNT];
  static const RowBeside rowsBesideTable[ROWS_BESIDE_TABLE];

  // The shared handlers: ENOSYS; and ENOSYS for a call the system does not serve, logged
  // once per number as "Unserved syscall %d(0x%x,0x%x,0x%x,0x%x,0x%x,0x%x) answered ENOSYS".
  static SyscallReturn returnEnosys(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn unimplemented(ThreadContext* context, SyscallCall call, SyscallError error);

  // Exit, waiting, process signals and identities. exit ends the thread (the process when
  // it is the last one registered); exit_group ends the process; neither returns to the
  // dispatcher. set_tid_address answers the caller's thread id.
  static SyscallReturn exit(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn exit_group(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn waitpid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn wait4(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn waitid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn kill(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn tkill(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn tgkill(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getpid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn gettid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn set_tid_address(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn pause(ThreadContext* context, SyscallCall call, SyscallError error);

  // Signal actions and signal return: sigaction (67), rt_sigaction (174, set size 8),
  // sigreturn (119) and rt_sigreturn (173); the returns leave through the run loop.
  static SyscallReturn sigaction(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rt_sigaction(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sigreturn(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rt_sigreturn(ThreadContext* context, SyscallCall call, SyscallError error);

  // Signal masks, pending signals, waits for signals, alternate stacks, alarm and signal
  // descriptors. The rt_ forms, signalfd and signalfd4 take set size 8 only (EINVAL
  // otherwise), except rt_sigpending, whose size the host judges.
  static SyscallReturn sigprocmask(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rt_sigprocmask(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sgetmask(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn ssetmask(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sigpending(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rt_sigpending(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sigsuspend(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rt_sigsuspend(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rt_sigtimedwait(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rt_sigqueueinfo(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sigaltstack(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn alarm(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn signalfd(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn signalfd4(ThreadContext* context, SyscallCall call, SyscallError error);

  // Waiting for descriptors. A set or an epoll registration may name only descriptors of
  // the subject's table (EBADF otherwise); the waits end early for a subject signal.
  static SyscallReturn select(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn old_select(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn pselect6(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn poll(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn ppoll(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn epoll_create(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn epoll_create1(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn epoll_ctl(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn epoll_wait(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn epoll_pwait(ThreadContext* context, SyscallCall call, SyscallError error);

  // Thread areas: the TLS records 6 to 8 of the thread's descriptor table and the
  // process's local descriptor table (a read copies at most the table's 128 KiB and
  // answers 0).
  static SyscallReturn set_thread_area(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn get_thread_area(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn modify_ldt(ThreadContext* context, SyscallCall call, SyscallError error);

  // What the subject learns of the machine: the three uname forms (59, 109, 122), whose
  // machine is "i686" and whose release, in the two newer forms, ends with its leading
  // numeric part.
  static SyscallReturn oldolduname(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn olduname(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn newuname(ThreadContext* context, SyscallCall call, SyscallError error);

  // The process's resources. The host's descriptor limit stays one above the subject's
  // (that descriptor is the translator's) and the subject's descriptor table has as many
  // slots as its soft limit; getrlimit clamps limits to 0xFFFFFFFF, old_getrlimit to
  // 0x7FFFFFFF; prlimit64 (340, beside the table) serves the calling process through the
  // same roads and passes another process's limits to the host.
  static SyscallReturn getrlimit(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn old_getrlimit(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setrlimit(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn prlimit64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getrusage(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sysinfo(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn personality(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn umask(ThreadContext* context, SyscallCall call, SyscallError error);

  // System V IPC (117): semaphores and message queues on the host's objects; a call the
  // multiplexer does not serve (shared memory among them) answers ENOSYS.
  static SyscallReturn ipc(ThreadContext* context, SyscallCall call, SyscallError error);

  // POSIX message queues (277-282): the host's queues; mq_open enters its descriptor in the
  // subject's table with the queue name.
  static SyscallReturn mq_open(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mq_unlink(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mq_timedsend(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mq_timedreceive(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mq_notify(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mq_getsetattr(ThreadContext* context, SyscallCall call, SyscallError error);

  // Asynchronous I/O (245-249): the host's contexts, the subject's handle the address of a
  // mirror of the host's completion ring.
  static SyscallReturn io_setup(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn io_destroy(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn io_getevents(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn io_submit(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn io_cancel(ThreadContext* context, SyscallCall call, SyscallError error);

  // Time, clocks, interval timers, POSIX timers and timer descriptors: the host keeps
  // every clock and timer, the handlers convert the i386 records. Sleeps give up the
  // thread's block store first and write their remainder only when a signal ended them.
  // setitimer carries microseconds of a million or more into the seconds and makes
  // negative seconds the longest time there is.
  static SyscallReturn time(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn stime(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn utime(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn times(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn gettimeofday(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn settimeofday(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setitimer(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getitimer(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn adjtimex(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn nanosleep(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn timer_create(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn timer_settime(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn timer_gettime(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn timer_getoverrun(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn timer_delete(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn clock_settime(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn clock_gettime(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn clock_getres(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn clock_nanosleep(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn utimes(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn timerfd_create(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn timerfd_settime(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn timerfd_gettime(ThreadContext* context, SyscallCall call, SyscallError error);

  // The calls naming a file relative to a directory descriptor (openat 295 to faccessat
  // 307, utimensat 320) and the I/O priorities (289, 290). The unlink forms of unlinkat
  // work on a path already copied from the subject.
  static SyscallReturn ioprio_set(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn ioprio_get(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn openat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mkdirat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mknodat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fchownat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn futimesat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fstatat64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn unlinkat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn renameat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn linkat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn symlinkat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn readlinkat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fchmodat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn faccessat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn utimensat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn performRmdirat(ThreadContext* context, SyscallError error, int dirfd, char* path,
                                      std::uint32_t flags);
  static SyscallReturn performUnlinkat(ThreadContext* context, SyscallError error, int dirfd, char* path,
                                       std::uint32_t flags);

  // The calls naming a file by a path alone. The chown forms share doChown (following a
  // last link) and doLchown (not following), which take the subject's path address and
  // 32-bit ids; the 16-bit forms widen 0xFFFF to -1.
  static SyscallReturn open(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn creat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn link(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn unlink(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn chdir(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mknod(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn chmod(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn lchown16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn access(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rename(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mkdir(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn rmdir(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn truncate(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn chown16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn truncate64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn lchown(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn chown(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn doChown(ThreadContext* context, SyscallError error, std::uint32_t path, std::uint32_t owner,
                               std::uint32_t group);
  static SyscallReturn doLchown(ThreadContext* context, SyscallError error, std::uint32_t path, std::uint32_t owner,
                                std::uint32_t group);

  // The world-root calls: chroot moves the subject's root inside the world (the host
  // process keeps its own), getcwd and readlink show host paths as the subject's, symlink
  // roots absolute texts, mount and umount convert their paths and keep the world's /proc
  // and /sys.
  static SyscallReturn mount(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn oldumount(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn umount(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn chroot(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn symlink(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn readlink(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getcwd(ThreadContext* context, SyscallCall call, SyscallError error);

  // Thread and process creation: clone (120), fork (2) and vfork (190). A clone flag set
  // the system cannot serve is answered EINVAL, as is unshare (310), logged once each.
  static SyscallReturn clone(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn unshare(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fork(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn vfork(ThreadContext* context, SyscallCall call, SyscallError error);

  // Break and mappings: brk answers the new or unchanged break and never fails; the mmap
  // forms answer the mapping's address; munmap removes every area meeting its range.
  static SyscallReturn brk(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn old_mmap(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mmap2(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn munmap(ThreadContext* context, SyscallCall call, SyscallError error);
  // Byte streams: a buffer running into memory the call may not use moves the part before
  // it; a buffer whose first byte is unusable gets the kernel's own answer.
  static SyscallReturn read(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn write(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn pread64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn pwrite64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn readv(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn writev(ThreadContext* context, SyscallCall call, SyscallError error);
  // Descriptor calls. close, dup2 and dup3 hold the descriptor table's lock across their
  // host call; llseek serves _llseek.
  static SyscallReturn close(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn dup(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn dup2(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn dup3(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fcntl(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fcntl64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn lseek(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn llseek(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn ftruncate(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn ftruncate64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fchmod(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fchown16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fchown(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fsync(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fchdir(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn flock(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fadvise64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fadvise64_64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fallocate(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sync_file_range(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn pipe(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn pipe2(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn eventfd(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn eventfd2(ThreadContext* context, SyscallCall call, SyscallError error);
  // Inotify: host instances recorded as inotify descriptors; watched paths jailed into the
  // world (a last link followed unless the mask holds IN_DONT_FOLLOW).
  static SyscallReturn inotify_init(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn inotify_init1(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn inotify_add_watch(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn inotify_rm_watch(ThreadContext* context, SyscallCall call, SyscallError error);
  // Protection and remapping.
  static SyscallReturn mprotect(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mremap(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn remap_file_pages(ThreadContext* context, SyscallCall call, SyscallError error);
  // Locking, syncing, residency and advice: each walks its subject range piece by piece
  // (walkSubjectRange).
  static SyscallReturn msync(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mlock(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn munlock(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mlockall(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn munlockall(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn mincore(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn madvise(ThreadContext* context, SyscallCall call, SyscallError error);
  // move_pages moves the subject's pages at their host addresses.
  static SyscallReturn move_pages(ThreadContext* context, SyscallCall call, SyscallError error);

  // futex (240): the operations on words in subject memory, named by their host addresses,
  // compared values byte-reversed; the robust-list calls (311, 312) answer ENOSYS.
  static SyscallReturn futex(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn set_robust_list(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn get_robust_list(ThreadContext* context, SyscallCall call, SyscallError error);

  // The key-management calls (286 to 288): the host's keyrings, a keyring's serials read
  // in the subject's byte order; keyctl commands above 16 answer EOPNOTSUPP.
  static SyscallReturn add_key(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn request_key(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn keyctl(ThreadContext* context, SyscallCall call, SyscallError error);

  // ioctl (54): the request routed to its device family by its type byte and the kind of
  // the descriptor.
  static SyscallReturn ioctl(ThreadContext* context, SyscallCall call, SyscallError error);

  // User and group identities. The 16-bit forms widen an id argument of 0xFFFF to -1 and
  // show host ids of 0x10000 and above as 65534. Every change of identity but setgid and
  // the group lists is announced to the daemon first; the ids change for the calling
  // thread alone (raw host calls). setuid in a root process becoming another user saves
  // the translations, discards them and resumes the subject through the run loop.
  static SyscallReturn setuid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getuid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setgid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getgid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn geteuid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getegid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setreuid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setregid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getgroups16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setgroups16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setfsuid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setfsgid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setresuid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getresuid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setresgid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getresgid16(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getuid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getgid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn geteuid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getegid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setreuid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setregid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getgroups(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setgroups(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setresuid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getresuid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setresgid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getresgid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setuid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setgid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setfsuid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setfsgid(ThreadContext* context, SyscallCall call, SyscallError error);

  // Priorities, scheduling policies, CPU affinity and the current CPU. The subject's CPU
  // masks are arrays of 32-bit words, the host's of 64-bit words; the affinity calls read
  // and fill at most 8192 bytes of them.
  static SyscallReturn nice(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getpriority(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setpriority(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_setparam(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_getparam(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_setscheduler(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_getscheduler(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_yield(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_get_priority_max(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_get_priority_min(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_rr_get_interval(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_setaffinity(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sched_getaffinity(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getcpu(ThreadContext* context, SyscallCall call, SyscallError error);

  // Process control, the kernel log and capabilities. The process name stays the
  // subject's (the host's is the translator's); the kernel log is always empty.
  static SyscallReturn prctl(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn syslog(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn capget(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn capset(ThreadContext* context, SyscallCall call, SyscallError error);

  // _sysctl: the names of a fixed table (SysctlCall.h) through the host's call, their
  // values converted; another name is logged and refused with ENOTDIR.
  static SyscallReturn sysctl(ThreadContext* context, SyscallCall call, SyscallError error);
  // Quota control and the NFS server's control: the quota records converted and the paths
  // jailed; of the NFS server only the file-system lookup is served. Other commands are
  // logged and refused with EINVAL.
  static SyscallReturn quotactl(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn nfsservctl(ThreadContext* context, SyscallCall call, SyscallError error);

  // Administration, process groups and sessions, and calls passed to the host. The machine
  // is never stopped for a subject, port I/O is granted in name only, paths are jailed, and
  // a process whose parent is not translated sees init as its parent.
  static SyscallReturn sync(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn acct(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setpgid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getppid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getpgrp(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setsid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sethostname(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn swapon(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn reboot(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn ioperm(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn iopl(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn vhangup(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn swapoff(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn setdomainname(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getpgid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getsid(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fdatasync(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn readahead(ThreadContext* context, SyscallCall call, SyscallError error);

  // File status and file-system information: the old, new and 64-bit stat forms, the
  // statfs family, ustat and sysfs.
  static SyscallReturn oldstat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn oldlstat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn oldfstat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn newstat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn newlstat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn newfstat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn stat64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn lstat64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fstat64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn statfs(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fstatfs(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn statfs64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fstatfs64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn ustat(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sysfs(ThreadContext* context, SyscallCall call, SyscallError error);

  // The sockets' one call: the operation in EBX, its block of argument words at ECX
  // (SocketFileDescriptor).
  static SyscallReturn socketcall(ThreadContext* context, SyscallCall call, SyscallError error);

  // Directory reading: getdents (141), getdents64 (220) and old_readdir (89).
  static SyscallReturn getdents(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getdents64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn old_readdir(ThreadContext* context, SyscallCall call, SyscallError error);

  // ptrace (26) between translated processes: TRACEME, and CONT, SYSCALL, KILL, the
  // options and the event message of a tracee, forwarded to its translator.
  static SyscallReturn ptrace(ThreadContext* context, SyscallCall call, SyscallError error);

  // execve (11): the program runs under a new translator process (an x86 program or
  // script) or under the host kernel; on success nothing returns (Execve.h).
  static SyscallReturn execve(ThreadContext* context, SyscallCall call, SyscallError error);

  // Extended attributes: names and values pass unchanged between subject memory and host
  // buffers; a get or list buffer is used up to 65536 bytes and its result stored only
  // where the subject may write all of it.
  static SyscallReturn setxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn lsetxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fsetxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn getxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn lgetxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fgetxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn listxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn llistxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn flistxattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn removexattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn lremovexattr(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn fremovexattr(ThreadContext* context, SyscallCall call, SyscallError error);

  // Copies inside the host kernel: sendfile (32-bit offset), sendfile64, splice, tee and
  // vmsplice. Offsets passed by pointer are read into locals and stored back after
  // success; vmsplice hands the host the host ranges of the subject's segments.
  static SyscallReturn sendfile(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn sendfile64(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn splice(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn tee(ThreadContext* context, SyscallCall call, SyscallError error);
  static SyscallReturn vmsplice(ThreadContext* context, SyscallCall call, SyscallError error);
};
