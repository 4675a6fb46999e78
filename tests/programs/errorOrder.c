/* System calls given several faults at once: a bad descriptor, a bad pointer, bad flags, a
   missing path, a bad size. Each case prints the call, its result and its errno, so the
   error the call reports first is seen: a pointer the call copies before it looks at the
   descriptor gives EFAULT, one it copies afterwards gives EBADF. Arguments written as
   tokens stand for what exists only at run time: a page that is not mapped, a zeroed
   buffer, descriptors of a file, a directory and a pipe. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

/* A token is a plain integer constant, which lets the case table be static const although the
   addresses and descriptors it needs exist only once main has run its set-up. resolve swaps it for
   the real value just before the call: TOKEN(6) is 0x7e5a0006 and becomes fileFd. The match is by
   value alone, so a literal argument in the table must not fall on one of these numbers, and each
   n may be used once, or the switch in resolve has duplicate labels. */
#define TOKEN(n) (0x7e5a0000L + (n))
/* Unlike BAD this address is page-aligned and lies beside real mappings. Calls that test alignment
   first, such as mincore and mprotect, therefore get past that test and meet the missing page
   itself. */
#define UNMAPPED TOKEN(1) /* a page with no mapping */
/* Used where a pointer must not be the fault. Its zeros also read as harmless contents: an empty
   signal set, or a timer setting of zero for timerfd_settime, so that what the call reports comes
   from its other arguments. */
#define BUFFER TOKEN(2)   /* a zeroed, writable page */
/* The path is absolute, so the *at calls do not look at their directory descriptor: readlinkat
   with -1 and this path has a missing path to report, not a bad descriptor. */
#define MISSING TOKEN(3)  /* "/missing-directory/file" */
/* Being relative, it makes the *at calls use their directory descriptor, so -1 becomes a fault of
   its own. With DIR_FD the path is looked up for real, so the working directory must not contain a
   file of this name. */
#define RELATIVE TOKEN(4) /* "missing-file", relative */
/* An existing path that is not a symbolic link, which gives readlink a second fault beside its bad
   buffer. It names the same file that main opens as FILE_FD and removes at the end. */
#define FILE_PATH TOKEN(5) /* "probe.file", an empty file */
/* An open descriptor, so the descriptor lookup succeeds and a later check has to fail. It is also
   the wrong kind for epoll_wait, signalfd and the timerfd calls, and no directory for fstatat64. */
#define FILE_FD TOKEN(6)  /* probe.file, read and write */
/* Lets fstatat64 get through its descriptor check, so that the missing name competes with the bad
   buffer alone. */
#define DIR_FD TOKEN(7)   /* the working directory */
/* The two pipe ends are open but fit only one direction: reading from the writer or writing to the
   reader is a descriptor fault although the number is valid. A pipe also cannot seek, which
   matters to pread64, and cannot be mapped, which matters to mmap2. */
#define PIPE_READ TOKEN(8)
#define PIPE_WRITE TOKEN(9)
/* A well-formed attribute name in the "user." namespace, so the name is not a fault in the xattr
   cases that use it; those that want a bad name pass BAD in its place. */
#define NAME TOKEN(10)    /* "user.probe" */
/* A target that exists, so that only the signal number or the info pointer can be wrong. The cases
   pair it with signals 99 and 999, beyond Linux's highest of 64, so nothing is delivered to this
   process. */
#define SELF TOKEN(11)    /* the process id */
/* It can be read and lies in the ordinary address range, so a check of the range alone accepts it;
   the fault shows only when something tries to store into it. */
#define READ_ONLY TOKEN(12) /* a page that may be read only */
/* Being odd, it is also unaligned: in the mincore case that passes it as the address, alignment is
   a further fault beside the bad result buffer. resolve hands it on unchanged. */
#define BAD 1L            /* the first page's address: never mapped */
/* The null pointer, for arguments a call lets the caller omit. Putting it where a sister case has
   BAD removes one fault: "select negative badtimeout" passes a bad timeout, "select negative"
   none, so the two show whether the timeout is read before the count is checked. */
#define NONE 0L

/* departs: qemu-i386 answers otherwise than Linux (it checks the memory first, or lacks
   the call); such a case runs only with the argument "linux", whose output is compared
   with Linux's answers written beside this program. */
struct Case {
  const char* what;
  /* The raw system call number, handed to syscall() so that no C library wrapper can test or
     convert the arguments before the kernel sees them. */
  long number;
  /* One slot for each register argument of 32-bit x86; slots left out of an initializer are 0. A
     64-bit value takes two slots, low half first: in "pread64 file badbuf negative" the offset -1
     is written as -1, -1, and in "sync_file_range badfd badflags" the four zeros are the offset
     and the length, which puts the flags 0xff in the sixth slot. Leaving out one half would shift
     what follows. */
  long arguments[6];
  /* Must be 0 or 1, since main compares it directly with a 0-or-1 flag and another value would
     match neither run. Rows that leave it out get 0: "fstat badfd badbuf" belongs to the plain
     run, "read badfd badbuf" ends in 1 and belongs to the "linux" run. */
  int departs;
};

/* Neighbouring rows often differ in one fault, which shows the order of the checks.
   "rt_sigprocmask badhow badset" passes 99 with a bad set, "rt_sigprocmask badhow badold" passes
   99 with a readable set and only the old-set pointer bad; different errors mean the set is read
   before the 99 is judged. The rows run in this order in one process, so a new row must not block,
   end the process, or change the descriptors and pages that later rows rely on. */
static const struct Case cases[] = {
    /* A descriptor and a buffer. */
    {"read badfd badbuf", SYS_read, {-1, BAD, 16}, 1},
    {"read 999 unmapped", SYS_read, {999, UNMAPPED, 16}, 1},
    {"read pipe-writer badbuf", SYS_read, {PIPE_WRITE, BAD, 16}, 1},
    {"write badfd badbuf", SYS_write, {-1, BAD, 16}, 1},
    {"write 999 unmapped", SYS_write, {999, UNMAPPED, 16}, 1},
    {"write pipe-reader badbuf", SYS_write, {PIPE_READ, BAD, 16}, 1},
    {"pread64 badfd badbuf", SYS_pread64, {-1, BAD, 16, 0, 0}, 1},
    {"pread64 pipe badbuf", SYS_pread64, {PIPE_READ, BAD, 16, 0, 0}, 1},
    {"pread64 file badbuf negative", SYS_pread64, {FILE_FD, UNMAPPED, 16, -1, -1}, 1},
    {"pwrite64 badfd badbuf", SYS_pwrite64, {-1, BAD, 16, 0, 0}, 1},
    {"pwrite64 file badbuf negative", SYS_pwrite64, {FILE_FD, UNMAPPED, 16, -1, -1}, 1},
    {"readv badfd badvec", SYS_readv, {-1, BAD, 1}, 1},
    {"readv badfd toomany", SYS_readv, {-1, BAD, 2000}, 1},
    {"readv file badvec toomany", SYS_readv, {FILE_FD, BAD, 2000}},
    {"writev badfd badvec", SYS_writev, {-1, BAD, 1}, 1},
    {"writev badfd toomany", SYS_writev, {-1, UNMAPPED, 2000}, 1},
    {"fstat badfd badbuf", SYS_fstat, {-1, BAD}},
    {"fstat64 badfd badbuf", SYS_fstat64, {-1, UNMAPPED}},
    {"oldfstat badfd badbuf", SYS_oldfstat, {-1, BAD}, 1},
    {"fstatfs badfd badbuf", SYS_fstatfs, {-1, BAD}},
    {"fstatfs64 badfd badbuf", SYS_fstatfs64, {-1, 84, BAD}},
    {"fstatfs64 file badsize badbuf", SYS_fstatfs64, {FILE_FD, 7, BAD}, 1},
    {"getdents badfd badbuf", SYS_getdents, {-1, BAD, 4096}},
    {"getdents64 badfd badbuf", SYS_getdents64, {-1, BAD, 4096}},
    {"getdents64 file badbuf", SYS_getdents64, {FILE_FD, BAD, 4096}},
    {"readdir badfd badbuf", SYS_readdir, {-1, BAD, 1}, 1},
    {"fgetxattr badfd badbuf", SYS_fgetxattr, {-1, NAME, BAD, 16}, 1},
    {"fgetxattr badfd badname", SYS_fgetxattr, {-1, BAD, BUFFER, 16}},
    {"flistxattr badfd badbuf", SYS_flistxattr, {-1, BAD, 16}, 1},
    {"fsetxattr badfd badvalue", SYS_fsetxattr, {-1, NAME, BAD, 4, 0}},
    {"fsetxattr badfd badflags", SYS_fsetxattr, {-1, NAME, BUFFER, 4, 0xff}},
    {"fremovexattr badfd badname", SYS_fremovexattr, {-1, BAD}},
    {"lseek badfd badwhence", SYS_lseek, {-1, 0, 99}},
    {"_llseek badfd badresult", SYS__llseek, {-1, 0, 0, BAD, 0}},
    {"_llseek file badwhence badresult", SYS__llseek, {FILE_FD, 0, 0, BAD, 99}},
    {"fcntl64 badfd getlk badbuf", SYS_fcntl64, {-1, F_GETLK, BAD}, 1},
    {"fcntl64 file badcmd badbuf", SYS_fcntl64, {FILE_FD, 9999, BAD}},
    {"fcntl badfd setlk badbuf", SYS_fcntl, {-1, F_SETLK, BAD}, 1},
    {"ioctl badfd tcgets badbuf", SYS_ioctl, {-1, 0x5401, BAD}},
    {"sendfile badfds badoffset", SYS_sendfile, {-1, -1, BAD, 16}},
    {"sendfile badfds", SYS_sendfile, {-1, -1, NONE, 16}},
    {"sendfile64 badfds badoffset", SYS_sendfile64, {-1, FILE_FD, UNMAPPED, 16}},
    {"splice badfds badoffsets badflags", SYS_splice, {-1, BAD, -1, BAD, 16, 0xffff}, 1},
    {"splice badfds badoffsets", SYS_splice, {-1, BAD, -1, BAD, 16, 0}, 1},
    {"splice pipe badoffset", SYS_splice, {PIPE_READ, BAD, FILE_FD, NONE, 16, 0}, 1},
    {"tee badfds badflags", SYS_tee, {-1, -1, 16, 0xffff}},
    {"vmsplice badfd badvec badflags", SYS_vmsplice, {-1, BAD, 1, 0xffff}, 1},
    {"vmsplice badfd badvec", SYS_vmsplice, {-1, BAD, 1, 0}, 1},
    {"epoll_ctl badfd add badevent", SYS_epoll_ctl, {-1, 1, 0, BAD}},
    {"epoll_ctl badfd del badevent", SYS_epoll_ctl, {-1, 2, 0, BAD}},
    {"epoll_wait badfd badevents", SYS_epoll_wait, {-1, BAD, 1, 0}, 1},
    {"epoll_wait badfd badevents nomax", SYS_epoll_wait, {-1, BAD, 0, 0}},
    {"epoll_wait file badevents", SYS_epoll_wait, {FILE_FD, UNMAPPED, 1, 0}, 1},
    {"epoll_pwait badfd badmask", SYS_epoll_pwait, {-1, BUFFER, 1, 0, BAD, 8}},
    {"epoll_pwait badfd badsize", SYS_epoll_pwait, {-1, BAD, 1, 0, BUFFER, 7}, 1},
    {"flock badfd badop", SYS_flock, {-1, 999}},
    {"fadvise64_64 badfd badadvice", SYS_fadvise64_64, {-1, 0, 0, 0, 0, 999}},
    {"fallocate badfd badmode", SYS_fallocate, {-1, 0xffff, 0, 0, 0, 0}},
    {"sync_file_range badfd badflags", SYS_sync_file_range, {-1, 0, 0, 0, 0, 0xff}},
    {"ftruncate badfd negative", SYS_ftruncate, {-1, -1}},
    {"ftruncate64 badfd negative", SYS_ftruncate64, {-1, -1, -1}},
    {"dup2 badfd badfd", SYS_dup2, {-1, -1}},
    {"dup3 badfd badflags", SYS_dup3, {-1, 100, 0xffff}},
    {"dup3 same badflags", SYS_dup3, {FILE_FD, FILE_FD, 0xffff}},
    {"pipe2 badbuf badflags", SYS_pipe2, {BAD, 0xffff}},
    {"pipe2 unmapped badflags", SYS_pipe2, {UNMAPPED, 0x7}, 1},
    {"timerfd_settime badfd badflags badbuf", SYS_timerfd_settime, {-1, 0xffff, BAD, BAD}, 1},
    {"timerfd_settime badfd badbuf", SYS_timerfd_settime, {-1, 0, BAD, NONE}},
    {"timerfd_settime badfd badold", SYS_timerfd_settime, {-1, 0, BUFFER, BAD}, 1},
    {"timerfd_settime file badold", SYS_timerfd_settime, {FILE_FD, 0, BUFFER, BAD}, 1},
    {"timerfd_gettime badfd badbuf", SYS_timerfd_gettime, {-1, BAD}, 1},
    {"timerfd_gettime file badbuf", SYS_timerfd_gettime, {FILE_FD, BAD}, 1},
    {"timerfd_create badclock badflags", SYS_timerfd_create, {999, 0xffff}},
    {"signalfd4 badfd badmask badflags", SYS_signalfd4, {-1, BAD, 8, 0xffff}},
    {"signalfd4 badfd badmask badsize", SYS_signalfd4, {-1, BAD, 7, 0}, 1},
    {"signalfd4 badfd badmask", SYS_signalfd4, {999, BAD, 8, 0}},
    {"signalfd file", SYS_signalfd, {FILE_FD, BUFFER, 8}},
    {"inotify_add_watch badfd badpath", SYS_inotify_add_watch, {-1, BAD, 0xfff}},
    {"inotify_add_watch file missing", SYS_inotify_add_watch, {FILE_FD, MISSING, 0xfff}},
    {"inotify_rm_watch badfd", SYS_inotify_rm_watch, {-1, 1}},
    {"inotify_init1 badflags", SYS_inotify_init1, {0xffff}},
    {"eventfd2 badflags", SYS_eventfd2, {0, 0xffff}},
    {"epoll_create1 badflags", SYS_epoll_create1, {0xffff}},
    {"mmap2 badfd", SYS_mmap2, {0, 4096, PROT_READ, MAP_PRIVATE, -1, 0}},
    {"mmap2 badfd notype", SYS_mmap2, {0, 4096, PROT_READ, 0, -1, 0}},
    {"mmap2 badfd nolength", SYS_mmap2, {0, 0, PROT_READ, MAP_PRIVATE, -1, 0}},
    {"mmap2 pipe", SYS_mmap2, {0, 4096, PROT_READ, MAP_PRIVATE, PIPE_READ, 0}},
    {"old_mmap badargs", SYS_mmap, {BAD}},
    {"inotify_add_watch pipe missing", SYS_inotify_add_watch, {PIPE_READ, RELATIVE, 0xfff}},

    /* A path and a buffer. */
    {"stat missing badbuf", SYS_stat, {MISSING, BAD}},
    {"lstat missing badbuf", SYS_lstat, {MISSING, BAD}},
    {"stat64 missing badbuf", SYS_stat64, {MISSING, UNMAPPED}},
    {"lstat64 missing badbuf", SYS_lstat64, {RELATIVE, BAD}},
    {"oldstat missing badbuf", SYS_oldstat, {MISSING, BAD}, 1},
    {"oldlstat missing badbuf", SYS_oldlstat, {MISSING, BAD}, 1},
    {"statfs missing badbuf", SYS_statfs, {MISSING, BAD}},
    {"statfs64 missing badbuf", SYS_statfs64, {MISSING, 84, BAD}},
    {"statfs64 missing badsize", SYS_statfs64, {MISSING, 7, BUFFER}, 1},
    {"readlink missing badbuf", SYS_readlink, {MISSING, BAD, 16}, 1},
    {"readlink file badbuf", SYS_readlink, {FILE_PATH, BAD, 16}, 1},
    {"readlink missing nosize", SYS_readlink, {MISSING, BUFFER, 0}},
    {"readlink badpath nosize", SYS_readlink, {BAD, BAD, 0}, 1},
    {"readlinkat badfd relative badbuf", SYS_readlinkat, {-1, RELATIVE, BAD, 16}, 1},
    {"readlinkat badfd missing badbuf", SYS_readlinkat, {-1, MISSING, BAD, 16}, 1},
    {"getxattr missing badbuf", SYS_getxattr, {MISSING, NAME, BAD, 16}, 1},
    {"getxattr missing badname", SYS_getxattr, {MISSING, BAD, BUFFER, 16}},
    {"lgetxattr missing badbuf", SYS_lgetxattr, {MISSING, NAME, BAD, 16}, 1},
    {"listxattr missing badbuf", SYS_listxattr, {MISSING, BAD, 16}, 1},
    {"llistxattr missing badbuf", SYS_llistxattr, {MISSING, UNMAPPED, 16}, 1},
    {"setxattr missing badvalue", SYS_setxattr, {MISSING, NAME, BAD, 4, 0}},
    {"setxattr missing badflags", SYS_setxattr, {MISSING, NAME, BUFFER, 4, 0xff}},
    {"lsetxattr missing badvalue", SYS_lsetxattr, {MISSING, NAME, BAD, 4, 0}},
    {"removexattr missing badname", SYS_removexattr, {MISSING, BAD}},
    {"lremovexattr missing badname", SYS_lremovexattr, {MISSING, BAD}},
    {"truncate missing negative", SYS_truncate, {MISSING, -1}},
    {"truncate64 missing negative", SYS_truncate64, {MISSING, -1, -1}},
    {"access missing badmode", SYS_access, {MISSING, 0xff}},
    {"faccessat badfd relative badmode", SYS_faccessat, {-1, RELATIVE, 0xff}},
    {"faccessat badfd relative", SYS_faccessat, {-1, RELATIVE, 0}},
    {"utime missing badtimes", SYS_utime, {MISSING, BAD}},
    {"utimes missing badtimes", SYS_utimes, {MISSING, BAD}},
    {"utimensat badfd relative badtimes badflags", SYS_utimensat, {-1, RELATIVE, BAD, 0xffff}},
    {"utimensat badfd relative badflags", SYS_utimensat, {-1, RELATIVE, BUFFER, 0xffff}},
    {"futimesat badfd relative badtimes", SYS_futimesat, {-1, RELATIVE, BAD}},
    {"openat badfd relative", SYS_openat, {-1, RELATIVE, O_RDONLY}},
    {"openat badfd badpath", SYS_openat, {-1, BAD, O_RDONLY}},
    {"openat badpath tmpfile", SYS_openat, {-1, BAD, 020000000 | O_RDONLY}, 1},
    {"open missing tmpfile", SYS_open, {MISSING, 020000000 | O_RDONLY}, 1},
    {"mkdirat badfd relative", SYS_mkdirat, {-1, RELATIVE, 0700}},
    {"unlinkat badfd badpath badflags", SYS_unlinkat, {-1, BAD, 0xffff}, 1},
    {"fchownat badfd relative badflags", SYS_fchownat, {-1, RELATIVE, 0, 0, 0xffff}},
    {"fchmodat badfd relative", SYS_fchmodat, {-1, RELATIVE, 0}},
    {"fstatat64 badfd relative badbuf", SYS_fstatat64, {-1, RELATIVE, BAD, 0}},
    {"fstatat64 badfd relative badflags", SYS_fstatat64, {-1, RELATIVE, BUFFER, 0xffff}},
    {"fstatat64 dir relative badbuf", SYS_fstatat64, {DIR_FD, RELATIVE, BAD, 0}},
    {"fstatat64 file relative", SYS_fstatat64, {FILE_FD, RELATIVE, BUFFER, 0}},
    {"linkat badfds badflags", SYS_linkat, {-1, RELATIVE, -1, RELATIVE, 0xffff}},
    {"renameat badfds", SYS_renameat, {-1, RELATIVE, -1, RELATIVE}},
    {"symlinkat badtarget badfd", SYS_symlinkat, {BAD, -1, RELATIVE}},
    {"mknodat badfd badpath badmode", SYS_mknodat, {-1, BAD, 0170000, 0}, 1},
    {"mknod missing badmode", SYS_mknod, {MISSING, 0170000, 0}},
    {"rename missing badpath", SYS_rename, {MISSING, BAD}},
    {"link missing badpath", SYS_link, {MISSING, BAD}, 1},
    {"symlink missing badpath", SYS_symlink, {MISSING, BAD}},
    {"getcwd badbuf size1", SYS_getcwd, {BAD, 1}, 1},
    {"getcwd badbuf size0", SYS_getcwd, {UNMAPPED, 0}},
    {"getcwd badbuf", SYS_getcwd, {UNMAPPED, 4096}},

    /* Flags, clocks, sizes and a pointer. */
    {"clock_gettime badclock badbuf", SYS_clock_gettime, {999, BAD}},
    {"clock_getres badclock badbuf", SYS_clock_getres, {999, BAD}},
    {"clock_settime badclock badbuf", SYS_clock_settime, {999, BAD}},
    {"clock_settime badclock", SYS_clock_settime, {999, BUFFER}},
    {"clock_nanosleep badclock badbuf", SYS_clock_nanosleep, {999, 0, BAD, BAD}},
    {"getitimer badwhich badbuf", SYS_getitimer, {99, BAD}},
    {"setitimer badwhich badbuf", SYS_setitimer, {99, BAD, BAD}},
    {"setitimer badwhich badold", SYS_setitimer, {99, BUFFER, BAD}},
    {"timer_create badclock badevent", SYS_timer_create, {999, BAD, BAD}},
    {"timer_create badclock badid", SYS_timer_create, {999, NONE, BAD}},
    {"timer_gettime badtimer badbuf", SYS_timer_gettime, {999, BAD}},
    {"timer_settime badtimer badbuf", SYS_timer_settime, {999, 0, BAD, BAD}, 1},
    {"timer_settime badtimer badold", SYS_timer_settime, {999, 0, BUFFER, BAD}},
    {"wait4 badoptions badbuf", SYS_wait4, {-1, BAD, 0xffff, BAD}},
    {"wait4 nochild badbuf", SYS_wait4, {-1, BAD, 0, BAD}},
    {"waitpid badoptions badbuf", SYS_waitpid, {-1, BAD, 0xffff}},
    {"waitid badtype badbuf", SYS_waitid, {99, 0, BAD, 4, BAD}},
    {"waitid badoptions badbuf", SYS_waitid, {0, 0, BAD, 0xffff0000, BAD}},
    {"waitid nochild badbuf", SYS_waitid, {0, 0, BAD, 4, BAD}},
    {"rt_sigprocmask badhow badset", SYS_rt_sigprocmask, {99, BAD, BAD, 8}},
    {"rt_sigprocmask badhow badold", SYS_rt_sigprocmask, {99, BUFFER, BAD, 8}},
    {"rt_sigprocmask badset badsize", SYS_rt_sigprocmask, {0, BAD, BAD, 7}},
    {"sigprocmask badhow badset", SYS_sigprocmask, {99, BAD, BAD}},
    {"sigprocmask badhow badold", SYS_sigprocmask, {99, BUFFER, BAD}},
    {"rt_sigaction badsignal badact", SYS_rt_sigaction, {99, BAD, BAD, 8}},
    {"rt_sigaction badsignal badold", SYS_rt_sigaction, {99, NONE, BAD, 8}, 1},
    {"rt_sigaction kill badold", SYS_rt_sigaction, {9, BUFFER, BAD, 8}, 1},
    {"rt_sigaction badact badsize", SYS_rt_sigaction, {2, BAD, BAD, 7}},
    {"sigaction badsignal badact", SYS_sigaction, {99, BAD, BAD}},
    {"sigaction badsignal badold", SYS_sigaction, {99, NONE, BAD}},
    {"rt_sigpending badbuf badsize", SYS_rt_sigpending, {BAD, 9}},
    {"rt_sigsuspend badmask badsize", SYS_rt_sigsuspend, {BAD, 7}},
    {"rt_sigtimedwait badset badsize", SYS_rt_sigtimedwait, {BAD, BAD, BAD, 7}},
    {"rt_sigtimedwait badset", SYS_rt_sigtimedwait, {BAD, BAD, BAD, 8}},
    {"rt_sigqueueinfo badsignal badinfo", SYS_rt_sigqueueinfo, {SELF, 99, BAD}},
    {"sigaltstack badboth", SYS_sigaltstack, {BAD, BAD}},
    {"getrlimit badresource badbuf", SYS_ugetrlimit, {99, BAD}},
    {"old_getrlimit badresource badbuf", SYS_getrlimit, {99, BAD}},
    {"setrlimit badresource badbuf", SYS_setrlimit, {99, BAD}},
    {"prlimit64 badresource badnew", 340, {0, 99, BAD, BAD}},
    {"prlimit64 badresource badold", 340, {0, 99, NONE, BAD}},
    {"getrusage badwho badbuf", SYS_getrusage, {99, BAD}},
    {"sched_getparam badpid badbuf", SYS_sched_getparam, {-1, BAD}},
    {"sched_setparam badpid badbuf", SYS_sched_setparam, {-1, BAD}, 1},
    {"sched_setscheduler badpolicy badbuf", SYS_sched_setscheduler, {0, 99, BAD}},
    {"sched_setscheduler badpid badbuf", SYS_sched_setscheduler, {-1, 0, BAD}, 1},
    {"sched_getaffinity badsize badbuf", SYS_sched_getaffinity, {0, 3, BAD}},
    {"sched_setaffinity badbuf", SYS_sched_setaffinity, {0, 4, BAD}},
    {"sched_rr_get_interval badpid badbuf", SYS_sched_rr_get_interval, {-1, BAD}},
    {"getgroups badsize badbuf", SYS_getgroups32, {-1, BAD}},
    {"setgroups badsize badbuf", SYS_setgroups32, {-1, BAD}},
    {"prctl badoption", SYS_prctl, {999, BAD}},
    {"prctl get_name badbuf", SYS_prctl, {16, BAD}},
    {"select negative badtimeout", SYS__newselect, {-1, BAD, BAD, BAD, BAD}},
    {"select negative", SYS__newselect, {-1, BAD, BAD, BAD, NONE}},
    {"poll badfds toomany", SYS_poll, {BAD, 0x7fffffff, 0}},
    {"ppoll badfds badtimeout badsize", SYS_ppoll, {BAD, 1, BAD, BAD, 7}},
    {"ppoll badfds badsize", SYS_ppoll, {BAD, 1, NONE, BUFFER, 7}, 1},
    {"ppoll badfds toomany", SYS_ppoll, {BAD, 0x7fffffff, NONE, NONE, 8}},
    {"pselect6 negative badtimeout", SYS_pselect6, {-1, BAD, BAD, BAD, BAD, BAD}},
    {"socketcall badcall badargs", SYS_socketcall, {99, BAD}},
    {"ipc badcall", SYS_ipc, {99, 0, 0, 0, BAD, 0}},
    {"ipc semop badid badbuf", SYS_ipc, {1, -1, BAD, 1, 0, 0}},
    {"ipc msgsnd badid badbuf", SYS_ipc, {11, -1, 16, 0, BAD, 0}},
    {"ipc msgctl badid badbuf", SYS_ipc, {14, -1, 2, 0, BAD, 0}},
    {"ipc semctl badid badarg", SYS_ipc, {3, -1, 0, 12, BAD, 0}, 1},
    {"mq_timedsend badfd badbuf badtimeout", SYS_mq_timedsend, {-1, BAD, 16, 0, BAD}},
    {"mq_timedsend badfd badbuf", SYS_mq_timedsend, {-1, BAD, 16, 0, NONE}},
    {"mq_timedsend badfd badpriority", SYS_mq_timedsend, {-1, BAD, 16, 0x7fffffff, NONE}},
    {"mq_timedreceive badfd badbuf badtimeout", SYS_mq_timedreceive, {-1, BAD, 16, BAD, BAD}},
    {"mq_timedreceive badfd badbuf", SYS_mq_timedreceive, {-1, BAD, 16, BAD, NONE}},
    {"mq_getsetattr badfd badnew", SYS_mq_getsetattr, {-1, BAD, BAD}, 1},
    {"mq_getsetattr badfd badold", SYS_mq_getsetattr, {-1, NONE, BAD}},
    {"mq_notify badfd badevent", SYS_mq_notify, {-1, BAD}, 1},
    {"futex badaddress badop", SYS_futex, {BAD, 99, 0, 0, 0, 0}},
    {"futex wait badtimeout", SYS_futex, {BAD, 0, 0, BAD, 0, 0}},
    {"futex wake unmapped", SYS_futex, {UNMAPPED, 1, 1, 0, 0, 0}},
    {"set_robust_list badhead badsize", SYS_set_robust_list, {BAD, 99}},
    {"get_robust_list badpid badbuf", SYS_get_robust_list, {0x7ffffff0, BAD, BAD}},
    {"io_setup nothing badbuf", SYS_io_setup, {0, BAD}, 1},
    {"io_getevents badctx badtimeout", SYS_io_getevents, {0, 1, 1, BAD, BAD}, 1},
    {"io_getevents badctx badbuf", SYS_io_getevents, {0, 1, 1, BAD, NONE}, 1},
    {"io_submit badctx negative", SYS_io_submit, {0, -1, BAD}, 1},
    {"io_cancel badctx badbuf", SYS_io_cancel, {0, BAD, BAD}, 1},
    {"mincore unaligned badbuf", SYS_mincore, {BAD, 4096, BAD}, 1},
    {"mincore unmapped badbuf", SYS_mincore, {UNMAPPED, 4096, BAD}},
    {"mprotect unmapped badprot", SYS_mprotect, {UNMAPPED, 4096, 0xff}},
    {"msync unmapped badflags", SYS_msync, {UNMAPPED, 4096, 0xffff}},
    {"madvise unmapped badadvice", SYS_madvise, {UNMAPPED, 4096, 999}, 1},
    {"mremap unmapped badflags", SYS_mremap, {UNMAPPED, 4096, 8192, 0xffff, 0}},
    {"modify_ldt write badbuf", SYS_modify_ldt, {1, BAD, 16}},
    {"modify_ldt write badbuf badsize", SYS_modify_ldt, {1, BAD, 15}},
    {"modify_ldt badfunc badbuf", SYS_modify_ldt, {99, BAD, 16}},
    {"get_thread_area badbuf", SYS_get_thread_area, {BAD}},
    {"sysfs badoption badbuf", SYS_sysfs, {99, BAD}, 1},
    {"ustat baddevice badbuf", SYS_ustat, {0xffff, BAD}},
    {"getcpu badbufs", SYS_getcpu, {BAD, BAD, NONE}},
    {"capget badheader", SYS_capget, {BAD, BAD}},
    {"getresuid badbufs", SYS_getresuid32, {BAD, BAD, BAD}},
    {"kill badsignal", SYS_kill, {SELF, 999}},
    {"tgkill badids badsignal", SYS_tgkill, {-1, -1, 999}},
    {"read pipe-writer readonlybuf", SYS_read, {PIPE_WRITE, READ_ONLY, 16}, 1},
};

/* The run-time values behind the tokens. main fills them before its loop, and resolve reads them,
   so resolving earlier would give zeros. Addresses are kept as long because that is the type in
   which syscall arguments are passed here. On 32-bit x86 int and long have the same size, which
   lets pipe2 fill pipeFds as two ints. */
static long pageUnmapped, pageBuffer, pageReadOnly, fileFd, dirFd, pipeFds[2];

/* Turns one table argument into what the call receives. It looks at the value and not at the slot
   or the call, so a token works in any of the six positions. A new token needs a case here;
   without one its raw number would reach the kernel as an ordinary argument. */
static long resolve(long argument) {
  switch (argument) {
    case UNMAPPED: return pageUnmapped;
    case BUFFER: return pageBuffer;
    case READ_ONLY: return pageReadOnly;
    /* String literals live as long as the program, so the addresses returned here and below stay
       valid through the call that uses them. */
    case MISSING: return (long)"/missing-directory/file";
    case RELATIVE: return (long)"missing-file";
    case FILE_PATH: return (long)"probe.file";
    case FILE_FD: return fileFd;
    case DIR_FD: return dirFd;
    case PIPE_READ: return pipeFds[0];
    case PIPE_WRITE: return pipeFds[1];
    case NAME: return (long)"user.probe";
    case SELF: return getpid();
    /* Ordinary numbers such as -1, 16 or 0xffff, and also BAD and NONE, pass through as written. */
    default: return argument;
  }
}

int main(int argc, char** argv) {
  /* The comparison yields exactly 0 or 1, which the test against departs needs. Without an
     argument, or with a different word, it is 0. */
  const int linuxOnly = argc > 1 && strcmp(argv[1], "linux") == 0;
  /* The three pages come from one mapping and then get different fates: the first stays writable,
     the second becomes read-only, the third is removed. Taking the last page from an own mapping
     yields an address that is known to be free, where a guessed one might belong to a library or
     the stack. */
  char* pages = mmap(NULL, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  /* The hole lasts only while nothing else is mapped there. Code added after this that maps memory
     could be given this very address, and UNMAPPED would then point to a valid page. */
  munmap(pages + 2 * 4096, 4096);
  mprotect(pages + 4096, 4096, PROT_READ);
  pageBuffer = (long)pages;
  pageReadOnly = (long)(pages + 4096);
  pageUnmapped = (long)(pages + 2 * 4096);
  /* Creating and truncating makes the file empty whatever an earlier run left behind. It has to
     exist before the loop, because FILE_PATH refers to it by name. */
  fileFd = open("probe.file", O_RDWR | O_CREAT | O_TRUNC, 0600);
  dirFd = open(".", O_RDONLY | O_DIRECTORY);
  /* O_NONBLOCK keeps a call that gets past its checks from hanging on the empty pipe; it would
     fail at once instead. If a part of the set-up is missing the program stops, since a token
     resolved to -1 would turn a case for a valid descriptor into one for a bad one. */
  if (fileFd < 0 || dirFd < 0 || pipe2((int*)pipeFds, O_NONBLOCK) != 0) {
    perror("set-up");
    return 1;
  }
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    long a[6];
    /* Each run takes one half of the table: the plain run the rows with departs 0, the "linux" run
       those with 1. Covering the whole table therefore takes two runs, and neither output contains
       rows of the other. */
    if (cases[i].departs != linuxOnly) continue;
    for (int j = 0; j < 6; j++) a[j] = resolve(cases[i].arguments[j]);
    /* A call may have stored something in the buffer, so it is cleared to give each case the same
       zeros. The length must stay at one page: the next one is read-only, and writing there would
       kill the program. */
    memset(pages, 0, 4096);
    errno = 0;
    /* All six slots are passed whatever the call takes; the kernel ignores those it does not use.
       On failure syscall returns -1 and puts the error into errno, which is why the result is
       tested for -1 before errno is read. */
    long result = syscall(cases[i].number, a[0], a[1], a[2], a[3], a[4], a[5]);
    /* The symbolic name, as in "fstat badfd badbuf: -1 EBADF", does not depend on the locale as a
       message text would. A call that succeeds prints its result followed by a space and no name. */
    printf("%s: %ld %s\n", cases[i].what, result, result == -1 ? strerrorname_np(errno) : "");
    /* Flushing after each case means that if a call kills or hangs the process, the lines up to
       the previous case are already out and show where it stopped. */
    fflush(stdout);
  }
  /* The exit status is 0 whatever the calls returned; the verdict comes from comparing the output.
     The descriptors and pages are left for the process exit to release. */
  unlink("probe.file");
  return 0;
}
