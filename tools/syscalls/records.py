"""The i386 records the system-call layer converts: for each, the i386 C type it is checked
against, its size, the host type it converts to and from, and its converted fields.

generateRecords.py checks the description (fields inside the record, no two overlapping,
sizes the conversion knows), writes the field tables the conversion routine reads, and a
probe the i386 cross compiler compiles: every size and offset here must be the one the
i386 C library's headers give, or the build stops.

A field: the i386 member (a member designator of the i386 C type), its offset and size in
bytes, the host member it converts to (the same designator unless given), and how it
widens: SIGNED fields are sign-extended on the way to the host, UNSIGNED ones zero-extended;
on the way back both keep their low bytes. BYTES fields are copied unchanged (opaque data
of the same size on both sides, numbers in network order among them); TEXT fields are names
of a fixed room, copied whole on the way to the host and up to and including their first
NUL on the way back.

A record that keeps its gaps is written into subject memory field by field: the bytes no
field covers (pads, reserved tails) and the room after a TEXT field's NUL stay as they were.

A layout (a record without a host type) is not converted by the routine: the signal frames
write its fields word by word at the offsets generated for it (i386layout::NAME::member, an
array for the members of one index). A field that holds a described record is as long as that
record's extent.
"""

SIGNED = "SIGNED"
UNSIGNED = "UNSIGNED"
BYTES = "BYTES"
TEXT = "TEXT"


class Field:
    def __init__(self, member, offset, size, kind, host=None, holds=None):
        self.holds = holds
        self.member = member
        self.offset = offset
        self.size = size
        self.kind = kind
        self.host = host if host is not None else member


class Record:
    """name: the C++ constant; c_type: the i386 C library's type, or None for a kernel
    record the C library does not declare (its layout is the description's alone); size:
    its bytes; host: the host type; extent: the bytes read and written (the whole record
    unless given); header: the project header declaring a host type of the project's; early:
    checked against the kernel's stat header (EARLY_PROBE), before the C library's headers
    whose macros (st_atime) would rename its members; keeps_gaps: written field by field."""

    def __init__(self, name, c_type, size, host, fields, extent=None, header=None, early=False, keeps_gaps=False):
        self.early = early
        self.keeps_gaps = keeps_gaps
        self.name = name
        self.c_type = c_type
        self.size = size
        self.host = host
        self.fields = fields
        self.extent = extent if extent is not None else size
        self.header = header


def _time_pair(prefix, offset, fraction):
    return [Field(prefix + "tv_sec", offset, 4, SIGNED), Field(prefix + fraction, offset + 4, 4, SIGNED)]


# The i386 C library's headers the probe includes, and the host's the tables include.
C_HEADERS = ["dirent.h", "elf.h", "fcntl.h", "linux/cn_proc.h", "linux/connector.h", "linux/dm-ioctl.h",
             "linux/dqblk_xfs.h", "linux/errqueue.h", "linux/ethtool.h", "linux/fb.h", "linux/fd.h", "linux/fib_rules.h", "linux/filter.h",
             "linux/gen_stats.h", "linux/genetlink.h", "linux/hdreg.h", "linux/inet_diag.h", "linux/kd.h", "linux/loop.h",
             "linux/vt.h", "linux/msdos_fs.h", "linux/mtio.h", "linux/netlink.h", "linux/pkt_sched.h", "linux/rtc.h",
             "linux/rtnetlink.h", "linux/soundcard.h", "linux/sysctl.h", "linux/usb/ch9.h", "linux/usbdevice_fs.h",
             "mqueue.h",
             "net/if.h", "net/if_arp.h", "net/route.h", "netatalk/at.h", "netinet/icmp6.h", "netinet/in.h", "netinet/tcp.h", "netipx/ipx.h", "linux/if_packet.h", "poll.h", "sched.h", "scsi/sg.h", "signal.h", "sys/epoll.h", "sys/msg.h", "sys/resource.h", "sys/sem.h",
             "sys/inotify.h", "sys/quota.h", "sys/shm.h", "sys/signalfd.h",
             "sys/socket.h", "sys/stat.h", "sys/statfs.h", "sys/sysinfo.h", "sys/time.h", "sys/times.h", "sys/timex.h",
             "sys/uio.h", "time.h", "utime.h",
             # The packet filters' tables, after netinet/in.h, whose definitions they defer to.
             "linux/netfilter_ipv4/ip_tables.h", "linux/netfilter_ipv6/ip6_tables.h", "linux/netfilter/xt_tcpudp.h",
             "linux/netfilter/xt_state.h", "linux/netfilter/xt_limit.h", "linux/netfilter/xt_pkttype.h",
             "linux/netfilter/xt_LOG.h", "linux/netfilter_ipv4/ipt_REJECT.h"]
# The kernel's stat records, which share their names with the C library's: the probe
# includes them first, under other names.
EARLY_PROBE = ["#define stat i386_kernel_stat", "#define stat64 i386_kernel_stat64", "#include <asm/stat.h>",
               "#undef stat", "#undef stat64"]
# The kernel's headers of the i386 sysroot, for the records the C library does not declare
# in the kernel's layout (the terminal requests'); the probe alone includes them.
KERNEL_HEADERS = ["asm/termios.h", "linux/aio_abi.h", "linux/capability.h", "linux/nfs_mount.h", "linux/serial.h"]
# The i386 C library's headers the probe alone includes, for the layouts.
LAYOUT_HEADERS = ["sys/ucontext.h"]

_RUSAGE_LONGS = ["ru_maxrss", "ru_ixrss", "ru_idrss", "ru_isrss", "ru_minflt", "ru_majflt", "ru_nswap", "ru_inblock",
                 "ru_oublock", "ru_msgsnd", "ru_msgrcv", "ru_nsignals", "ru_nvcsw", "ru_nivcsw"]

_TIMEX_FIELDS = [("modes", UNSIGNED), ("offset", SIGNED), ("freq", SIGNED), ("maxerror", SIGNED),
                 ("esterror", SIGNED), ("status", SIGNED), ("constant", SIGNED), ("precision", SIGNED),
                 ("tolerance", SIGNED), ("time.tv_sec", SIGNED), ("time.tv_usec", SIGNED), ("tick", SIGNED),
                 ("ppsfreq", SIGNED), ("jitter", SIGNED), ("shift", SIGNED), ("stabil", SIGNED), ("jitcnt", SIGNED),
                 ("calcnt", SIGNED), ("errcnt", SIGNED), ("stbcnt", SIGNED)]


def _statfs(name, c_type, size, count_bytes):
    counts = ["f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree"]
    fields = [Field("f_type", 0, 4, SIGNED), Field("f_bsize", 4, 4, SIGNED)]
    fields += [Field(member, 8 + count_bytes * i, count_bytes, UNSIGNED) for i, member in enumerate(counts)]
    tail = 8 + count_bytes * len(counts)
    fields += [Field("f_fsid.__val[0]", tail, 4, SIGNED), Field("f_fsid.__val[1]", tail + 4, 4, SIGNED),
               Field("f_namelen", tail + 8, 4, SIGNED), Field("f_frsize", tail + 12, 4, SIGNED),
               Field("f_flags", tail + 16, 4, SIGNED)]
    fields += [Field("f_spare[%d]" % i, tail + 20 + 4 * i, 4, SIGNED) for i in range(4)]
    return Record(name, c_type, size, "struct statfs", fields)


# The i386 siginfo, one record per form of its union; each form starts with the signal, the
# error and the code, and the caller picks the form by code and signal. Only the form's
# words are written: the rest of the 128 bytes stays as it was.
def _siginfo(name, fields):
    head = [Field("si_signo", 0, 4, SIGNED), Field("si_errno", 4, 4, SIGNED), Field("si_code", 8, 4, SIGNED)]
    return Record(name, "siginfo_t", 128, "siginfo_t", head + fields, keeps_gaps=True)


_SENDER = [Field("si_pid", 12, 4, SIGNED), Field("si_uid", 16, 4, UNSIGNED)]


# The kernel's 32-bit directory heads (getdents' and old readdir's): inode, position and a
# 16-bit length.
def _short_dirent(name, position, length):
    return Record(name, None, 10, "HostDirectoryRecord", [
        Field("d_ino", 0, 4, UNSIGNED, host="inode"), Field(position, 4, 4, SIGNED, host="position"),
        Field(length, 8, 2, UNSIGNED, host="length")],
        header="fuse/syscalls-Slinux-Sx86/records/I386DirectoryLayouts.h")


# The System V IPC records. The old forms' permission record: the key, then 16-bit ids,
# mode and sequence (32-bit on the host but the sequence); the 64-form's: seven 32-bit
# words on both sides. A time of the 64-forms is its low word and, after it, its high word,
# both from the host's 64-bit time; the old forms keep only the low word.
_IPC_HEADER = "fuse/syscalls-Slinux-Sx86/records/I386IpcLayouts.h"
_SHM_LIMITS = ["shmmax", "shmmin", "shmmni", "shmseg", "shmall"]


def _ipc_perm(prefix, host):
    return [Field(prefix + "key", 0, 4, SIGNED, host=host + "key")] + [
        Field(prefix + member, 4 + 2 * i, 2, UNSIGNED, host=host + member) for i, member in
        enumerate(["uid", "gid", "cuid", "cgid", "mode", "seq"])]


def _ipc64_perm(prefix, host):
    return [Field(prefix + "__key", 0, 4, SIGNED, host=host + "key")] + [
        Field(prefix + member, 4 + 4 * i, 4, UNSIGNED, host=host + member) for i, member in
        enumerate(["uid", "gid", "cuid", "cgid", "mode"])] + [Field(prefix + "__seq", 24, 2, UNSIGNED, host=host + "seq")]


def _ipc_old_time(member, offset, host):
    return Field(member, offset, 4, SIGNED, host=host + ".low")


def _ipc64_time(member, high, offset, host):
    return [Field(member, offset, 4, UNSIGNED, host=host + ".low"), Field(high, offset + 4, 4, SIGNED, host=host + ".high")]


# The SCSI generic request's numbers and bytes, every field but its four pointers.
_SG_IO_NUMBERS = [Field(member, offset, size, kind) for member, offset, size, kind in [
    ("interface_id", 0, 4, SIGNED), ("dxfer_direction", 4, 4, SIGNED), ("cmd_len", 8, 1, UNSIGNED),
    ("mx_sb_len", 9, 1, UNSIGNED), ("iovec_count", 10, 2, UNSIGNED), ("dxfer_len", 12, 4, UNSIGNED),
    ("timeout", 28, 4, UNSIGNED), ("flags", 32, 4, UNSIGNED), ("pack_id", 36, 4, SIGNED),
    ("status", 44, 1, UNSIGNED), ("masked_status", 45, 1, UNSIGNED), ("msg_status", 46, 1, UNSIGNED),
    ("sb_len_wr", 47, 1, UNSIGNED), ("host_status", 48, 2, UNSIGNED), ("driver_status", 50, 2, UNSIGNED),
    ("resid", 52, 4, SIGNED), ("duration", 56, 4, UNSIGNED), ("info", 60, 4, UNSIGNED)]]

# The drive identification record: the same layout on both sides, its numbers swapped one
# by one (the word arrays the kernel reads as numbers element by element), its strings and
# the reserved word arrays as bytes.
_HD_DRIVEID_MEMBERS = [
    ("config", 2), ("cyls", 2), ("reserved2", 2), ("heads", 2), ("track_bytes", 2), ("sector_bytes", 2),
    ("sectors", 2), ("vendor0", 2), ("vendor1", 2), ("vendor2", 2), ("serial_no", -20), ("buf_type", 2),
    ("buf_size", 2), ("ecc_bytes", 2), ("fw_rev", -8), ("model", -40), ("max_multsect", 1), ("vendor3", 1),
    ("dword_io", 2), ("vendor4", 1), ("capability", 1), ("reserved50", 2), ("vendor5", 1), ("tPIO", 1),
    ("vendor6", 1), ("tDMA", 1), ("field_valid", 2), ("cur_cyls", 2), ("cur_heads", 2), ("cur_sectors", 2),
    ("cur_capacity0", 2), ("cur_capacity1", 2), ("multsect", 1), ("multsect_valid", 1), ("lba_capacity", 4),
    ("dma_1word", 2), ("dma_mword", 2), ("eide_pio_modes", 2), ("eide_dma_min", 2), ("eide_dma_time", 2),
    ("eide_pio", 2), ("eide_pio_iordy", 2)] + [("words69_70[%d]" % i, 2) for i in range(2)] + [
    ("words71_74[%d]" % i, 2) for i in range(4)] + [("queue_depth", 2)] + [
    ("words76_79[%d]" % i, 2) for i in range(4)] + [
    (member, 2) for member in ["major_rev_num", "minor_rev_num", "command_set_1", "command_set_2", "cfsse",
                               "cfs_enable_1", "cfs_enable_2", "csf_default", "dma_ultra", "trseuc", "trsEuc",
                               "CurAPMvalues", "mprc", "hw_config", "acoustic", "msrqs", "sxfert", "sal"]] + [
    ("spg", 4), ("lba_capacity_2", 8), ("words104_125", -44), ("last_lun", 2), ("word127", 2), ("dlf", 2),
    ("csfo", 2), ("words130_155", -52), ("word156", 2)] + [("words157_159[%d]" % i, 2) for i in range(3)] + [
    ("cfa_power", 2), ("words161_175", -30), ("words176_205", -60), ("words206_254", -98), ("integrity_word", 2)]


def _hd_driveid():
    fields, offset = [], 0
    for member, size in _HD_DRIVEID_MEMBERS:
        fields.append(Field(member, offset, abs(size), BYTES if size < 0 else UNSIGNED))
        offset += abs(size)
    return Record("HD_DRIVEID", "struct hd_driveid", 512, "struct hd_driveid", fields)


# loop_info: the i386 16-bit device numbers and 32-bit longs against the host's longs.
_LOOP_INFO_FIELDS = [
    Field("lo_number", 0, 4, SIGNED), Field("lo_device", 4, 2, UNSIGNED), Field("lo_inode", 8, 4, UNSIGNED),
    Field("lo_rdevice", 12, 2, UNSIGNED), Field("lo_offset", 16, 4, SIGNED), Field("lo_encrypt_type", 20, 4, SIGNED),
    Field("lo_encrypt_key_size", 24, 4, SIGNED), Field("lo_flags", 28, 4, SIGNED), Field("lo_name", 32, 64, BYTES),
    Field("lo_encrypt_key", 96, 32, BYTES), Field("lo_init[0]", 128, 4, UNSIGNED), Field("lo_init[1]", 132, 4, UNSIGNED)]

# A frame buffer's mode: 40 32-bit numbers (the four colour fields three each), the same
# layout on both sides.
_FB_VAR_MEMBERS = ["xres", "yres", "xres_virtual", "yres_virtual", "xoffset", "yoffset", "bits_per_pixel",
                   "grayscale"] + ["%s.%s" % (colour, part) for colour in ["red", "green", "blue", "transp"]
                                   for part in ["offset", "length", "msb_right"]] + [
    "nonstd", "activate", "height", "width", "accel_flags", "pixclock", "left_margin", "right_margin",
    "upper_margin", "lower_margin", "hsync_len", "vsync_len", "sync", "vmode", "rotate", "colorspace"] + [
    "reserved[%d]" % i for i in range(4)]

# The font operation's numbers, without its data pointer.
_CONSOLE_FONT_NUMBERS = [Field(member, 4 * i, 4, UNSIGNED) for i, member in
                         enumerate(["op", "flags", "width", "height", "charcount"])]

_BLUETOOTH_HEADER = "fuse/syscalls-linux26-Tppc64/HostBluetoothRecords.h"
_NFS_HEADER = "fuse/syscalls-linux26-Tppc64/HostNfsServerRecords.h"
_NETFILTER_HEADER = "fuse/syscalls-linux26-Tppc64/HostNetFilterRecords.h"


# The packet filters' records. An entry's fixed part: its addresses, masks and interface
# names as bytes, the protocol, the numbers and the two counters; the IPv6 host entry keeps
# its counters 8-aligned, 4 bytes further on.
def _filter_entry(name, c_type, size, host, selector, addresses, tail):
    fields = [Field(selector + member, offset, width, BYTES) for member, offset, width in addresses]
    fields += [Field(selector + "proto", tail, 2, UNSIGNED)]
    fields += [Field(selector + member, offset, 1, BYTES) for member, offset in
               ([("tos", tail + 2), ("flags", tail + 3), ("invflags", tail + 4)] if selector == "ipv6." else
                [("flags", tail + 2), ("invflags", tail + 3)])]
    numbers = tail + 8 if selector == "ipv6." else tail + 4
    fields += [Field("nfcache", numbers, 4, UNSIGNED), Field("target_offset", numbers + 4, 2, UNSIGNED),
               Field("next_offset", numbers + 6, 2, UNSIGNED), Field("comefrom", numbers + 8, 4, UNSIGNED),
               Field("counters.pcnt", numbers + 12, 8, UNSIGNED), Field("counters.bcnt", numbers + 20, 8, UNSIGNED)]
    return Record(name, c_type, size, host, fields)


_IPV4_ADDRESSES = [("src", 0, 4), ("dst", 4, 4), ("smsk", 8, 4), ("dmsk", 12, 4), ("iniface", 16, 16),
                   ("outiface", 32, 16), ("iniface_mask", 48, 16), ("outiface_mask", 64, 16)]
_IPV6_ADDRESSES = [("src", 0, 16), ("dst", 16, 16), ("smsk", 32, 16), ("dmsk", 48, 16), ("iniface", 64, 16),
                   ("outiface", 80, 16), ("iniface_mask", 96, 16), ("outiface_mask", 112, 16)]


# The hooks' entry points and policies of a table's information and of a replace.
def _filter_hooks(hook_entry, underflow):
    return [Field("hook_entry[%d]" % i, hook_entry + 4 * i, 4, UNSIGNED) for i in range(5)] + [
        Field("underflow[%d]" % i, underflow + 4 * i, 4, UNSIGNED) for i in range(5)]


# The head of a match or a target: its size, name and revision, alike on both sides.
def _filter_head(kind):
    return [Field("u.user.%s_size" % kind, 0, 2, UNSIGNED), Field("u.user.name", 2, 29, BYTES),
            Field("u.user.revision", 31, 1, BYTES)]


# The host's place of each i386 control character (the i386 kernel's order to the host's).
HOST_CONTROL_INDEX = [0, 1, 2, 3, 4, 7, 5, 9, 13, 14, 12, 6, 11, 16, 10, 15, 8, 17, 18]

RECORDS = [
    Record("TIMESPEC", "struct timespec", 8, "struct timespec", _time_pair("", 0, "tv_nsec")),
    Record("TIMEVAL", "struct timeval", 8, "struct timeval", _time_pair("", 0, "tv_usec")),
    Record("ITIMERVAL", "struct itimerval", 16, "struct itimerval",
           _time_pair("it_interval.", 0, "tv_usec") + _time_pair("it_value.", 8, "tv_usec")),
    Record("ITIMERSPEC", "struct itimerspec", 16, "struct itimerspec",
           _time_pair("it_interval.", 0, "tv_nsec") + _time_pair("it_value.", 8, "tv_nsec")),
    # The 20 fields from modes to stbcnt; tai and the reserved words are neither read nor
    # written.
    Record("TIMEX", "struct timex", 128, "struct timex",
           [Field(member, 4 * i, 4, kind) for i, (member, kind) in enumerate(_TIMEX_FIELDS)], extent=80),
    # The 32-bit inode number beside the 64-bit one at the end.
    Record("STAT64", "struct stat64", 96, "struct stat", [
        Field("st_dev", 0, 8, UNSIGNED),
        Field("__st_ino", 12, 4, UNSIGNED, host="st_ino"),
        Field("st_mode", 16, 4, UNSIGNED),
        Field("st_nlink", 20, 4, UNSIGNED),
        Field("st_uid", 24, 4, UNSIGNED),
        Field("st_gid", 28, 4, UNSIGNED),
        Field("st_rdev", 32, 8, UNSIGNED),
        Field("st_size", 44, 8, SIGNED),
        Field("st_blksize", 52, 4, SIGNED),
        Field("st_blocks", 56, 8, SIGNED),
    ] + _time_pair("st_atim.", 64, "tv_nsec") + _time_pair("st_mtim.", 72, "tv_nsec") +
        _time_pair("st_ctim.", 80, "tv_nsec") + [Field("st_ino", 88, 8, UNSIGNED)]),
    # The kernel's old and new stat records (oldstat and newstat): 16-bit ids and numbers
    # in the old one, the seconds without nanoseconds; the caller narrows the host record.
    Record("OLD_STAT", "struct __old_kernel_stat", 32, "struct stat", [
        Field(member, 2 * i, 2, UNSIGNED) for i, member in
        enumerate(["st_dev", "st_ino", "st_mode", "st_nlink", "st_uid", "st_gid", "st_rdev"])] + [
        Field("st_size", 16, 4, SIGNED), Field("st_atime", 20, 4, SIGNED, host="st_atim.tv_sec"),
        Field("st_mtime", 24, 4, SIGNED, host="st_mtim.tv_sec"), Field("st_ctime", 28, 4, SIGNED, host="st_ctim.tv_sec")],
        early=True),
    Record("NEW_STAT", "struct i386_kernel_stat", 64, "struct stat", [
        Field("st_dev", 0, 4, UNSIGNED), Field("st_ino", 4, 4, UNSIGNED), Field("st_mode", 8, 2, UNSIGNED),
        Field("st_nlink", 10, 2, UNSIGNED), Field("st_uid", 12, 2, UNSIGNED), Field("st_gid", 14, 2, UNSIGNED),
        Field("st_rdev", 16, 4, UNSIGNED), Field("st_size", 20, 4, SIGNED), Field("st_blksize", 24, 4, SIGNED),
        Field("st_blocks", 28, 4, SIGNED),
        Field("st_atime", 32, 4, SIGNED, host="st_atim.tv_sec"), Field("st_atime_nsec", 36, 4, SIGNED, host="st_atim.tv_nsec"),
        Field("st_mtime", 40, 4, SIGNED, host="st_mtim.tv_sec"), Field("st_mtime_nsec", 44, 4, SIGNED, host="st_mtim.tv_nsec"),
        Field("st_ctime", 48, 4, SIGNED, host="st_ctim.tv_sec"),
        Field("st_ctime_nsec", 52, 4, SIGNED, host="st_ctim.tv_nsec")], early=True),
    _statfs("STATFS", "struct statfs", 64, 4),
    _statfs("STATFS64", "struct statfs64", 84, 8),
    # sigevent as the timer calls read it: the value, the signal, the notification and the
    # notified thread (whose place the notification function shares).
    Record("SIGEVENT", "struct sigevent", 64, "struct sigevent", [
        Field("sigev_value.sival_int", 0, 4, SIGNED), Field("sigev_signo", 4, 4, SIGNED),
        Field("sigev_notify", 8, 4, SIGNED), Field("_sigev_un._tid", 12, 4, SIGNED)], extent=16),
    Record("RUSAGE", "struct rusage", 72, "struct rusage",
           _time_pair("ru_utime.", 0, "tv_usec") + _time_pair("ru_stime.", 8, "tv_usec") +
           [Field(member, 16 + 4 * i, 4, SIGNED) for i, member in enumerate(_RUSAGE_LONGS)]),
    Record("RLIMIT", "struct rlimit", 8, "struct rlimit", [
        Field("rlim_cur", 0, 4, UNSIGNED), Field("rlim_max", 4, 4, UNSIGNED)]),
    Record("RLIMIT64", "struct rlimit64", 16, "struct rlimit", [
        Field("rlim_cur", 0, 8, UNSIGNED), Field("rlim_max", 8, 8, UNSIGNED)]),
    Record("FLOCK", "struct flock", 16, "struct flock", [
        Field("l_type", 0, 2, SIGNED), Field("l_whence", 2, 2, SIGNED), Field("l_start", 4, 4, SIGNED),
        Field("l_len", 8, 4, SIGNED), Field("l_pid", 12, 4, SIGNED)]),
    Record("FLOCK64", "struct flock64", 24, "struct flock", [
        Field("l_type", 0, 2, SIGNED), Field("l_whence", 2, 2, SIGNED), Field("l_start", 4, 8, SIGNED),
        Field("l_len", 12, 8, SIGNED), Field("l_pid", 20, 4, SIGNED)]),
    Record("F_OWNER_EX", "struct f_owner_ex", 8, "struct f_owner_ex", [
        Field("type", 0, 4, SIGNED), Field("pid", 4, 4, SIGNED)]),
    Record("IOVEC", "struct iovec", 8, "I386Iovec", [
        Field("iov_base", 0, 4, UNSIGNED, host="base"), Field("iov_len", 4, 4, UNSIGNED, host="length")],
        header="fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"),
    Record("POLLFD", "struct pollfd", 8, "struct pollfd", [
        Field("fd", 0, 4, SIGNED), Field("events", 4, 2, SIGNED), Field("revents", 6, 2, SIGNED)]),
    # Packed on i386: the data word right after the events.
    Record("EPOLL_EVENT", "struct epoll_event", 12, "struct epoll_event", [
        Field("events", 0, 4, UNSIGNED), Field("data", 4, 8, BYTES)]),
    Record("STACK", "stack_t", 12, "I386Stack", [
        Field("ss_sp", 0, 4, UNSIGNED, host="stackPointer"), Field("ss_flags", 4, 4, UNSIGNED, host="flags"),
        Field("ss_size", 8, 4, UNSIGNED, host="size")], header="fuse/syscalls-Slinux-Sx86/records/I386SignalLayouts.h"),
    # The terminal requests' records, the kernel's: the four flag words (whose bits the
    # terminal conversion moves), the line discipline and the control characters, which
    # sit in another order on the host.
    Record("TERMIOS", "struct termios", 36, "hostterminal::Termios",
           [Field(member, 4 * i, 4, UNSIGNED, host=member[2:]) for i, member in
            enumerate(["c_iflag", "c_oflag", "c_cflag", "c_lflag"])] + [Field("c_line", 16, 1, UNSIGNED, host="line")] +
           [Field("c_cc[%d]" % i, 17 + i, 1, UNSIGNED, host="cc[%d]" % HOST_CONTROL_INDEX[i]) for i in range(19)],
           header="fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"),
    Record("TERMIO", "struct termio", 18, "hostterminal::Termio",
           [Field(member, 2 * i, 2, UNSIGNED, host=member[2:]) for i, member in
            enumerate(["c_iflag", "c_oflag", "c_cflag", "c_lflag"])] + [Field("c_line", 8, 1, UNSIGNED, host="line")] +
           [Field("c_cc[%d]" % i, 9 + i, 1, UNSIGNED, host="cc[%d]" % HOST_CONTROL_INDEX[i]) for i in range(8)],
           extent=17, header="fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"),
    Record("WINSIZE", "struct winsize", 8, "hostterminal::Winsize", [
        Field("ws_row", 0, 2, UNSIGNED, host="row"), Field("ws_col", 2, 2, UNSIGNED, host="col"),
        Field("ws_xpixel", 4, 2, UNSIGNED, host="xpixel"), Field("ws_ypixel", 6, 2, UNSIGNED, host="ypixel")],
        header="fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"),
    # reserved_char is written 0 whatever the host says.
    Record("SERIAL", "struct serial_struct", 60, "hostterminal::Serial", [
        Field("type", 0, 4, SIGNED), Field("line", 4, 4, SIGNED), Field("port", 8, 4, UNSIGNED),
        Field("irq", 12, 4, SIGNED), Field("flags", 16, 4, SIGNED),
        Field("xmit_fifo_size", 20, 4, SIGNED, host="xmitFifoSize"),
        Field("custom_divisor", 24, 4, SIGNED, host="customDivisor"), Field("baud_base", 28, 4, SIGNED, host="baudBase"),
        Field("close_delay", 32, 2, UNSIGNED, host="closeDelay"), Field("io_type", 34, 1, UNSIGNED, host="ioType"),
        Field("hub6", 36, 4, SIGNED), Field("closing_wait", 40, 2, UNSIGNED, host="closingWait"),
        Field("closing_wait2", 42, 2, UNSIGNED, host="closingWait2"),
        Field("iomem_base", 44, 4, UNSIGNED, host="iomemBase"),
        Field("iomem_reg_shift", 48, 2, UNSIGNED, host="iomemRegShift"),
        Field("port_high", 52, 4, UNSIGNED, host="portHigh"), Field("iomap_base", 56, 4, UNSIGNED, host="iomapBase")],
        header="fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"),
    # The kernel's sigaction (sigaction and rt_sigaction), not the C library's: handler,
    # flags, restorer, then the mask of signals 1 to 64.
    Record("KERNEL_SIGACTION", None, 20, "I386Sigaction", [
        Field("handler", 0, 4, UNSIGNED), Field("flags", 4, 4, UNSIGNED), Field("restorer", 8, 4, UNSIGNED),
        Field("mask", 12, 8, UNSIGNED)], header="fuse/syscalls-Slinux-Sx86/records/I386SignalLayouts.h"),
    # sysinfo: the memory totals as the caller scaled them to 32 bits; the pad after procs
    # and the reserved tail are not written.
    Record("SYSINFO", "struct sysinfo", 64, "struct sysinfo", [
        Field("uptime", 0, 4, SIGNED)] + [Field("loads[%d]" % i, 4 + 4 * i, 4, UNSIGNED) for i in range(3)] + [
        Field(member, 16 + 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["totalram", "freeram", "sharedram", "bufferram", "totalswap", "freeswap"])] + [
        Field("procs", 40, 2, UNSIGNED), Field("totalhigh", 44, 4, UNSIGNED), Field("freehigh", 48, 4, UNSIGNED),
        Field("mem_unit", 52, 4, UNSIGNED)], extent=56, keeps_gaps=True),
    # The kernel's ustat, which the C library no longer declares: the free counts, then the
    # two names, each written up to its NUL.
    Record("USTAT", None, 20, "HostUstat", [
        Field("f_tfree", 0, 4, SIGNED), Field("f_tinode", 4, 4, UNSIGNED), Field("f_fname", 8, 6, TEXT),
        Field("f_fpack", 14, 6, TEXT)], keeps_gaps=True, header="fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"),
    # capget and capset: the header, and the data records (one or two, as the version says).
    Record("CAPABILITY_HEADER", "struct __user_cap_header_struct", 8, "HostCapabilityHeader", [
        Field("version", 0, 4, UNSIGNED), Field("pid", 4, 4, SIGNED)],
        header="fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"),
    Record("CAPABILITY_DATA", "struct __user_cap_data_struct", 12, "HostCapabilityData", [
        Field("effective", 0, 4, UNSIGNED), Field("permitted", 4, 4, UNSIGNED), Field("inheritable", 8, 4, UNSIGNED)],
        header="fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"),
    # A 32-bit word on its own or in an array: a pointer (execve's lists), a page, node or
    # status (move_pages), an id of a group list, a number a call answers (getcpu, time,
    # timer_create, prctl, the terminal requests). The old calls' ids are 16 bits wide.
    Record("WORD", None, 4, "HostWord", [Field("word", 0, 4, UNSIGNED, host="value")],
           header="fuse/syscalls-Slinux-Sx86/records/I386Records.h"),
    Record("OLD_ID", None, 2, "HostWord", [Field("id", 0, 2, UNSIGNED, host="value")],
           header="fuse/syscalls-Slinux-Sx86/records/I386Records.h"),
    # A 16-bit number alone (a socket address's family).
    Record("HALF_WORD", None, 2, "HostWord", [Field("half", 0, 2, UNSIGNED, host="value")],
           header="fuse/syscalls-Slinux-Sx86/records/I386Records.h"),
    # A 64-bit number alone (an event descriptor's counter).
    Record("DOUBLE_WORD", None, 8, "HostDoubleWord", [Field("doubleword", 0, 8, UNSIGNED, host="value")],
           header="fuse/syscalls-Slinux-Sx86/records/I386Records.h"),
    # old_mmap's block of six arguments: addr, len, prot, flags, fd, offset.
    Record("MMAP_ARGUMENTS", None, 24, "I386MmapArguments", [
        Field(member, 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["address", "length", "protection", "flags", "descriptor", "offset"])],
        header="fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"),
    # A file position in subject memory: 32 bits (sendfile) or 64 (_llseek's result, the
    # offsets of splice and sendfile64).
    Record("OFFSET", None, 4, "HostPosition", [Field("value", 0, 4, SIGNED)],
           header="fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"),
    Record("LOFF", None, 8, "HostPosition", [Field("value", 0, 8, SIGNED)],
           header="fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"),
    # pipe's array: the read end, then the write end.
    Record("DESCRIPTOR_PAIR", None, 8, "HostDescriptorPair", [
        Field("first", 0, 4, SIGNED), Field("second", 4, 4, SIGNED)],
        header="fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"),
    # The heads of the directory records, the names left to the caller: the kernel's
    # getdents record (its d_type in the record's last byte), getdents64's (the C library's
    # dirent64) and old readdir's, whose length is the name's.
    _short_dirent("DIRENT", "d_off", "d_reclen"),
    Record("DIRENT64", "struct dirent64", 276, "HostDirectoryRecord", [
        Field("d_ino", 0, 8, UNSIGNED, host="inode"), Field("d_off", 8, 8, SIGNED, host="position"),
        Field("d_reclen", 16, 2, UNSIGNED, host="length"), Field("d_type", 18, 1, UNSIGNED, host="type")], extent=19,
        header="fuse/syscalls-Slinux-Sx86/records/I386DirectoryLayouts.h"),
    _short_dirent("OLD_DIRENT", "d_offset", "d_namlen"),
    # siginfo: the head alone; a sender; a sender with a value (queued, timer and message
    # queue signals); a descriptor event (the band sign-extended to the host's long); a
    # fault address (its low half, zero-extended back); a child's status and times (cut to
    # 32 bits, zero-extended back); and a real-time signal's pair, whose host words are the
    # uid and the value.
    _siginfo("SIGINFO_HEAD", []),
    _siginfo("SIGINFO_SENDER", _SENDER),
    _siginfo("SIGINFO_VALUE", _SENDER + [Field("si_value.sival_int", 20, 4, SIGNED)]),
    _siginfo("SIGINFO_DESCRIPTOR_EVENT", [Field("si_band", 12, 4, SIGNED), Field("si_fd", 16, 4, SIGNED)]),
    _siginfo("SIGINFO_FAULT", [Field("si_addr", 12, 4, UNSIGNED)]),
    _siginfo("SIGINFO_CHILD", _SENDER + [Field("si_status", 20, 4, SIGNED), Field("si_utime", 24, 4, UNSIGNED),
                                         Field("si_stime", 28, 4, UNSIGNED)]),
    _siginfo("SIGINFO_REALTIME", [Field("si_pid", 12, 4, UNSIGNED, host="si_uid"),
                                  Field("si_uid", 16, 4, UNSIGNED, host="si_value.sival_int")]),
    Record("SCHED_PARAM", "struct sched_param", 4, "struct sched_param", [Field("sched_priority", 0, 4, SIGNED)]),
    Record("TIMEZONE", "struct timezone", 8, "struct timezone", [
        Field("tz_minuteswest", 0, 4, SIGNED), Field("tz_dsttime", 4, 4, SIGNED)]),
    # utime's times, taken as unsigned seconds, as stime takes its own.
    Record("UTIMBUF", "struct utimbuf", 8, "struct utimbuf", [
        Field("actime", 0, 4, UNSIGNED), Field("modtime", 4, 4, UNSIGNED)]),
    Record("TMS", "struct tms", 16, "struct tms", [
        Field(member, 4 * i, 4, SIGNED) for i, member in
        enumerate(["tms_utime", "tms_stime", "tms_cutime", "tms_cstime"])]),
    # mount's record for a network file system, as far as version 4 (pseudoflavor and the
    # security context are not taken over); the server's port and address stay in network
    # order.
    Record("NFS_MOUNT_DATA", "struct nfs_mount_data", 688, "struct nfs_mount_data", [
        Field("version", 0, 4, SIGNED), Field("fd", 4, 4, SIGNED), Field("old_root", 8, 32, BYTES)] + [
        Field(member, 40 + 4 * i, 4, SIGNED) for i, member in
        enumerate(["flags", "rsize", "wsize", "timeo", "retrans", "acregmin", "acregmax", "acdirmin", "acdirmax"])] + [
        Field("addr.sin_family", 76, 2, UNSIGNED), Field("addr.sin_port", 78, 2, BYTES),
        Field("addr.sin_addr", 80, 4, BYTES), Field("hostname", 92, 256, BYTES), Field("namlen", 348, 4, SIGNED),
        Field("bsize", 352, 4, UNSIGNED), Field("root.size", 356, 2, UNSIGNED), Field("root.data", 358, 64, BYTES)],
        extent=424, header="fuse/syscalls-Slinux-Sx86/records/I386MountLayouts.h"),
    # old_select's block of five arguments and pselect6's signal-set argument.
    Record("SELECT_ARGUMENTS", None, 20, "I386SelectArguments", [
        Field("n", 0, 4, SIGNED)] + [Field(member, 4 + 4 * i, 4, UNSIGNED) for i, member in
                                     enumerate(["readSet", "writeSet", "exceptSet", "timeout"])],
        header="fuse/syscalls-Slinux-Sx86/records/I386ReadinessLayouts.h"),
    Record("SIGNAL_SET_ARGUMENT", None, 8, "I386SignalSetArgument", [
        Field("ss", 0, 4, UNSIGNED, host="set"), Field("ss_len", 4, 4, UNSIGNED, host="size")],
        header="fuse/syscalls-Slinux-Sx86/records/I386ReadinessLayouts.h"),
    # An entry of the auxiliary vector: its type and value.
    Record("AUXV_ENTRY", "Elf32_auxv_t", 8, "AuxiliaryEntry", [
        Field("a_type", 0, 4, UNSIGNED, host="type"), Field("a_un.a_val", 4, 4, UNSIGNED, host="value")],
        header="fuse/syscalls-linux26-Tppc64/AuxiliaryVector.h"),
    # The i387 area of the ptrace requests: the environment's seven words, then ST(0)..ST(7)
    # as a significand and a sign-and-exponent each, ten bytes apart (across the C library's
    # words, so the layout is the description's alone).
    Record("I387_AREA", None, 108, "FPRegisterRecord", [
        Field(member, 4 * i, 4, UNSIGNED, host=host) for i, (member, host) in
        enumerate([("cwd", "controlWord"), ("swd", "statusWord"), ("twd", "tagWord"), ("fip", "instructionOffset"),
                   ("fcs", "codeSelector"), ("foo", "operandOffset"), ("fos", "operandSelector")])] + [
        field for i in range(8) for field in (
            Field("st%d.significand" % i, 28 + 10 * i, 8, UNSIGNED, host="stack[%d].significand" % i),
            Field("st%d.exponent" % i, 36 + 10 * i, 2, UNSIGNED, host="stack[%d].signAndExponent" % i))],
        header="fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"),
    # The signal frames. The sigcontext: the selectors (each with a high half left as it
    # was), the general registers, the trap, the error, the instruction pointer, the flags,
    # the stack pointer at the signal, the save area's address, the mask of signals 1 to 32
    # and the fault address.
    Record("SIGCONTEXT", "struct sigcontext", 88, None, [
        Field(member, offset, 2, UNSIGNED) for member, offset in [("gs", 0), ("fs", 4), ("es", 8), ("ds", 12)]] + [
        Field(member, 16 + 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["edi", "esi", "ebp", "esp", "ebx", "edx", "ecx", "eax", "trapno", "err", "eip"])] + [
        Field("cs", 60, 2, UNSIGNED), Field("eflags", 64, 4, UNSIGNED), Field("esp_at_signal", 68, 4, UNSIGNED),
        Field("ss", 72, 2, UNSIGNED), Field("fpstate", 76, 4, UNSIGNED), Field("oldmask", 80, 4, UNSIGNED),
        Field("cr2", 84, 4, UNSIGNED)]),
    # The x87 and SSE save area: the x87 environment's control, status and tag words, ST(0)
    # to ST(7) as a significand and a sign-and-exponent each, the status word again, the
    # magic that says whether the FXSR part follows, MXCSR and XMM0 to XMM7 (low half first).
    Record("FPSTATE", "struct _fpstate", 624, None, [
        Field("cw", 0, 4, UNSIGNED), Field("sw", 4, 4, UNSIGNED), Field("tag", 8, 4, UNSIGNED)] + [
        field for i in range(8) for field in (
            Field("_st[%d].significand" % i, 28 + 10 * i, 8, UNSIGNED),
            Field("_st[%d].exponent" % i, 36 + 10 * i, 2, UNSIGNED))] + [
        Field("status", 108, 2, UNSIGNED), Field("magic", 110, 2, UNSIGNED), Field("mxcsr", 136, 4, UNSIGNED)] + [
        Field("_xmm[%d]" % i, 272 + 16 * i, 16, BYTES) for i in range(8)]),
    # The head of the ucontext the rt frame holds: flags, link, the signal stack, the
    # sigcontext and the mask of signals 1 to 64 (the C library's mask goes on to 1024).
    Record("UCONTEXT", "ucontext_t", 364, None, [
        Field("uc_flags", 0, 4, UNSIGNED), Field("uc_link", 4, 4, UNSIGNED), Field("uc_stack.ss_sp", 8, 4, UNSIGNED),
        Field("uc_stack.ss_flags", 12, 4, UNSIGNED), Field("uc_stack.ss_size", 16, 4, UNSIGNED),
        Field("uc_mcontext", 20, 88, BYTES, holds="SIGCONTEXT"), Field("uc_sigmask.__val[0]", 108, 4, UNSIGNED),
        Field("uc_sigmask.__val[1]", 112, 4, UNSIGNED)], extent=116),
    # The frames, the kernel's: the handler's return address and the signal first, then
    # the sigcontext, the save area, the mask of signals 33 to 64 and the return code (the
    # plain frame); the siginfo's and the ucontext's addresses, the siginfo, the ucontext,
    # the save area and the return code (the rt frame).
    Record("PLAIN_FRAME", None, 732, None, [
        Field("pretcode", 0, 4, UNSIGNED), Field("sig", 4, 4, UNSIGNED),
        Field("sc", 8, 88, BYTES, holds="SIGCONTEXT"), Field("fpstate", 96, 624, BYTES, holds="FPSTATE"),
        Field("extramask", 720, 4, UNSIGNED), Field("retcode", 724, 8, BYTES)]),
    Record("RT_FRAME", None, 892, None, [
        Field("pretcode", 0, 4, UNSIGNED), Field("sig", 4, 4, UNSIGNED), Field("pinfo", 8, 4, UNSIGNED),
        Field("puc", 12, 4, UNSIGNED), Field("info", 16, 128, BYTES, holds="SIGINFO_HEAD"),
        Field("uc", 144, 116, BYTES, holds="UCONTEXT"), Field("fpstate", 260, 624, BYTES, holds="FPSTATE"),
        Field("retcode", 884, 8, BYTES)]),
    # The console request's record (TIOCLINUX) in the three forms with numbers: the
    # selection, the table and the scroll; the kernel's alone.
    Record("CONSOLE_SELECTION", None, 36, "hostterminal::ConsoleSelection", [
        Field("subcode", 0, 1, BYTES), Field("unused", 1, 1, BYTES)] + [
        Field("words[%d]" % i, 2 + 2 * i, 2, UNSIGNED) for i in range(5)] + [Field("rest", 12, 24, BYTES)],
        header="fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"),
    Record("CONSOLE_TABLE", None, 36, "hostterminal::ConsoleTable", [
        Field("subcode", 0, 1, BYTES), Field("unused", 1, 3, BYTES)] + [
        Field("words[%d]" % i, 4 + 4 * i, 4, UNSIGNED) for i in range(8)],
        header="fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"),
    Record("CONSOLE_SCROLL", None, 36, "hostterminal::ConsoleScroll", [
        Field("subcode", 0, 1, BYTES), Field("unused", 1, 3, BYTES), Field("lines", 4, 4, UNSIGNED),
        Field("rest", 8, 28, BYTES)], header="fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"),
    # System V IPC: the semaphore set and the message queue in their old forms (the
    # kernel's alone: pointers and the old forms' counts; the message queue's list
    # pointers stay 0) and their 64-forms; the limits records; a semaphore operation; a
    # message's type, which the host holds in 64 bits; and msgrcv's block of the old
    # call form.
    Record("SEMID_DS", None, 44, "HostSemidOld", _ipc_perm("sem_perm.", "perm.") + [
        _ipc_old_time("sem_otime", 16, "otime"), _ipc_old_time("sem_ctime", 20, "ctime"),
        Field("sem_nsems", 40, 2, UNSIGNED, host="nsems")], header=_IPC_HEADER),
    Record("SEMID64_DS", "struct semid_ds", 64, "HostSemid64", _ipc64_perm("sem_perm.", "perm.") +
           _ipc64_time("sem_otime", "__sem_otime_high", 36, "otime") +
           _ipc64_time("sem_ctime", "__sem_ctime_high", 44, "ctime") +
           [Field("sem_nsems", 52, 4, UNSIGNED, host="nsems")], header=_IPC_HEADER),
    Record("MSQID_DS", None, 56, "HostMsqidOld", _ipc_perm("msg_perm.", "perm.") + [
        _ipc_old_time("msg_stime", 24, "stime"), _ipc_old_time("msg_rtime", 28, "rtime"),
        _ipc_old_time("msg_ctime", 32, "ctime"), Field("msg_lcbytes", 36, 4, UNSIGNED, host="lcbytes"),
        Field("msg_lqbytes", 40, 4, UNSIGNED, host="lqbytes"), Field("msg_cbytes", 44, 2, UNSIGNED, host="cbytes"),
        Field("msg_qnum", 46, 2, UNSIGNED, host="qnum"), Field("msg_qbytes", 48, 2, UNSIGNED, host="qbytes"),
        Field("msg_lspid", 50, 2, UNSIGNED, host="lspid"), Field("msg_lrpid", 52, 2, UNSIGNED, host="lrpid")],
        header=_IPC_HEADER),
    Record("MSQID64_DS", "struct msqid_ds", 88, "HostMsqid64", _ipc64_perm("msg_perm.", "perm.") +
           _ipc64_time("msg_stime", "__msg_stime_high", 36, "stime") +
           _ipc64_time("msg_rtime", "__msg_rtime_high", 44, "rtime") +
           _ipc64_time("msg_ctime", "__msg_ctime_high", 52, "ctime") + [
        Field("__msg_cbytes", 60, 4, UNSIGNED, host="cbytes"), Field("msg_qnum", 64, 4, UNSIGNED, host="qnum"),
        Field("msg_qbytes", 68, 4, UNSIGNED, host="qbytes"), Field("msg_lspid", 72, 4, SIGNED, host="lspid"),
        Field("msg_lrpid", 76, 4, SIGNED, host="lrpid")], header=_IPC_HEADER),
    Record("SEMINFO", "struct seminfo", 40, "HostSeminfo", [
        Field(member, 4 * i, 4, SIGNED) for i, member in
        enumerate(["semmap", "semmni", "semmns", "semmnu", "semmsl", "semopm", "semume", "semusz", "semvmx",
                   "semaem"])], header=_IPC_HEADER),
    Record("MSGINFO", "struct msginfo", 32, "HostMsginfo", [
        Field(member, 4 * i, 4, SIGNED) for i, member in
        enumerate(["msgpool", "msgmap", "msgmax", "msgmnb", "msgmni", "msgssz", "msgtql"])] + [
        Field("msgseg", 28, 2, UNSIGNED)], header=_IPC_HEADER),
    Record("SEMBUF", "struct sembuf", 6, "HostSembuf", [
        Field("sem_num", 0, 2, UNSIGNED), Field("sem_op", 2, 2, SIGNED), Field("sem_flg", 4, 2, SIGNED)],
        header=_IPC_HEADER),
    Record("MESSAGE_HEAD", None, 4, "HostMessageHead", [Field("mtype", 0, 4, SIGNED)], header=_IPC_HEADER),
    Record("MESSAGE_RECEIVE", None, 8, "HostMessageReceive", [
        Field("buffer", 0, 4, UNSIGNED), Field("type", 4, 4, SIGNED)], header=_IPC_HEADER),
    # Shared memory: the segment in both forms (the host's 64-form has the size after the
    # times), the limits in both forms (the caller clamps the 64-form's to 32 bits) and the
    # usage record.
    Record("SHMID_DS", None, 48, "HostShmidOld", _ipc_perm("shm_perm.", "perm.") + [
        Field("shm_segsz", 16, 4, UNSIGNED, host="segsz"), _ipc_old_time("shm_atime", 20, "atime"),
        _ipc_old_time("shm_dtime", 24, "dtime"), _ipc_old_time("shm_ctime", 28, "ctime"),
        Field("shm_cpid", 32, 2, UNSIGNED, host="cpid"), Field("shm_lpid", 34, 2, UNSIGNED, host="lpid"),
        Field("shm_nattch", 36, 2, UNSIGNED, host="nattch")], header=_IPC_HEADER),
    Record("SHMID64_DS", "struct shmid_ds", 84, "HostShmid64", _ipc64_perm("shm_perm.", "perm.") + [
        Field("shm_segsz", 36, 4, UNSIGNED, host="segsz")] +
           _ipc64_time("shm_atime", "__shm_atime_high", 40, "atime") +
           _ipc64_time("shm_dtime", "__shm_dtime_high", 48, "dtime") +
           _ipc64_time("shm_ctime", "__shm_ctime_high", 56, "ctime") + [
        Field("shm_cpid", 64, 4, SIGNED, host="cpid"), Field("shm_lpid", 68, 4, SIGNED, host="lpid"),
        Field("shm_nattch", 72, 4, UNSIGNED, host="nattch")], header=_IPC_HEADER),
    Record("SHMINFO", None, 20, "HostShminfo", [
        Field(member, 4 * i, 4, SIGNED) for i, member in enumerate(_SHM_LIMITS)], header=_IPC_HEADER),
    Record("SHMINFO64", None, 36, "HostShminfo64", [
        Field(member, 4 * i, 4, UNSIGNED) for i, member in enumerate(_SHM_LIMITS)], header=_IPC_HEADER),
    Record("SHM_USAGE", "struct shm_info", 24, "HostShmInfo", [Field("used_ids", 0, 4, SIGNED)] + [
        Field(member, 4 + 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["shm_tot", "shm_rss", "shm_swp", "swap_attempts", "swap_successes"])], header=_IPC_HEADER),
    # A message queue's attributes: four words, then four reserved words written 0.
    Record("MQ_ATTR", "struct mq_attr", 32, "struct mq_attr", [
        Field(member, 4 * i, 4, SIGNED) for i, member in enumerate(["mq_flags", "mq_maxmsg", "mq_msgsize", "mq_curmsgs"])]),
    # Socket addresses: the family as a number, fields the kernel keeps in network order as
    # bytes. The generic form carries a family and its 14 bytes unchanged (AF_UNSPEC).
    Record("SOCKADDR", "struct sockaddr", 16, "struct sockaddr", [
        Field("sa_family", 0, 2, UNSIGNED), Field("sa_data", 2, 14, BYTES)]),
    Record("SOCKADDR_IN", "struct sockaddr_in", 16, "struct sockaddr_in", [
        Field("sin_family", 0, 2, UNSIGNED), Field("sin_port", 2, 2, BYTES), Field("sin_addr", 4, 4, BYTES)]),
    # The scope identifier is a number in the machine's order; the flow information is not.
    Record("SOCKADDR_IN6", "struct sockaddr_in6", 28, "struct sockaddr_in6", [
        Field("sin6_family", 0, 2, UNSIGNED), Field("sin6_port", 2, 2, BYTES), Field("sin6_flowinfo", 4, 4, BYTES),
        Field("sin6_addr", 8, 16, BYTES), Field("sin6_scope_id", 24, 4, UNSIGNED)]),
    Record("SOCKADDR_LL", "struct sockaddr_ll", 20, "struct sockaddr_ll", [
        Field("sll_family", 0, 2, UNSIGNED), Field("sll_protocol", 2, 2, BYTES), Field("sll_ifindex", 4, 4, SIGNED),
        Field("sll_hatype", 8, 2, UNSIGNED), Field("sll_pkttype", 10, 1, UNSIGNED), Field("sll_halen", 11, 1, UNSIGNED),
        Field("sll_addr", 12, 8, BYTES)]),
    # AF_PACKET's old SOCK_PACKET address: a device's name, then the protocol in network order
    # (the kernel's __be16).
    Record("SOCKADDR_PKT", None, 18, "HostSockaddrPkt", [
        Field("spkt_family", 0, 2, UNSIGNED, host="family"), Field("spkt_device", 2, 14, BYTES, host="device"),
        Field("spkt_protocol", 16, 2, BYTES, host="protocol")],
        header="fuse/syscalls-Slinux-Sx86/records/I386SocketLayouts.h"),
    # AppleTalk: a port byte, the network in network order and a node byte.
    Record("SOCKADDR_AT", "struct sockaddr_at", 16, "struct sockaddr_at", [
        Field("sat_family", 0, 2, UNSIGNED), Field("sat_port", 2, 1, UNSIGNED), Field("sat_addr.s_net", 4, 2, BYTES),
        Field("sat_addr.s_node", 6, 1, UNSIGNED)]),
    # IPX: port and network in network order (the kernel's __be16 and __be32), the node's bytes.
    Record("SOCKADDR_IPX", "struct sockaddr_ipx", 16, "struct sockaddr_ipx", [
        Field("sipx_family", 0, 2, UNSIGNED), Field("sipx_port", 2, 2, BYTES), Field("sipx_network", 4, 4, BYTES),
        Field("sipx_node", 8, 6, BYTES), Field("sipx_type", 14, 1, UNSIGNED), Field("sipx_zero", 15, 1, UNSIGNED)]),
    # Bluetooth HCI: the device and channel numbers. L2CAP: the multiplexer and channel
    # identifier are little-endian on every machine (the kernel's __le16), the device
    # address is bytes.
    Record("SOCKADDR_HCI", None, 6, "HostSockaddrHci", [
        Field("hci_family", 0, 2, UNSIGNED, host="family"), Field("hci_dev", 2, 2, UNSIGNED, host="device"),
        Field("hci_channel", 4, 2, UNSIGNED, host="channel")],
        header="fuse/syscalls-Slinux-Sx86/records/I386SocketLayouts.h"),
    Record("SOCKADDR_L2", None, 14, "HostSockaddrL2", [
        Field("l2_family", 0, 2, UNSIGNED, host="family"), Field("l2_psm", 2, 2, BYTES, host="multiplexer"),
        Field("l2_bdaddr", 4, 6, BYTES, host="device"), Field("l2_cid", 10, 2, BYTES, host="channel"),
        Field("l2_bdaddr_type", 12, 1, UNSIGNED, host="deviceType")],
        header="fuse/syscalls-Slinux-Sx86/records/I386SocketLayouts.h"),
    Record("SOCKADDR_NL", "struct sockaddr_nl", 12, "struct sockaddr_nl", [
        Field("nl_family", 0, 2, UNSIGNED), Field("nl_pid", 4, 4, UNSIGNED), Field("nl_groups", 8, 4, UNSIGNED)]),
    # The interface requests of the socket ioctls: one record per member of the request's
    # union the conversion uses, each without the interface's name (16 bytes at 0, copied
    # apart), so that a request whose answer is the member writes the member alone. The
    # generic address is a family and its bytes (a hardware address, family 0); an IPv4
    # address takes the SOCKADDR_IN record at 16.
    Record("IFREQ_ADDRESS", "struct ifreq", 32, "struct ifreq", [
        Field("ifr_addr.sa_family", 16, 2, UNSIGNED), Field("ifr_addr.sa_data", 18, 14, BYTES)], keeps_gaps=True),
    Record("IFREQ_FLAGS", "struct ifreq", 32, "struct ifreq", [Field("ifr_flags", 16, 2, SIGNED)], keeps_gaps=True),
    # The index, metric, MTU and queue length.
    Record("IFREQ_INTEGER", "struct ifreq", 32, "struct ifreq", [Field("ifr_ifindex", 16, 4, SIGNED)],
           keeps_gaps=True),
    Record("IFREQ_MII", None, 32, "HostIfreqMii", [
        Field("phy_id", 16, 2, UNSIGNED, host="phy"), Field("reg_num", 18, 2, UNSIGNED, host="reg"),
        Field("val_in", 20, 2, UNSIGNED, host="valueIn"), Field("val_out", 22, 2, UNSIGNED, host="valueOut")],
        keeps_gaps=True, header="fuse/syscalls-Slinux-Sx86/records/I386SocketLayouts.h"),
    Record("IFREQ_MAP", "struct ifreq", 32, "struct ifreq", [
        Field("ifr_map.mem_start", 16, 4, UNSIGNED), Field("ifr_map.mem_end", 20, 4, UNSIGNED),
        Field("ifr_map.base_addr", 24, 2, UNSIGNED), Field("ifr_map.irq", 26, 1, UNSIGNED),
        Field("ifr_map.dma", 27, 1, UNSIGNED), Field("ifr_map.port", 28, 1, UNSIGNED)], keeps_gaps=True),
    Record("IFREQ_DATA", "struct ifreq", 32, "struct ifreq", [Field("ifr_data", 16, 4, UNSIGNED)], keeps_gaps=True),
    # The interface list's request: the buffer's length and address.
    Record("IFCONF", "struct ifconf", 8, "struct ifconf", [
        Field("ifc_len", 0, 4, SIGNED), Field("ifc_buf", 4, 4, UNSIGNED)]),
    # An ARP request: three addresses, each a family and its bytes, the flags and the
    # device's name.
    Record("ARPREQ", "struct arpreq", 68, "struct arpreq", [
        Field("arp_pa.sa_family", 0, 2, UNSIGNED), Field("arp_pa.sa_data", 2, 14, BYTES),
        Field("arp_ha.sa_family", 16, 2, UNSIGNED), Field("arp_ha.sa_data", 18, 14, BYTES),
        Field("arp_flags", 32, 4, SIGNED), Field("arp_netmask.sa_family", 36, 2, UNSIGNED),
        Field("arp_netmask.sa_data", 38, 14, BYTES), Field("arp_dev", 52, 16, BYTES)]),
    # A routing entry's numbers: the flags, the metric, the device name's address (the
    # caller puts a host copy of the name there), the MTU, the window and the initial
    # round-trip time. Its three addresses (at 4, 20 and 36) take their family's record.
    Record("RTENTRY", "struct rtentry", 84, "struct rtentry", [
        Field("rt_flags", 52, 2, UNSIGNED), Field("rt_metric", 64, 2, SIGNED), Field("rt_dev", 68, 4, UNSIGNED),
        Field("rt_mtu", 72, 4, UNSIGNED), Field("rt_window", 76, 4, UNSIGNED), Field("rt_irtt", 80, 2, UNSIGNED)]),
    # The ethtool command buffers the conversion serves: the same layout on both sides, the
    # numbers swapped; a field not listed is neither converted nor written back.
    Record("ETHTOOL_CMD", "struct ethtool_cmd", 44, "struct ethtool_cmd", [
        Field("cmd", 0, 4, UNSIGNED), Field("supported", 4, 4, UNSIGNED), Field("advertising", 8, 4, UNSIGNED),
        Field("speed", 12, 2, UNSIGNED), Field("duplex", 14, 1, UNSIGNED), Field("port", 15, 1, UNSIGNED),
        Field("phy_address", 16, 1, UNSIGNED), Field("transceiver", 17, 1, UNSIGNED),
        Field("autoneg", 18, 1, UNSIGNED), Field("maxtxpkt", 20, 4, UNSIGNED), Field("maxrxpkt", 24, 4, UNSIGNED),
        Field("speed_hi", 28, 2, UNSIGNED)], keeps_gaps=True),
    Record("ETHTOOL_DRVINFO", "struct ethtool_drvinfo", 196, "struct ethtool_drvinfo", [
        Field("cmd", 0, 4, UNSIGNED), Field("driver", 4, 32, BYTES), Field("version", 36, 32, BYTES),
        Field("fw_version", 68, 32, BYTES), Field("bus_info", 100, 32, BYTES), Field("n_stats", 180, 4, UNSIGNED),
        Field("testinfo_len", 184, 4, UNSIGNED), Field("eedump_len", 188, 4, UNSIGNED),
        Field("regdump_len", 192, 4, UNSIGNED)], keeps_gaps=True),
    Record("ETHTOOL_WOLINFO", "struct ethtool_wolinfo", 20, "struct ethtool_wolinfo", [
        Field("cmd", 0, 4, UNSIGNED), Field("supported", 4, 4, UNSIGNED), Field("wolopts", 8, 4, UNSIGNED),
        Field("sopass", 12, 6, BYTES)], keeps_gaps=True),
    Record("ETHTOOL_VALUE", "struct ethtool_value", 8, "struct ethtool_value", [
        Field("cmd", 0, 4, UNSIGNED), Field("data", 4, 4, UNSIGNED)], keeps_gaps=True),
    Record("ETHTOOL_COALESCE", "struct ethtool_coalesce", 92, "struct ethtool_coalesce", [
        Field(member, 4 * i, 4, UNSIGNED) for i, member in enumerate([
            "cmd", "rx_coalesce_usecs", "rx_max_coalesced_frames", "rx_coalesce_usecs_irq",
            "rx_max_coalesced_frames_irq", "tx_coalesce_usecs", "tx_max_coalesced_frames", "tx_coalesce_usecs_irq",
            "tx_max_coalesced_frames_irq", "stats_block_coalesce_usecs", "use_adaptive_rx_coalesce",
            "use_adaptive_tx_coalesce", "pkt_rate_low", "rx_coalesce_usecs_low", "rx_max_coalesced_frames_low",
            "tx_coalesce_usecs_low", "tx_max_coalesced_frames_low", "pkt_rate_high", "rx_coalesce_usecs_high",
            "rx_max_coalesced_frames_high", "tx_coalesce_usecs_high", "tx_max_coalesced_frames_high",
            "rate_sample_interval"])], keeps_gaps=True),
    # The bridge request's arguments (SIOCGIFBR), which no header declares: the command,
    # the array's address and its count, 32-bit words widened to the host's longs.
    Record("BRIDGE_ARGUMENTS", None, 12, "HostBridgeArguments", [
        Field("command", 0, 4, UNSIGNED), Field("array", 4, 4, UNSIGNED), Field("count", 8, 4, UNSIGNED)],
        header="fuse/syscalls-Slinux-Sx86/records/I386SocketLayouts.h"),
    # The device-private request's data (SIOCDEVPRIVATE): 16 bytes, then numbers of the
    # same places on both sides.
    Record("DEVICE_PRIVATE_DATA", None, 52, "HostDevicePrivateData", [
        Field("head", 0, 16, BYTES), Field("word16", 16, 4, UNSIGNED), Field("half20", 20, 2, UNSIGNED),
        Field("half22", 22, 2, UNSIGNED), Field("word24", 24, 4, UNSIGNED), Field("word28", 28, 4, UNSIGNED),
        Field("byte32", 32, 1, UNSIGNED), Field("byte33", 33, 1, UNSIGNED), Field("half34", 34, 2, UNSIGNED),
        Field("half36", 36, 2, UNSIGNED), Field("half38", 38, 2, UNSIGNED), Field("byte40", 40, 1, UNSIGNED),
        Field("byte41", 41, 1, UNSIGNED), Field("word44", 44, 4, UNSIGNED), Field("word48", 48, 4, UNSIGNED)],
        header="fuse/syscalls-Slinux-Sx86/records/I386SocketLayouts.h"),
    # IP_PKTINFO's control message: the interface index, then two addresses in network order.
    Record("IN_PKTINFO", "struct in_pktinfo", 12, "struct in_pktinfo", [
        Field("ipi_ifindex", 0, 4, SIGNED), Field("ipi_spec_dst", 4, 4, BYTES), Field("ipi_addr", 8, 4, BYTES)]),
    # An error-queue message's extended error (IP_RECVERR, IPV6_RECVERR); the offender's
    # address follows it.
    Record("SOCK_EXTENDED_ERR", "struct sock_extended_err", 16, "struct sock_extended_err", [
        Field("ee_errno", 0, 4, UNSIGNED), Field("ee_origin", 4, 1, UNSIGNED), Field("ee_type", 5, 1, UNSIGNED),
        Field("ee_code", 6, 1, UNSIGNED), Field("ee_pad", 7, 1, UNSIGNED), Field("ee_info", 8, 4, UNSIGNED),
        Field("ee_data", 12, 4, UNSIGNED)]),
    # A message header: the subject's addresses and lengths; the handler puts host buffers
    # in place of the addresses.
    Record("MSGHDR", "struct msghdr", 28, "struct msghdr", [
        Field("msg_name", 0, 4, UNSIGNED), Field("msg_namelen", 4, 4, UNSIGNED), Field("msg_iov", 8, 4, UNSIGNED),
        Field("msg_iovlen", 12, 4, UNSIGNED), Field("msg_control", 16, 4, UNSIGNED),
        Field("msg_controllen", 20, 4, UNSIGNED), Field("msg_flags", 24, 4, SIGNED)]),
    # One entry of sendmmsg's and recvmmsg's arrays: a message header and the bytes the
    # kernel sent or received for it.
    Record("MMSGHDR", "struct mmsghdr", 32, "struct mmsghdr", [
        Field("msg_hdr.msg_name", 0, 4, UNSIGNED), Field("msg_hdr.msg_namelen", 4, 4, UNSIGNED),
        Field("msg_hdr.msg_iov", 8, 4, UNSIGNED), Field("msg_hdr.msg_iovlen", 12, 4, UNSIGNED),
        Field("msg_hdr.msg_control", 16, 4, UNSIGNED), Field("msg_hdr.msg_controllen", 20, 4, UNSIGNED),
        Field("msg_hdr.msg_flags", 24, 4, SIGNED), Field("msg_len", 28, 4, UNSIGNED)]),
    # A control message's head; its data follows at the next 4-byte (host: 8-byte) boundary.
    Record("CMSGHDR", "struct cmsghdr", 12, "struct cmsghdr", [
        Field("cmsg_len", 0, 4, UNSIGNED), Field("cmsg_level", 4, 4, SIGNED), Field("cmsg_type", 8, 4, SIGNED)]),
    # The credentials of SCM_CREDENTIALS and SO_PEERCRED.
    Record("UCRED", "struct ucred", 12, "struct ucred", [
        Field("pid", 0, 4, SIGNED), Field("uid", 4, 4, UNSIGNED), Field("gid", 8, 4, UNSIGNED)]),
    # SO_LINGER's value.
    Record("LINGER", "struct linger", 8, "struct linger", [
        Field("l_onoff", 0, 4, SIGNED), Field("l_linger", 4, 4, SIGNED)]),
    # The multicast requests of IP_ADD_MEMBERSHIP and IP_DROP_MEMBERSHIP: the old form of two
    # addresses and the form with an interface index.
    Record("IP_MREQN", "struct ip_mreqn", 12, "struct ip_mreqn", [
        Field("imr_multiaddr", 0, 4, BYTES), Field("imr_address", 4, 4, BYTES), Field("imr_ifindex", 8, 4, SIGNED)]),
    # IPV6_ADD_MEMBERSHIP's and IPV6_DROP_MEMBERSHIP's request: the group's address, then the
    # interface's index.
    Record("IPV6_MREQ", "struct ipv6_mreq", 20, "struct ipv6_mreq", [
        Field("ipv6mr_multiaddr", 0, 16, BYTES), Field("ipv6mr_interface", 16, 4, UNSIGNED)]),
    # The packet level's values: a membership request (an interface's index, the kind of
    # membership and a hardware address), a ring request (four numbers) and the statistics
    # read back (two counts).
    Record("PACKET_MREQ", "struct packet_mreq", 16, "struct packet_mreq", [
        Field("mr_ifindex", 0, 4, SIGNED), Field("mr_type", 4, 2, UNSIGNED), Field("mr_alen", 6, 2, UNSIGNED),
        Field("mr_address", 8, 8, BYTES)]),
    Record("TPACKET_REQ", "struct tpacket_req", 16, "struct tpacket_req", [
        Field(member, 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["tp_block_size", "tp_block_nr", "tp_frame_size", "tp_frame_nr"])]),
    Record("TPACKET_STATS", "struct tpacket_stats", 8, "struct tpacket_stats", [
        Field("tp_packets", 0, 4, UNSIGNED), Field("tp_drops", 4, 4, UNSIGNED)]),
    # ICMPV6_FILTER's value: a bit for each ICMPv6 type, in eight 32-bit words.
    Record("ICMPV6_TYPE_FILTER", "struct icmp6_filter", 32, "struct icmp6_filter", [
        Field("icmp6_filt[%d]" % i, 4 * i, 4, UNSIGNED) for i in range(8)]),
    # The protocol-independent group requests (MCAST_JOIN_GROUP and kin, with a source for
    # MCAST_JOIN_SOURCE_GROUP and kin): the interface's index, then socket addresses the host
    # aligns to 8 bytes. The addresses are copied here and converted by their family.
    Record("GROUP_REQ", "struct group_req", 132, "struct group_req", [
        Field("gr_interface", 0, 4, UNSIGNED), Field("gr_group", 4, 128, BYTES)]),
    Record("GROUP_SOURCE_REQ", "struct group_source_req", 260, "struct group_source_req", [
        Field("gsr_interface", 0, 4, UNSIGNED), Field("gsr_group", 4, 128, BYTES),
        Field("gsr_source", 132, 128, BYTES)]),
    # A packet filter's program: its length and instructions.
    Record("SOCK_FPROG", "struct sock_fprog", 8, "struct sock_fprog", [
        Field("len", 0, 2, UNSIGNED), Field("filter", 4, 4, UNSIGNED)]),
    Record("SOCK_FILTER", "struct sock_filter", 8, "struct sock_filter", [
        Field("code", 0, 2, UNSIGNED), Field("jt", 2, 1, UNSIGNED), Field("jf", 3, 1, UNSIGNED),
        Field("k", 4, 4, UNSIGNED)]),
    # TCP_INFO's record as far as the i386 C library declares it: six bytes, the window
    # scales' byte and the flags' byte (bit fields, laid out by the byte order; converted by
    # hand), then numbers.
    Record("TCP_STATE_INFO", "struct tcp_info", 104, "struct tcp_info", [
        Field(member, i, 1, UNSIGNED) for i, member in
        enumerate(["tcpi_state", "tcpi_ca_state", "tcpi_retransmits", "tcpi_probes", "tcpi_backoff",
                   "tcpi_options"])] + [
        Field(member, 8 + 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["tcpi_rto", "tcpi_ato", "tcpi_snd_mss", "tcpi_rcv_mss", "tcpi_unacked", "tcpi_sacked",
                   "tcpi_lost", "tcpi_retrans", "tcpi_fackets", "tcpi_last_data_sent", "tcpi_last_ack_sent",
                   "tcpi_last_data_recv", "tcpi_last_ack_recv", "tcpi_pmtu", "tcpi_rcv_ssthresh", "tcpi_rtt",
                   "tcpi_rttvar", "tcpi_snd_ssthresh", "tcpi_snd_cwnd", "tcpi_advmss", "tcpi_reordering",
                   "tcpi_rcv_rtt", "tcpi_rcv_space", "tcpi_total_retrans"])]),
    # The asynchronous I/O records: a control block (the key before the read-write flags, as
    # on every little-endian machine), a completion event, and the header of the completion
    # ring a context's address names (the kernel's aio_ring, which no header declares).
    Record("IOCB", "struct iocb", 64, "hostaio::ControlBlock", [
        Field("aio_data", 0, 8, UNSIGNED, host="data"), Field("aio_key", 8, 4, UNSIGNED, host="key"),
        Field("aio_rw_flags", 12, 4, UNSIGNED, host="rwFlags"), Field("aio_lio_opcode", 16, 2, UNSIGNED, host="opcode"),
        Field("aio_reqprio", 18, 2, SIGNED, host="reqprio"), Field("aio_fildes", 20, 4, UNSIGNED, host="fildes"),
        Field("aio_buf", 24, 8, UNSIGNED, host="buf"), Field("aio_nbytes", 32, 8, UNSIGNED, host="nbytes"),
        Field("aio_offset", 40, 8, SIGNED, host="offset"), Field("aio_reserved2", 48, 8, UNSIGNED, host="reserved2"),
        Field("aio_flags", 56, 4, UNSIGNED, host="flags"), Field("aio_resfd", 60, 4, UNSIGNED, host="resfd")],
        header="fuse/syscalls-Slinux-Sx86/records/I386AioLayouts.h"),
    Record("IO_EVENT", "struct io_event", 32, "hostaio::Event", [
        Field("data", 0, 8, UNSIGNED), Field("obj", 8, 8, UNSIGNED), Field("res", 16, 8, SIGNED),
        Field("res2", 24, 8, SIGNED)],
        header="fuse/syscalls-Slinux-Sx86/records/I386AioLayouts.h"),
    Record("AIO_RING", None, 32, "hostaio::RingHeader", [
        Field(member, 4 * i, 4, UNSIGNED, host=host) for i, (member, host) in enumerate([
            ("id", "id"), ("nr", "nr"), ("head", "head"), ("tail", "tail"), ("magic", "magic"),
            ("compat_features", "compatFeatures"), ("incompat_features", "incompatFeatures"),
            ("header_len", "headerLength")])],
        header="fuse/syscalls-Slinux-Sx86/records/I386AioLayouts.h"),
    # A signal descriptor's record as far as the fields the kernel fills for every signal
    # go; the tail (the faulting address's bits, the system-call fields, the reserve) is
    # neither read nor written.
    Record("SIGNALFD_SIGINFO", "struct signalfd_siginfo", 128, "struct signalfd_siginfo", [
        Field(member, 4 * i, 4, kind) for i, (member, kind) in enumerate([
            ("ssi_signo", UNSIGNED), ("ssi_errno", SIGNED), ("ssi_code", SIGNED), ("ssi_pid", UNSIGNED),
            ("ssi_uid", UNSIGNED), ("ssi_fd", SIGNED), ("ssi_tid", UNSIGNED), ("ssi_band", UNSIGNED),
            ("ssi_overrun", UNSIGNED), ("ssi_trapno", UNSIGNED), ("ssi_status", SIGNED), ("ssi_int", SIGNED)])] + [
        Field(member, 48 + 8 * i, 8, UNSIGNED) for i, member in
        enumerate(["ssi_ptr", "ssi_utime", "ssi_stime", "ssi_addr"])], extent=80),
    # A netlink message's header, and an error message's payload: the error, then the header
    # of the request that failed.
    Record("NLMSGHDR", "struct nlmsghdr", 16, "struct nlmsghdr", [
        Field("nlmsg_len", 0, 4, UNSIGNED), Field("nlmsg_type", 4, 2, UNSIGNED), Field("nlmsg_flags", 6, 2, UNSIGNED),
        Field("nlmsg_seq", 8, 4, UNSIGNED), Field("nlmsg_pid", 12, 4, UNSIGNED)]),
    Record("NLMSGERR", "struct nlmsgerr", 20, "struct nlmsgerr", [
        Field("error", 0, 4, SIGNED), Field("msg.nlmsg_len", 4, 4, UNSIGNED), Field("msg.nlmsg_type", 8, 2, UNSIGNED),
        Field("msg.nlmsg_flags", 10, 2, UNSIGNED), Field("msg.nlmsg_seq", 12, 4, UNSIGNED),
        Field("msg.nlmsg_pid", 16, 4, UNSIGNED)]),
    # The fixed headers of the netlink families and the records inside their attributes: one
    # layout on both sides, so each number converts as a byte reversal of its own width and
    # every other byte (family bytes, fillers, addresses and ports in network order) is copied.
    Record("IFINFOMSG", "struct ifinfomsg", 16, "struct ifinfomsg", [
        Field("ifi_family", 0, 1, UNSIGNED), Field("ifi_type", 2, 2, UNSIGNED), Field("ifi_index", 4, 4, SIGNED),
        Field("ifi_flags", 8, 4, UNSIGNED), Field("ifi_change", 12, 4, UNSIGNED)], keeps_gaps=True),
    Record("IFADDRMSG", "struct ifaddrmsg", 8, "struct ifaddrmsg", [
        Field(member, i, 1, UNSIGNED) for i, member in
        enumerate(["ifa_family", "ifa_prefixlen", "ifa_flags", "ifa_scope"])] + [
        Field("ifa_index", 4, 4, UNSIGNED)], keeps_gaps=True),
    Record("RTMSG", "struct rtmsg", 12, "struct rtmsg", [
        Field(member, i, 1, UNSIGNED) for i, member in
        enumerate(["rtm_family", "rtm_dst_len", "rtm_src_len", "rtm_tos", "rtm_table", "rtm_protocol", "rtm_scope",
                   "rtm_type"])] + [Field("rtm_flags", 8, 4, UNSIGNED)], keeps_gaps=True),
    Record("NDMSG", "struct ndmsg", 12, "struct ndmsg", [
        Field("ndm_family", 0, 1, UNSIGNED), Field("ndm_ifindex", 4, 4, SIGNED), Field("ndm_state", 8, 2, UNSIGNED),
        Field("ndm_flags", 10, 1, UNSIGNED), Field("ndm_type", 11, 1, UNSIGNED)], keeps_gaps=True),
    Record("FIB_RULE_HDR", "struct fib_rule_hdr", 12, "struct fib_rule_hdr", [
        Field(member, i, 1, UNSIGNED) for i, member in
        enumerate(["family", "dst_len", "src_len", "tos", "table", "res1", "res2", "action"])] + [
        Field("flags", 8, 4, UNSIGNED)], keeps_gaps=True),
    Record("TCMSG", "struct tcmsg", 20, "struct tcmsg", [
        Field("tcm_family", 0, 1, UNSIGNED), Field("tcm_ifindex", 4, 4, SIGNED), Field("tcm_handle", 8, 4, UNSIGNED),
        Field("tcm_parent", 12, 4, UNSIGNED), Field("tcm_info", 16, 4, UNSIGNED)], keeps_gaps=True),
    Record("INET_DIAG_REQ", "struct inet_diag_req", 60, "struct inet_diag_req", [
        Field(member, i, 1, UNSIGNED) for i, member in
        enumerate(["idiag_family", "idiag_src_len", "idiag_dst_len", "idiag_ext"])] + [
        Field("id.idiag_sport", 4, 2, BYTES), Field("id.idiag_dport", 6, 2, BYTES), Field("id.idiag_src", 8, 16, BYTES),
        Field("id.idiag_dst", 24, 16, BYTES), Field("id.idiag_if", 40, 4, UNSIGNED),
        Field("id.idiag_cookie[0]", 44, 4, UNSIGNED), Field("id.idiag_cookie[1]", 48, 4, UNSIGNED),
        Field("idiag_states", 52, 4, UNSIGNED), Field("idiag_dbs", 56, 4, UNSIGNED)], keeps_gaps=True),
    Record("INET_DIAG_MSG", "struct inet_diag_msg", 72, "struct inet_diag_msg", [
        Field(member, i, 1, UNSIGNED) for i, member in
        enumerate(["idiag_family", "idiag_state", "idiag_timer", "idiag_retrans"])] + [
        Field("id.idiag_sport", 4, 2, BYTES), Field("id.idiag_dport", 6, 2, BYTES), Field("id.idiag_src", 8, 16, BYTES),
        Field("id.idiag_dst", 24, 16, BYTES), Field("id.idiag_if", 40, 4, UNSIGNED),
        Field("id.idiag_cookie[0]", 44, 4, UNSIGNED), Field("id.idiag_cookie[1]", 48, 4, UNSIGNED)] + [
        Field(member, 52 + 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["idiag_expires", "idiag_rqueue", "idiag_wqueue", "idiag_uid", "idiag_inode"])], keeps_gaps=True),
    Record("GENLMSGHDR", "struct genlmsghdr", 4, "struct genlmsghdr", [
        Field("cmd", 0, 1, UNSIGNED), Field("version", 1, 1, UNSIGNED), Field("reserved", 2, 2, UNSIGNED)],
        keeps_gaps=True),
    # The acknowledgement word is copied as it came.
    Record("CN_MSG", "struct cn_msg", 20, "struct cn_msg", [
        Field("id.idx", 0, 4, UNSIGNED), Field("id.val", 4, 4, UNSIGNED), Field("seq", 8, 4, UNSIGNED),
        Field("ack", 12, 4, BYTES), Field("len", 16, 2, UNSIGNED), Field("flags", 18, 2, UNSIGNED)], keeps_gaps=True),
    # A process event's head, and its data as the longest form of the events converted (an
    # exit's six words; the other forms' words lie at the same places).
    Record("PROC_EVENT", "struct proc_event", 40, "struct proc_event", [
        Field("what", 0, 4, UNSIGNED), Field("cpu", 4, 4, UNSIGNED), Field("timestamp_ns", 8, 8, UNSIGNED)] + [
        Field("event_data.exit." + member, 16 + 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["process_pid", "process_tgid", "exit_code", "exit_signal", "parent_pid", "parent_tgid"])],
        keeps_gaps=True),
    # A link's device map: the host rounds it up to 32 bytes, the attribute grows by 4.
    Record("RTNL_LINK_IFMAP", "struct rtnl_link_ifmap", 28, "struct rtnl_link_ifmap", [
        Field("mem_start", 0, 8, UNSIGNED), Field("mem_end", 8, 8, UNSIGNED), Field("base_addr", 16, 8, UNSIGNED),
        Field("irq", 24, 2, UNSIGNED), Field("dma", 26, 1, UNSIGNED), Field("port", 27, 1, UNSIGNED)],
        keeps_gaps=True),
    Record("TC_STATS", "struct tc_stats", 36, "struct tc_stats", [Field("bytes", 0, 8, UNSIGNED)] + [
        Field(member, 8 + 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["packets", "drops", "overlimits", "bps", "pps", "qlen", "backlog"])], keeps_gaps=True),
    Record("GNET_STATS_BASIC", "struct gnet_stats_basic", 12, "struct gnet_stats_basic", [
        Field("bytes", 0, 8, UNSIGNED), Field("packets", 8, 4, UNSIGNED)], keeps_gaps=True),
    Record("TC_SIZESPEC", "struct tc_sizespec", 24, "struct tc_sizespec", [
        Field("cell_log", 0, 1, UNSIGNED), Field("size_log", 1, 1, UNSIGNED), Field("cell_align", 2, 2, SIGNED),
        Field("overhead", 4, 4, SIGNED)] + [
        Field(member, 8 + 4 * i, 4, UNSIGNED) for i, member in enumerate(["linklayer", "mpu", "mtu", "tsize"])],
        keeps_gaps=True),
    Record("TC_PRIO_QOPT", "struct tc_prio_qopt", 20, "struct tc_prio_qopt", [
        Field("bands", 0, 4, SIGNED), Field("priomap", 4, 16, BYTES)], keeps_gaps=True),
    # An inotify event's head; the name its length counts follows it.
    Record("INOTIFY_EVENT", "struct inotify_event", 16, "struct inotify_event", [
        Field("wd", 0, 4, SIGNED), Field("mask", 4, 4, UNSIGNED), Field("cookie", 8, 4, UNSIGNED),
        Field("len", 12, 4, UNSIGNED)]),
    # The SCSI generic pass-through's request: the pointers zero-extended on the way in (the
    # caller replaces the data pointer by a host vector when the request scatters); on the
    # way back only what is no pointer (SG_IO_RESULT, written over the subject's record).
    Record("SG_IO_HDR", "sg_io_hdr_t", 64, "struct sg_io_hdr", _SG_IO_NUMBERS + [
        Field(member, offset, 4, UNSIGNED) for member, offset in
        [("dxferp", 16), ("cmdp", 20), ("sbp", 24), ("usr_ptr", 40)]]),
    Record("SG_IO_RESULT", "sg_io_hdr_t", 64, "struct sg_io_hdr", _SG_IO_NUMBERS, keeps_gaps=True),
    # One entry of a scattering request's vector, against the host's iovec.
    Record("SG_IOVEC", "sg_iovec_t", 8, "struct iovec", [
        Field("iov_base", 0, 4, UNSIGNED), Field("iov_len", 4, 4, UNSIGNED)]),
    # The tape requests' records: an operation, the status (five longs, then the file and
    # block numbers) and the position.
    Record("MTOP", "struct mtop", 8, "struct mtop", [Field("mt_op", 0, 2, SIGNED), Field("mt_count", 4, 4, SIGNED)]),
    Record("MTGET", "struct mtget", 28, "struct mtget", [
        Field(member, 4 * i, 4, SIGNED) for i, member in
        enumerate(["mt_type", "mt_resid", "mt_dsreg", "mt_gstat", "mt_erreg", "mt_fileno", "mt_blkno"])]),
    Record("MTPOS", "struct mtpos", 4, "struct mtpos", [Field("mt_blkno", 0, 4, SIGNED)]),
    # The block-device and file-system requests' records: a disk's geometry (the start a
    # long), its identification, a floppy's parameters (the name a pointer), and two
    # directory entries of the VFAT requests (the offset and number longs).
    Record("HD_GEOMETRY", "struct hd_geometry", 8, "struct hd_geometry", [
        Field("heads", 0, 1, UNSIGNED), Field("sectors", 1, 1, UNSIGNED), Field("cylinders", 2, 2, UNSIGNED),
        Field("start", 4, 4, UNSIGNED)]),
    _hd_driveid(),
    Record("FLOPPY_STRUCT", "struct floppy_struct", 28, "struct floppy_struct", [
        Field(member, 4 * i, 4, UNSIGNED) for i, member in enumerate(["size", "sect", "head", "track", "stretch"])] + [
        Field(member, 20 + i, 1, UNSIGNED) for i, member in enumerate(["gap", "rate", "spec1", "fmt_gap"])] + [
        Field("name", 24, 4, UNSIGNED)]),
    Record("FAT_DIRENT", "struct __fat_dirent", 268, "struct __fat_dirent", [
        Field("d_ino", 0, 4, UNSIGNED), Field("d_off", 4, 4, SIGNED), Field("d_reclen", 8, 2, UNSIGNED),
        Field("d_name", 10, 256, BYTES)], extent=266),
    # Loop devices' status in both forms (loop_info64 alike on both sides but its order).
    Record("LOOP_INFO", "struct loop_info", 140, "struct loop_info", _LOOP_INFO_FIELDS),
    Record("LOOP_INFO64", "struct loop_info64", 232, "struct loop_info64", [
        Field(member, 8 * i, 8, UNSIGNED) for i, member in
        enumerate(["lo_device", "lo_inode", "lo_rdevice", "lo_offset", "lo_sizelimit"])] + [
        Field(member, 40 + 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["lo_number", "lo_encrypt_type", "lo_encrypt_key_size", "lo_flags"])] + [
        Field("lo_file_name", 56, 64, BYTES), Field("lo_crypt_name", 120, 64, BYTES),
        Field("lo_encrypt_key", 184, 32, BYTES), Field("lo_init[0]", 216, 8, UNSIGNED),
        Field("lo_init[1]", 224, 8, UNSIGNED)]),
    # A raw device's binding, which no header of either side declares: the minor, then the
    # block device's two numbers (64 bits, packed after the minor on i386).
    Record("RAW_CONFIG_REQUEST", None, 20, "hostblock::RawConfigRequest", [
        Field("raw_minor", 0, 4, SIGNED, host="rawMinor"), Field("block_major", 4, 8, UNSIGNED, host="blockMajor"),
        Field("block_minor", 12, 8, UNSIGNED, host="blockMinor")],
        header="fuse/syscalls-linux26-Tppc64/HostBlockRecords.h"),
    # The device-mapper's header (the same layout on both sides, its padding word not
    # carried) and the records of the payloads converted: a device of a list, a target's
    # status and a target type's version; each record's name or parameters follow it.
    Record("DM_HEADER", "struct dm_ioctl", 312, "struct dm_ioctl", [
        Field("version[%d]" % i, 4 * i, 4, UNSIGNED) for i in range(3)] + [
        Field("data_size", 12, 4, UNSIGNED), Field("data_start", 16, 4, UNSIGNED),
        Field("target_count", 20, 4, UNSIGNED), Field("open_count", 24, 4, SIGNED), Field("flags", 28, 4, UNSIGNED),
        Field("event_nr", 32, 4, UNSIGNED), Field("dev", 40, 8, UNSIGNED), Field("name", 48, 128, BYTES),
        Field("uuid", 176, 129, BYTES)], keeps_gaps=True),
    Record("DM_NAME_LIST", "struct dm_name_list", 12, "struct dm_name_list", [
        Field("dev", 0, 8, UNSIGNED), Field("next", 8, 4, UNSIGNED)]),
    Record("DM_TARGET_SPEC", "struct dm_target_spec", 40, "struct dm_target_spec", [
        Field("sector_start", 0, 8, UNSIGNED), Field("length", 8, 8, UNSIGNED), Field("status", 16, 4, SIGNED),
        Field("next", 20, 4, UNSIGNED), Field("target_type", 24, 16, TEXT)]),
    Record("DM_TARGET_VERSIONS", "struct dm_target_versions", 16, "struct dm_target_versions", [
        Field("next", 0, 4, UNSIGNED)] + [Field("version[%d]" % i, 4 + 4 * i, 4, UNSIGNED) for i in range(3)]),
    # The console's records: a virtual terminal's mode and the terminals' state, a keymap
    # entry, the keyboard's repeat, a Unicode map's pairs, its header (the pairs a pointer)
    # and its hash advice, and the font operation (its data a pointer; back, only its
    # numbers).
    Record("VT_MODE", "struct vt_mode", 8, "struct vt_mode", [
        Field("mode", 0, 1, SIGNED), Field("waitv", 1, 1, SIGNED), Field("relsig", 2, 2, SIGNED),
        Field("acqsig", 4, 2, SIGNED), Field("frsig", 6, 2, SIGNED)]),
    Record("VT_STAT", "struct vt_stat", 6, "struct vt_stat", [
        Field(member, 2 * i, 2, UNSIGNED) for i, member in enumerate(["v_active", "v_signal", "v_state"])]),
    Record("KBENTRY", "struct kbentry", 4, "struct kbentry", [
        Field("kb_table", 0, 1, UNSIGNED), Field("kb_index", 1, 1, UNSIGNED), Field("kb_value", 2, 2, UNSIGNED)]),
    Record("KBD_REPEAT", "struct kbd_repeat", 8, "struct kbd_repeat", [
        Field("delay", 0, 4, SIGNED), Field("period", 4, 4, SIGNED)]),
    Record("UNIPAIR", "struct unipair", 4, "struct unipair", [
        Field("unicode", 0, 2, UNSIGNED), Field("fontpos", 2, 2, UNSIGNED)]),
    Record("UNIMAPDESC", "struct unimapdesc", 8, "struct unimapdesc", [
        Field("entry_ct", 0, 2, UNSIGNED), Field("entries", 4, 4, UNSIGNED)]),
    Record("UNIMAPINIT", "struct unimapinit", 6, "struct unimapinit", [
        Field(member, 2 * i, 2, UNSIGNED) for i, member in
        enumerate(["advised_hashsize", "advised_hashstep", "advised_hashlevel"])]),
    Record("CONSOLE_FONT_OP", "struct console_font_op", 24, "struct console_font_op",
           _CONSOLE_FONT_NUMBERS + [Field("data", 20, 4, UNSIGNED)]),
    Record("CONSOLE_FONT_RESULT", "struct console_font_op", 24, "struct console_font_op", _CONSOLE_FONT_NUMBERS,
           extent=20),
    # The frame buffer's records: the mode, the fixed information (its two addresses longs,
    # their low halves back), a colour map's header (its four arrays pointers) and a
    # console's frame buffer.
    Record("FB_VAR_SCREENINFO", "struct fb_var_screeninfo", 160, "struct fb_var_screeninfo", [
        Field(member, 4 * i, 4, UNSIGNED) for i, member in enumerate(_FB_VAR_MEMBERS)]),
    Record("FB_FIX_SCREENINFO", "struct fb_fix_screeninfo", 68, "struct fb_fix_screeninfo", [
        Field("id", 0, 16, BYTES), Field("smem_start", 16, 4, UNSIGNED), Field("smem_len", 20, 4, UNSIGNED),
        Field("type", 24, 4, UNSIGNED), Field("type_aux", 28, 4, UNSIGNED), Field("visual", 32, 4, UNSIGNED),
        Field("xpanstep", 36, 2, UNSIGNED), Field("ypanstep", 38, 2, UNSIGNED), Field("ywrapstep", 40, 2, UNSIGNED),
        Field("line_length", 44, 4, UNSIGNED), Field("mmio_start", 48, 4, UNSIGNED), Field("mmio_len", 52, 4, UNSIGNED),
        Field("accel", 56, 4, UNSIGNED), Field("capabilities", 60, 2, UNSIGNED), Field("reserved[0]", 62, 2, UNSIGNED),
        Field("reserved[1]", 64, 2, UNSIGNED)]),
    Record("FB_CMAP", "struct fb_cmap", 24, "struct fb_cmap", [
        Field("start", 0, 4, UNSIGNED), Field("len", 4, 4, UNSIGNED)] + [
        Field(member, 8 + 4 * i, 4, UNSIGNED) for i, member in enumerate(["red", "green", "blue", "transp"])]),
    Record("FB_CON2FBMAP", "struct fb_con2fbmap", 8, "struct fb_con2fbmap", [
        Field("console", 0, 4, UNSIGNED), Field("framebuffer", 4, 4, UNSIGNED)]),
    # A USB device's descriptor as its device file gives it: packed, the numbers in the
    # bus's order, which is the i386's.
    Record("USB_DEVICE_DESCRIPTOR", "struct usb_device_descriptor", 18, "struct usb_device_descriptor", [
        Field(member, offset, size, UNSIGNED) for member, offset, size in [
            ("bLength", 0, 1), ("bDescriptorType", 1, 1), ("bcdUSB", 2, 2), ("bDeviceClass", 4, 1),
            ("bDeviceSubClass", 5, 1), ("bDeviceProtocol", 6, 1), ("bMaxPacketSize0", 7, 1), ("idVendor", 8, 2),
            ("idProduct", 10, 2), ("bcdDevice", 12, 2), ("iManufacturer", 14, 1), ("iProduct", 15, 1),
            ("iSerialNumber", 16, 1), ("bNumConfigurations", 17, 1)]]),
    # The sound requests' records: a count of bytes, blocks and the position, and the space
    # of a direction's buffer; the same ints on both sides.
    Record("COUNT_INFO", "struct count_info", 12, "struct count_info", [
        Field(member, 4 * i, 4, SIGNED) for i, member in enumerate(["bytes", "blocks", "ptr"])]),
    Record("AUDIO_BUF_INFO", "struct audio_buf_info", 16, "struct audio_buf_info", [
        Field(member, 4 * i, 4, SIGNED) for i, member in enumerate(["fragments", "fragstotal", "fragsize", "bytes"])]),
    # The real-time clock's time: nine ints.
    Record("RTC_TIME", "struct rtc_time", 36, "struct rtc_time", [
        Field(member, 4 * i, 4, SIGNED) for i, member in
        enumerate(["tm_sec", "tm_min", "tm_hour", "tm_mday", "tm_mon", "tm_year", "tm_wday", "tm_yday", "tm_isdst"])]),
    # A USB control and a bulk transfer: the data pointer, 32 bits on i386, widened to the
    # host's; the transferred bytes stay at the subject's address.
    Record("USB_CONTROL_TRANSFER", "struct usbdevfs_ctrltransfer", 16, "struct usbdevfs_ctrltransfer", [
        Field("bRequestType", 0, 1, UNSIGNED), Field("bRequest", 1, 1, UNSIGNED), Field("wValue", 2, 2, UNSIGNED),
        Field("wIndex", 4, 2, UNSIGNED), Field("wLength", 6, 2, UNSIGNED), Field("timeout", 8, 4, UNSIGNED),
        Field("data", 12, 4, UNSIGNED)]),
    Record("USB_BULK_TRANSFER", "struct usbdevfs_bulktransfer", 16, "struct usbdevfs_bulktransfer", [
        Field("ep", 0, 4, UNSIGNED), Field("len", 4, 4, UNSIGNED), Field("timeout", 8, 4, UNSIGNED),
        Field("data", 12, 4, UNSIGNED)]),
    # The Bluetooth listing requests' records, which no C library header declares: a count
    # heading a list held in the record itself (HCI devices, RFCOMM devices), or a count and
    # the address of a separate array (BNEP and HIDP connections); then the list's entries.
    # Addresses and names are bytes.
    Record("DEVICE_LIST_HEAD", None, 4, "hostbluetooth::DeviceListHead", [
        Field("dev_num", 0, 2, UNSIGNED, host="count")], extent=2, header=_BLUETOOTH_HEADER),
    Record("HCI_DEVICE_REQUEST", None, 8, "hostbluetooth::HciDeviceRequest", [
        Field("dev_id", 0, 2, UNSIGNED, host="id"), Field("dev_opt", 4, 4, UNSIGNED, host="option")],
        header=_BLUETOOTH_HEADER),
    Record("RFCOMM_DEVICE_INFO", None, 24, "hostbluetooth::RfcommDeviceInfo", [
        Field("id", 0, 2, SIGNED), Field("flags", 4, 4, UNSIGNED), Field("state", 8, 2, UNSIGNED),
        Field("src", 10, 6, BYTES, host="source"), Field("dst", 16, 6, BYTES, host="destination"),
        Field("channel", 22, 1, UNSIGNED)], header=_BLUETOOTH_HEADER),
    Record("CONNECTION_LIST_REQUEST", None, 8, "hostbluetooth::ConnectionListRequest", [
        Field("cnum", 0, 4, UNSIGNED, host="count"), Field("ci", 4, 4, UNSIGNED, host="array")],
        header=_BLUETOOTH_HEADER),
    Record("BNEP_CONNECTION_INFO", None, 32, "hostbluetooth::BnepConnectionInfo", [
        Field("flags", 0, 4, UNSIGNED), Field("role", 4, 2, UNSIGNED), Field("state", 6, 2, UNSIGNED),
        Field("dst", 8, 6, BYTES, host="destination"), Field("device", 14, 16, BYTES)], header=_BLUETOOTH_HEADER),
    Record("HIDP_CONNECTION_INFO", None, 148, "hostbluetooth::HidpConnectionInfo", [
        Field("bdaddr", 0, 6, BYTES, host="address"), Field("flags", 8, 4, UNSIGNED), Field("state", 12, 2, UNSIGNED),
        Field("vendor", 14, 2, UNSIGNED), Field("product", 16, 2, UNSIGNED), Field("version", 18, 2, UNSIGNED),
        Field("name", 20, 128, BYTES)], header=_BLUETOOTH_HEADER),
    # _sysctl's argument block; the four unused words are read with it but not converted.
    Record("SYSCTL_ARGUMENTS", "struct __sysctl_args", 40, "struct __sysctl_args", [
        Field("name", 0, 4, UNSIGNED), Field("nlen", 4, 4, SIGNED), Field("oldval", 8, 4, UNSIGNED),
        Field("oldlenp", 12, 4, UNSIGNED), Field("newval", 16, 4, UNSIGNED), Field("newlen", 20, 4, UNSIGNED)]),
    # The disk-quota records: a file system's grace times and flags, and one user's limits
    # and usage (the host's ends in padding the i386 record has not).
    Record("QUOTA_INFO", "struct dqinfo", 24, "struct dqinfo", [
        Field("dqi_bgrace", 0, 8, UNSIGNED), Field("dqi_igrace", 8, 8, UNSIGNED), Field("dqi_flags", 16, 4, UNSIGNED),
        Field("dqi_valid", 20, 4, UNSIGNED)]),
    Record("QUOTA_BLOCK", "struct dqblk", 68, "struct dqblk", [
        Field(member, 8 * i, 8, UNSIGNED) for i, member in
        enumerate(["dqb_bhardlimit", "dqb_bsoftlimit", "dqb_curspace", "dqb_ihardlimit", "dqb_isoftlimit",
                   "dqb_curinodes", "dqb_btime", "dqb_itime"])] + [Field("dqb_valid", 64, 4, UNSIGNED)]),
    # The XFS quota records: one id's limits and counts (the paddings at 68, 102 and 104 not
    # converted), and the quota state, whose two file records the host aligns to 8 bytes.
    Record("XFS_DISK_QUOTA", "struct fs_disk_quota", 112, "struct fs_disk_quota", [
        Field("d_version", 0, 1, SIGNED), Field("d_flags", 1, 1, SIGNED), Field("d_fieldmask", 2, 2, UNSIGNED),
        Field("d_id", 4, 4, UNSIGNED)] + [
        Field(member, 8 + 8 * i, 8, UNSIGNED) for i, member in
        enumerate(["d_blk_hardlimit", "d_blk_softlimit", "d_ino_hardlimit", "d_ino_softlimit", "d_bcount",
                   "d_icount"])] + [
        Field("d_itimer", 56, 4, SIGNED), Field("d_btimer", 60, 4, SIGNED), Field("d_iwarns", 64, 2, UNSIGNED),
        Field("d_bwarns", 66, 2, UNSIGNED), Field("d_rtb_hardlimit", 72, 8, UNSIGNED),
        Field("d_rtb_softlimit", 80, 8, UNSIGNED), Field("d_rtbcount", 88, 8, UNSIGNED),
        Field("d_rtbtimer", 96, 4, SIGNED), Field("d_rtbwarns", 100, 2, UNSIGNED)]),
    Record("XFS_QUOTA_STATE", "struct fs_quota_stat", 68, "struct fs_quota_stat", [
        Field("qs_version", 0, 1, SIGNED), Field("qs_flags", 2, 2, UNSIGNED), Field("qs_pad", 4, 1, SIGNED)] + [
        field for prefix, offset in [("qs_uquota.", 8), ("qs_gquota.", 28)] for field in (
            Field(prefix + "qfs_ino", offset, 8, UNSIGNED), Field(prefix + "qfs_nblks", offset + 8, 8, UNSIGNED),
            Field(prefix + "qfs_nextents", offset + 16, 4, UNSIGNED))] + [
        Field(member, 48 + 4 * i, 4, kind) for i, (member, kind) in
        enumerate([("qs_incoredqs", UNSIGNED), ("qs_btimelimit", SIGNED), ("qs_itimelimit", SIGNED),
                   ("qs_rtbtimelimit", SIGNED)])] + [
        Field("qs_bwarnlimit", 64, 2, UNSIGNED), Field("qs_iwarnlimit", 66, 2, UNSIGNED)]),
    # The NFS server's file-system lookup (NFSCTL_GETFS), which no C library header declares:
    # the version, the server's address (port and address in network order), the path's
    # 1025-byte room at 20 (copied apart, through the path road) and the handle's largest
    # size; the answer is a handle, its size and its 128 bytes of room, opaque to the program.
    Record("NFS_GETFS_ARGUMENT", None, 1052, "hostnfs::GetFsArgument", [
        Field("ca_version", 0, 4, SIGNED, host="version"), Field("gd_addr.sa_family", 4, 2, UNSIGNED, host="family"),
        Field("gd_addr.port", 6, 2, BYTES, host="port"), Field("gd_addr.address", 8, 4, BYTES, host="address"),
        Field("gd_maxlen", 1048, 4, SIGNED, host="maxLength")], header=_NFS_HEADER),
    Record("KNFSD_FILE_HANDLE", None, 132, "hostnfs::FileHandle", [
        Field("fh_size", 0, 4, UNSIGNED, host="size"), Field("fh_base", 4, 128, BYTES, host="base")],
        header=_NFS_HEADER),
    # The packet filters' tables (the IP and IPv6 levels' options 64 and 65). The entries'
    # fixed parts; a table's information; the heads of get-entries and of a replace (the
    # counters' address 32-bit here, a host pointer there; the entries follow each head);
    # adding counters, and one counter pair.
    _filter_entry("SubjectIPTEntry", "struct ipt_entry", 112, "struct ipt_entry", "ip.", _IPV4_ADDRESSES, 80),
    _filter_entry("SubjectIP6TEntry", "struct ip6t_entry", 164, "struct ip6t_entry", "ipv6.", _IPV6_ADDRESSES, 128),
    Record("CommonIPTGetInfo", "struct ipt_getinfo", 84, "struct ipt_getinfo", [
        Field("name", 0, 32, BYTES), Field("valid_hooks", 32, 4, UNSIGNED)] + _filter_hooks(36, 56) + [
        Field("num_entries", 76, 4, UNSIGNED), Field("size", 80, 4, UNSIGNED)]),
    Record("SubjectIPTGetEntries", "struct ipt_get_entries", 36, "struct ipt_get_entries", [
        Field("name", 0, 32, BYTES), Field("size", 32, 4, UNSIGNED)]),
    Record("SubjectIPTReplace", "struct ipt_replace", 92, "struct ipt_replace", [
        Field("name", 0, 32, BYTES), Field("valid_hooks", 32, 4, UNSIGNED), Field("num_entries", 36, 4, UNSIGNED),
        Field("size", 40, 4, UNSIGNED)] + _filter_hooks(44, 64) + [
        Field("num_counters", 84, 4, UNSIGNED), Field("counters", 88, 4, UNSIGNED)]),
    Record("XT_COUNTERS_INFO", "struct xt_counters_info", 36, "struct xt_counters_info", [
        Field("name", 0, 32, BYTES), Field("num_counters", 32, 4, UNSIGNED)]),
    Record("XT_COUNTERS", "struct xt_counters", 16, "struct xt_counters", [
        Field("pcnt", 0, 8, UNSIGNED), Field("bcnt", 8, 8, UNSIGNED)]),
    # The head of a match and of a target, and the data after each head of the matches and
    # targets converted: ports, types and codes, the connection states, the rate limit (its
    # time and master pointer longs on the host), the packet type, the reject kind, the
    # standard target's verdict, the error target's name and the log settings.
    Record("XT_ENTRY_MATCH", "struct xt_entry_match", 32, "struct xt_entry_match", _filter_head("match")),
    Record("XT_ENTRY_TARGET", "struct xt_entry_target", 32, "struct xt_entry_target", _filter_head("target")),
    Record("XT_VERDICT", None, 4, "hostnetfilter::Verdict", [Field("verdict", 0, 4, SIGNED)],
           header=_NETFILTER_HEADER),
    Record("XT_TCP", "struct xt_tcp", 12, "struct xt_tcp", [
        Field("spts[0]", 0, 2, UNSIGNED), Field("spts[1]", 2, 2, UNSIGNED), Field("dpts[0]", 4, 2, UNSIGNED),
        Field("dpts[1]", 6, 2, UNSIGNED), Field("option", 8, 1, BYTES), Field("flg_mask", 9, 1, BYTES),
        Field("flg_cmp", 10, 1, BYTES), Field("invflags", 11, 1, BYTES)]),
    Record("XT_UDP", "struct xt_udp", 10, "struct xt_udp", [
        Field("spts[0]", 0, 2, UNSIGNED), Field("spts[1]", 2, 2, UNSIGNED), Field("dpts[0]", 4, 2, UNSIGNED),
        Field("dpts[1]", 6, 2, UNSIGNED), Field("invflags", 8, 1, BYTES)]),
    Record("IPT_ICMP", "struct ipt_icmp", 4, "struct ipt_icmp", [
        Field("type", 0, 1, BYTES), Field("code", 1, 2, BYTES), Field("invflags", 3, 1, BYTES)]),
    Record("IP6T_ICMP", "struct ip6t_icmp", 4, "struct ip6t_icmp", [
        Field("type", 0, 1, BYTES), Field("code", 1, 2, BYTES), Field("invflags", 3, 1, BYTES)]),
    Record("XT_STATE_INFO", "struct xt_state_info", 4, "struct xt_state_info", [
        Field("statemask", 0, 4, UNSIGNED)]),
    Record("XT_RATEINFO", "struct xt_rateinfo", 28, "struct xt_rateinfo", [
        Field(member, 4 * i, 4, UNSIGNED) for i, member in
        enumerate(["avg", "burst", "prev", "credit", "credit_cap", "cost", "master"])]),
    Record("XT_PKTTYPE_INFO", "struct xt_pkttype_info", 8, "struct xt_pkttype_info", [
        Field("pkttype", 0, 4, SIGNED), Field("invert", 4, 4, SIGNED)]),
    Record("IPT_REJECT_INFO", "struct ipt_reject_info", 4, "struct ipt_reject_info", [
        Field("with", 0, 4, UNSIGNED)]),
    Record("XT_ERROR_NAME", None, 30, "hostnetfilter::ErrorName", [Field("errorname", 0, 30, BYTES)],
           header=_NETFILTER_HEADER),
    Record("XT_LOG_INFO", "struct xt_log_info", 32, "struct xt_log_info", [
        Field("level", 0, 1, BYTES), Field("logflags", 1, 1, BYTES), Field("prefix", 2, 30, BYTES)]),
]
