"""The i386 system-call table: every call number 0 to 332 with its name, the handler group
that serves it, and the rows that answer ENOSYS or end the process.

generate.py checks this description against the sysroot's asm/unistd_32.h and writes the
constant table the dispatcher indexes.
"""

# Every row: number and name. Handlers carry the i386 kernel's names of the calls: calls
# with 16-bit user and group ids end in 16, their 32-bit successors carry the plain name,
# older variants keep the kernel's old, new and old_ forms. Rows served by returnEnosys or
# unimplemented carry the kernel's name; "-" marks a number the kernel never assigned.
ROWS_TEXT = """
    0:restart_syscall 1:exit 2:fork 3:read 4:write 5:open 6:close 7:waitpid
    8:creat 9:link 10:unlink 11:execve 12:chdir 13:time 14:mknod 15:chmod
    16:lchown16 17:break 18:oldstat 19:lseek 20:getpid 21:mount 22:oldumount 23:setuid16
    24:getuid16 25:stime 26:ptrace 27:alarm 28:oldfstat 29:pause 30:utime 31:stty
    32:gtty 33:access 34:nice 35:ftime 36:sync 37:kill 38:rename 39:mkdir
    40:rmdir 41:dup 42:pipe 43:times 44:prof 45:brk 46:setgid16 47:getgid16
    48:signal 49:geteuid16 50:getegid16 51:acct 52:umount 53:lock 54:ioctl 55:fcntl
    56:mpx 57:setpgid 58:ulimit 59:oldolduname 60:umask 61:chroot 62:ustat 63:dup2
    64:getppid 65:getpgrp 66:setsid 67:sigaction 68:sgetmask 69:ssetmask 70:setreuid16 71:setregid16
    72:sigsuspend 73:sigpending 74:sethostname 75:setrlimit 76:old_getrlimit 77:getrusage 78:gettimeofday 79:settimeofday
    80:getgroups16 81:setgroups16 82:old_select 83:symlink 84:oldlstat 85:readlink 86:uselib 87:swapon
    88:reboot 89:old_readdir 90:old_mmap 91:munmap 92:truncate 93:ftruncate 94:fchmod 95:fchown16
    96:getpriority 97:setpriority 98:profil 99:statfs 100:fstatfs 101:ioperm 102:socketcall 103:syslog
    104:setitimer 105:getitimer 106:newstat 107:newlstat 108:newfstat 109:olduname 110:iopl 111:vhangup
    112:idle 113:vm86old 114:wait4 115:swapoff 116:sysinfo 117:ipc 118:fsync 119:sigreturn
    120:clone 121:setdomainname 122:newuname 123:modify_ldt 124:adjtimex 125:mprotect 126:sigprocmask 127:create_module
    128:init_module 129:delete_module 130:get_kernel_syms 131:quotactl 132:getpgid 133:fchdir 134:bdflush 135:sysfs
    136:personality 137:afs_syscall 138:setfsuid16 139:setfsgid16 140:llseek 141:getdents 142:select 143:flock
    144:msync 145:readv 146:writev 147:getsid 148:fdatasync 149:sysctl 150:mlock 151:munlock
    152:mlockall 153:munlockall 154:sched_setparam 155:sched_getparam 156:sched_setscheduler 157:sched_getscheduler 158:sched_yield 159:sched_get_priority_max
    160:sched_get_priority_min 161:sched_rr_get_interval 162:nanosleep 163:mremap 164:setresuid16 165:getresuid16 166:vm86 167:query_module
    168:poll 169:nfsservctl 170:setresgid16 171:getresgid16 172:prctl 173:rt_sigreturn 174:rt_sigaction 175:rt_sigprocmask
    176:rt_sigpending 177:rt_sigtimedwait 178:rt_sigqueueinfo 179:rt_sigsuspend 180:pread64 181:pwrite64 182:chown16 183:getcwd
    184:capget 185:capset 186:sigaltstack 187:sendfile 188:getpmsg 189:putpmsg 190:vfork 191:getrlimit
    192:mmap2 193:truncate64 194:ftruncate64 195:stat64 196:lstat64 197:fstat64 198:lchown 199:getuid
    200:getgid 201:geteuid 202:getegid 203:setreuid 204:setregid 205:getgroups 206:setgroups 207:fchown
    208:setresuid 209:getresuid 210:setresgid 211:getresgid 212:chown 213:setuid 214:setgid 215:setfsuid
    216:setfsgid 217:pivot_root 218:mincore 219:madvise 220:getdents64 221:fcntl64 222:- 223:-
    224:gettid 225:readahead 226:setxattr 227:lsetxattr 228:fsetxattr 229:getxattr 230:lgetxattr 231:fgetxattr
    232:listxattr 233:llistxattr 234:flistxattr 235:removexattr 236:lremovexattr 237:fremovexattr 238:tkill 239:sendfile64
    240:futex 241:sched_setaffinity 242:sched_getaffinity 243:set_thread_area 244:get_thread_area 245:io_setup 246:io_destroy 247:io_getevents
    248:io_submit 249:io_cancel 250:fadvise64 251:- 252:exit_group 253:lookup_dcookie 254:epoll_create 255:epoll_ctl
    256:epoll_wait 257:remap_file_pages 258:set_tid_address 259:timer_create 260:timer_settime 261:timer_gettime 262:timer_getoverrun 263:timer_delete
    264:clock_settime 265:clock_gettime 266:clock_getres 267:clock_nanosleep 268:statfs64 269:fstatfs64 270:tgkill 271:utimes
    272:fadvise64_64 273:vserver 274:mbind 275:get_mempolicy 276:set_mempolicy 277:mq_open 278:mq_unlink 279:mq_timedsend
    280:mq_timedreceive 281:mq_notify 282:mq_getsetattr 283:kexec_load 284:waitid 285:- 286:add_key 287:request_key
    288:keyctl 289:ioprio_set 290:ioprio_get 291:inotify_init 292:inotify_add_watch 293:inotify_rm_watch 294:migrate_pages 295:openat
    296:mkdirat 297:mknodat 298:fchownat 299:futimesat 300:fstatat64 301:unlinkat 302:renameat 303:linkat
    304:symlinkat 305:readlinkat 306:fchmodat 307:faccessat 308:pselect6 309:ppoll 310:unshare 311:set_robust_list
    312:get_robust_list 313:splice 314:sync_file_range 315:tee 316:vmsplice 317:move_pages 318:getcpu 319:epoll_pwait
    320:utimensat 321:signalfd 322:timerfd_create 323:eventfd 324:fallocate 325:timerfd_settime 326:timerfd_gettime 327:signalfd4
    328:eventfd2 329:epoll_create1 330:dup3 331:pipe2 332:inotify_init1
"""

CALL_COUNT = 333


def _parse_rows(text):
    rows = {}
    for item in text.split():
        number, name = item.split(":")
        rows[int(number)] = name
    return rows


ROWS = _parse_rows(ROWS_TEXT)

# Numbers the subject may use but the system does not provide: ENOSYS.
ENOSYS = [17, 31, 32, 35, 44, 53, 56, 58, 98, 112, 127, 130, 137, 167, 188, 189, 222, 223, 251, 273, 274, 275,
          276, 285, 294]

# Numbers whose use means the subject does something the system cannot emulate: ENOSYS,
# logged once as "Unserved syscall".
UNIMPLEMENTED = [0, 48, 86, 113, 128, 129, 134, 166, 217, 253, 283]


def _span(first, last):
    return list(range(first, last + 1))


# The handler groups of the system-call layer and the calls each serves.
GROUPS = {
    "thread and process creation": [2, 120, 190, 310],
    "exit, waiting, process signals and identities": [1, 7, 20, 29, 37, 114, 224, 238, 252, 258, 270, 284],
    "signal actions and signal return": [67, 119, 173, 174],
    "read and write": [3, 4, 145, 146, 180, 181],
    "thread areas": [123, 243, 244],
    "signal masks, pending signals and alternate stacks": [27, 68, 69, 72, 73, 126, 175, 176, 177, 178, 179, 186,
                                                           321, 327],
    "break and mappings": [45, 90, 91, 192],
    "protection and remapping": [125, 163, 257],
    "locking, synchronisation and advice": [144, 150, 151, 152, 153, 218, 219, 317],
    "path calls": [5, 8, 9, 10, 12, 14, 15, 16, 33, 38, 39, 40, 92, 182, 193, 198, 212],
    "descriptor calls": [6, 19, 41, 42, 55, 63, 93, 94, 95, 118, 133, 140, 143, 194, 207, 221, 250, 272, 314, 323,
                         324, 328, 330, 331],
    "stat and file-system information": [18, 28, 62, 84, 99, 100, 106, 107, 108, 135, 195, 196, 197, 268, 269],
    "extended attributes": _span(226, 237),
    "world-root calls": [21, 22, 52, 61, 83, 85, 183],
    "splice, tee, vmsplice and sendfile": [187, 239, 313, 315, 316],
    "directory reading": [89, 141, 220],
    "ioctl": [54],
    "inotify": [291, 292, 293, 332],
    "asynchronous I/O": _span(245, 249),
    "POSIX message queues": _span(277, 282),
    "credentials": [23, 24, 46, 47, 49, 50, 70, 71, 80, 81, 138, 139, 164, 165, 170, 171] + _span(199, 206) +
                   _span(208, 211) + _span(213, 216),
    "scheduling, priority and affinity": [34, 96, 97] + _span(154, 161) + [241, 242, 318],
    "system information and resource limits": [59, 60, 75, 76, 77, 109, 116, 122, 136, 191],
    "process control, kernel log and capabilities": [103, 172, 184, 185],
    "the _sysctl call": [149],
    "quota and NFS-server control": [131, 169],
    "administrative, process-group and pass-through calls": [36, 51, 57, 64, 65, 66, 74, 87, 88, 101, 110, 111,
                                                            115, 121, 132, 147, 148, 225],
    "descriptor readiness": [82, 142, 168, 254, 255, 256, 308, 309, 319, 329],
    "time, clocks and timers": [13, 25, 30, 43, 78, 79, 104, 105, 124, 162] + _span(259, 267) + [271, 322, 325,
                                                                                               326],
    "System V IPC": [117],
}

# Rows whose handlers belong to the layers beside the system-call layer.
OTHER_LAYERS = {
    "file layer": [240, 286, 287, 288, 311, 312],
    "file layer: execve": [11],
    "file layer: directory-relative calls and I/O priorities": [289, 290] + _span(295, 307) + [320],
    "socket emulation": [102],
    "ptrace emulation": [26],
}

# Groups and layers whose handlers are still to come: their rows answer ENOSYS through
# returnEnosys until the group's handlers are built and its name is taken out here.
PENDING = []

# The one call above the table the dispatcher serves: the C library sets resource limits
# only through it. Its row lies beside the table.
BESIDE_TABLE = {340: "prlimit64"}

# The kernel's spellings in asm/unistd_32.h where they differ from the handler names: the
# 16-bit id calls drop their 16 and their 32-bit successors gain a 32 (ID_CALLS_16), the
# old and new forms and the kernel's underscored names.
ID_CALLS_16 = ["lchown16", "setuid16", "getuid16", "setgid16", "getgid16", "geteuid16", "getegid16", "setreuid16",
               "setregid16", "getgroups16", "setgroups16", "fchown16", "setfsuid16", "setfsgid16", "setresuid16",
               "getresuid16", "setresgid16", "getresgid16", "chown16"]
KERNEL_SPELLINGS = {
    "oldumount": "umount",
    "umount": "umount2",
    "old_getrlimit": "getrlimit",
    "getrlimit": "ugetrlimit",
    "old_select": "select",
    "select": "_newselect",
    "old_readdir": "readdir",
    "old_mmap": "mmap",
    "newstat": "stat",
    "newlstat": "lstat",
    "newfstat": "fstat",
    "newuname": "uname",
    "llseek": "_llseek",
    "sysctl": "_sysctl",
}


def kernel_name(name):
    """The name asm/unistd_32.h gives the row of this handler."""
    if name in KERNEL_SPELLINGS:
        return KERNEL_SPELLINGS[name]
    if name in ID_CALLS_16:
        return name[:-2]
    if name + "16" in ID_CALLS_16:
        return name + "32"
    return name
