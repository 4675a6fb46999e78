"""The special-file operations and the special types' method tables.

SLOTS: one row per operation index, in index order: (enumerator, key, dispatcher, operation
arguments as (C++ type, name)). The key says what the dispatcher examines:
  "path"      the first argument, a target path
  "paths"     the first argument, then the second (old path, new path)
  "newpath"   the second argument (the new link of symlink)
  "fd"        the first argument, a descriptor
  "fd5"       the fifth argument, a descriptor (the mmap forms)
  "fds"       the first argument, then the second (sendfile: out_fd, then in_fd)
  "newfd"     the first argument after checking the second against the table (dup2, dup3)
  "hand"      written by hand (splice)
RESULT_FIRST: the dispatchers that take the result pointer before the error.

TYPES: the 18 rows of the special-file type table, in search order. Each row: name (the
class), code, strictness ("strict": an empty slot is logged; "lenient": an empty slot is
simply not special), whether it has a start-up hook, the header declaring its operations,
and its methods as {slot enumerator: operation}. An operation is a static member of the
class, or a free function when it names a namespace-less routine with "::" in front.
Every slot not named is empty.
"""

SLOTS = [
    ("FST_OPEN", "path", "Open", [("const char*", "path"), ("int", "flags"), ("unsigned int", "mode")]),
    ("FST_DUP", "fd", "Dup", [("int", "fd")]),
    ("FST_DUP2", "newfd", "Dup2", [("int", "oldfd"), ("int", "newfd")]),
    ("FST_ACCESS", "path", "Access", [("const char*", "path"), ("int", "mode"), ("int", "flags")]),
    ("FST_CHDIR", "path", "Chdir", [("const char*", "path")]),
    ("FST_READ", "fd", "Read", [("int", "fd"), ("void*", "buffer"), ("std::size_t", "count")]),
    ("FST_WRITE", "fd", "Write", [("int", "fd"), ("const void*", "buffer"), ("std::size_t", "count")]),
    ("FST_LSEEK", "fd", "Lseek", [("int", "fd"), ("off_t", "offset"), ("int", "whence")]),
    ("FST_LLSEEK", "fd", "Llseek", [("int", "fd"), ("loff_t", "offset"), ("loff_t*", "position"), ("int", "whence")]),
    ("FST_CLOSE", "fd", "Close", [("int", "fd")]),
    ("FST_STAT", "path", "Stat", [("const char*", "path"), ("struct stat*", "buffer")]),
    ("FST_LSTAT", "path", "Lstat", [("const char*", "path"), ("struct stat*", "buffer")]),
    ("FST_FSTAT", "fd", "Fstat", [("int", "fd"), ("struct stat*", "buffer")]),
    ("FST_FCNTL", "fd", "Fcntl", [("int", "fd"), ("int", "command"), ("long", "argument")]),
    ("FST_GETDENTS64", "fd", "Getdents64", [("int", "fd"), ("void*", "buffer"), ("unsigned int", "size")]),
    ("FST_SENDFILE64", "fds", "Sendfile64", [("int", "outFd"), ("int", "inFd"), ("loff_t*", "offset"), ("std::size_t", "count")]),
    ("FST_TRUNCATE64", "path", "Truncate64", [("const char*", "path"), ("loff_t", "length")]),
    ("FST_FTRUNCATE64", "fd", "Ftruncate64", [("int", "fd"), ("loff_t", "length")]),
    ("FST_FCNTL64", "fd", "Fcntl64", [("int", "fd"), ("int", "command"), ("long", "argument")]),
    ("FST_GETDENTS", "fd", "Getdents", [("int", "fd"), ("void*", "buffer"), ("unsigned int", "size")]),
    ("FST_READLINK", "path", "Readlink", [("const char*", "path"), ("char*", "buffer"), ("std::size_t", "size")]),
    ("FST_LINK", "paths", "Link", [("const char*", "oldPath"), ("const char*", "newPath")]),
    ("FST_RENAME", "paths", "Rename", [("const char*", "oldPath"), ("const char*", "newPath")]),
    ("FST_UNLINK", "path", "Unlink", [("const char*", "path")]),
    ("FST_MKDIR", "path", "Mkdir", [("const char*", "path"), ("unsigned int", "mode")]),
    ("FST_RMDIR", "path", "Rmdir", [("const char*", "path")]),
    ("FST_CHOWN", "path", "Chown", [("const char*", "path"), ("uid_t", "owner"), ("gid_t", "group")]),
    ("FST_LCHOWN", "path", "Lchown", [("const char*", "path"), ("uid_t", "owner"), ("gid_t", "group")]),
    ("FST_FCHOWN", "fd", "Fchown", [("int", "fd"), ("uid_t", "owner"), ("gid_t", "group")]),
    ("FST_MKNOD", "path", "Mknod", [("const char*", "path"), ("unsigned int", "mode"), ("dev_t", "device")]),
    ("FST_CHMOD", "path", "Chmod", [("const char*", "path"), ("unsigned int", "mode")]),
    ("FST_FCHMOD", "fd", "Fchmod", [("int", "fd"), ("unsigned int", "mode")]),
    ("FST_READV", "fd", "Readv", [("int", "fd"), ("const struct iovec*", "vector"), ("int", "count")]),
    ("FST_WRITEV", "fd", "Writev", [("int", "fd"), ("const struct iovec*", "vector"), ("int", "count")]),
    ("FST_PREAD64", "fd", "Pread64", [("int", "fd"), ("void*", "buffer"), ("std::size_t", "count"), ("loff_t", "offset")]),
    ("FST_PWRITE64", "fd", "Pwrite64", [("int", "fd"), ("const void*", "buffer"), ("std::size_t", "count"), ("loff_t", "offset")]),
    ("FST_READDIR", "fd", "Readdir", [("int", "fd"), ("void*", "buffer"), ("unsigned int", "count")]),
    ("FST_SENDFILE", "fds", "Sendfile", [("int", "outFd"), ("int", "inFd"), ("off_t*", "offset"), ("std::size_t", "count")]),
    ("FST_UTIMES", "path", "Utimes", [("const char*", "path"), ("const struct timeval*", "times")]),
    ("FST_UTIME", "path", "Utime", [("const char*", "path"), ("const struct utimbuf*", "times")]),
    ("FST_OLD_MMAP", "fd5", "OldMmap", [("std::uint32_t", "address"), ("std::uint32_t", "length"), ("int", "protection"),
                                        ("int", "flags"), ("int", "fd"), ("std::uint32_t", "offset")]),
    ("FST_MMAP2", "fd5", "Mmap2", [("std::uint32_t", "address"), ("std::uint32_t", "length"), ("int", "protection"),
                                   ("int", "flags"), ("int", "fd"), ("std::uint32_t", "pageOffset")]),
    ("FST_GETXATTR", "path", "Getxattr", [("const char*", "path"), ("const char*", "name"), ("void*", "value"), ("std::size_t", "size")]),
    ("FST_LGETXATTR", "path", "Lgetxattr", [("const char*", "path"), ("const char*", "name"), ("void*", "value"), ("std::size_t", "size")]),
    ("FST_FGETXATTR", "fd", "Fgetxattr", [("int", "fd"), ("const char*", "name"), ("void*", "value"), ("std::size_t", "size")]),
    ("FST_SETXATTR", "path", "Setxattr", [("const char*", "path"), ("const char*", "name"), ("const void*", "value"),
                                          ("std::size_t", "size"), ("int", "flags")]),
    ("FST_LSETXATTR", "path", "Lsetxattr", [("const char*", "path"), ("const char*", "name"), ("const void*", "value"),
                                            ("std::size_t", "size"), ("int", "flags")]),
    ("FST_FSETXATTR", "fd", "Fsetxattr", [("int", "fd"), ("const char*", "name"), ("const void*", "value"),
                                          ("std::size_t", "size"), ("int", "flags")]),
    ("FST_LISTXATTR", "path", "Listxattr", [("const char*", "path"), ("char*", "list"), ("std::size_t", "size")]),
    ("FST_LLISTXATTR", "path", "Llistxattr", [("const char*", "path"), ("char*", "list"), ("std::size_t", "size")]),
    ("FST_FLISTXATTR", "fd", "Flistxattr", [("int", "fd"), ("char*", "list"), ("std::size_t", "size")]),
    ("FST_REMOVEXATTR", "path", "Removexattr", [("const char*", "path"), ("const char*", "name")]),
    ("FST_LREMOVEXATTR", "path", "Lremovexattr", [("const char*", "path"), ("const char*", "name")]),
    ("FST_FREMOVEXATTR", "fd", "Fremovexattr", [("int", "fd"), ("const char*", "name")]),
    ("FST_TRUNCATE", "path", "Truncate", [("const char*", "path"), ("off_t", "length")]),
    ("FST_FTRUNCATE", "fd", "Ftruncate", [("int", "fd"), ("off_t", "length")]),
    ("FST_FCHDIR", "fd", "Fchdir", [("int", "fd")]),
    ("FST_SYMLINK", "newpath", "Symlink", [("const char*", "linkText"), ("const char*", "newPath")]),
    ("FST_STATFS", "path", "Statfs", [("const char*", "path"), ("std::size_t", "size"), ("struct statfs*", "buffer")]),
    ("FST_FSTATFS", "fd", "Fstatfs", [("int", "fd"), ("std::size_t", "size"), ("struct statfs*", "buffer")]),
    ("FST_SPLICE", "hand", "Splice", [("int", "fdIn"), ("loff_t*", "offsetIn"), ("int", "fdOut"), ("loff_t*", "offsetOut"),
                                      ("std::size_t", "length"), ("unsigned int", "flags")]),
    ("FST_UTIMENSAT", "path", "Utimensat", [("const char*", "path"), ("const struct timespec*", "times"), ("int", "flags")]),
    ("FST_DUP3", "newfd", "Dup3", [("int", "oldfd"), ("int", "newfd"), ("int", "flags")]),
]

RESULT_FIRST = {"FST_STATFS", "FST_FSTATFS", "FST_SPLICE"}

TYPES_HEADER = "fuse/Slinux/SpecialFileTypes.h"
# Headers of the shared operations the tables name with "::".
SHARED_HEADERS = ["fuse/Slinux/NativeFileDescriptor.h"]

# The invalid type answers EBADF for every descriptor operation but the mmap forms (descriptor
# -1 of an anonymous mapping must reach the mapper) and splice (decided before any row).
_BAD = "doBadDescriptor"
_INVALID_SLOTS = ["FST_DUP", "FST_DUP2", "FST_READ", "FST_WRITE", "FST_LSEEK", "FST_LLSEEK", "FST_CLOSE",
                  "FST_FSTAT", "FST_FCNTL", "FST_GETDENTS64", "FST_SENDFILE64", "FST_FTRUNCATE64", "FST_FCNTL64",
                  "FST_GETDENTS", "FST_FCHOWN", "FST_FCHMOD", "FST_READV", "FST_WRITEV", "FST_PREAD64",
                  "FST_PWRITE64", "FST_READDIR", "FST_SENDFILE", "FST_UTIMES", "FST_UTIME", "FST_FGETXATTR",
                  "FST_FSETXATTR", "FST_FLISTXATTR", "FST_FREMOVEXATTR", "FST_FTRUNCATE", "FST_FCHDIR",
                  "FST_STATFS", "FST_FSTATFS", "FST_DUP3"]

# Every special type but the invalid one refuses splice.
_SPLICE = {"FST_SPLICE": "::doInvalidArgument"}
_NOT_SUPPORTED = "::doOperationNotSupported"


def _not_supported(*slots):
    return {slot: _NOT_SUPPORTED for slot in slots}


_XATTR_REMOVALS = ("FST_REMOVEXATTR", "FST_LREMOVEXATTR", "FST_FREMOVEXATTR")
_ALL_XATTR = ("FST_GETXATTR", "FST_LGETXATTR", "FST_FGETXATTR", "FST_SETXATTR", "FST_LSETXATTR", "FST_FSETXATTR",
              "FST_LISTXATTR", "FST_LLISTXATTR", "FST_FLISTXATTR") + _XATTR_REMOVALS

# The usbfs files are the host's own, outside the x86 world.
_USB_HOST_PATH = {
    "FST_ACCESS": "::doGenericHostAccess", "FST_CHDIR": "::doGenericHostChdir", "FST_STAT": "::doGenericHostStat",
    "FST_LSTAT": "::doGenericHostLstat", "FST_TRUNCATE64": "::doGenericHostTruncate",
    "FST_READLINK": "::doGenericHostReadlink", "FST_CHOWN": "::doGenericHostChown",
    "FST_LCHOWN": "::doGenericHostLchown", "FST_CHMOD": "::doGenericHostChmod", "FST_UTIMES": "::doGenericHostUtimes",
    "FST_UTIME": "::doGenericHostUtime", "FST_GETXATTR": "::doGenericHostGetxattr",
    "FST_LGETXATTR": "::doGenericHostLgetxattr", "FST_SETXATTR": "::doGenericHostSetxattr",
    "FST_LSETXATTR": "::doGenericHostLsetxattr", "FST_LISTXATTR": "::doGenericHostListxattr",
    "FST_LLISTXATTR": "::doGenericHostLlistxattr", "FST_REMOVEXATTR": "::doGenericHostRemovexattr",
    "FST_LREMOVEXATTR": "::doGenericHostLremovexattr", "FST_TRUNCATE": "::doGenericHostTruncate",
    "FST_STATFS": "::doGenericHostStatfs",
}

# The path calls that act on a special path's own file in the x86 world.
_TARGET_PATH = {
    "FST_ACCESS": "::doGenericAccess", "FST_CHDIR": "::doGenericChdir", "FST_READLINK": "::doGenericReadlink",
    "FST_LINK": "::doGenericLink", "FST_RENAME": "::doGenericRename", "FST_UNLINK": "::doGenericUnlink",
    "FST_MKDIR": "::doGenericMkdir", "FST_RMDIR": "::doGenericRmdir", "FST_CHOWN": "::doGenericChown",
    "FST_LCHOWN": "::doGenericLchown", "FST_MKNOD": "::doGenericMknod", "FST_CHMOD": "::doGenericChmod",
    "FST_UTIMES": "::doGenericUtimes", "FST_UTIME": "::doGenericUtime", "FST_GETXATTR": "::doGenericGetxattr",
    "FST_LGETXATTR": "::doGenericLgetxattr", "FST_SETXATTR": "::doGenericSetxattr",
    "FST_LSETXATTR": "::doGenericLsetxattr", "FST_LISTXATTR": "::doGenericListxattr",
    "FST_LLISTXATTR": "::doGenericLlistxattr", "FST_REMOVEXATTR": "::doGenericRemovexattr",
    "FST_LREMOVEXATTR": "::doGenericLremovexattr", "FST_TRUNCATE": "::doGenericTruncate",
    "FST_SYMLINK": "::doGenericSymlink", "FST_STATFS": "::doGenericStatfs", "FST_UTIMENSAT": "::doGenericUtimensat",
}


# Descriptor calls passed to the host descriptor.
_NATIVE_DESCRIPTOR = {
    "FST_DUP": "::doNativeDup", "FST_DUP2": "::doNativeDup2", "FST_CLOSE": "::doNativeClose",
    "FST_FCNTL": "::doNativeFcntl64", "FST_FCNTL64": "::doNativeFcntl64", "FST_GETDENTS64": "::doNativeGetdents64",
    "FST_GETDENTS": "::doNativeGetdents", "FST_READDIR": "::doNativeReaddir", "FST_FCHOWN": "::doNativeFchown",
    "FST_FCHDIR": "::doNativeFchdir", "FST_FSTATFS": "::doNativeFstatfs64", "FST_FGETXATTR": "::doNativeFgetxattr",
    "FST_FSETXATTR": "::doNativeFsetxattr", "FST_FLISTXATTR": "::doNativeFlistxattr",
    "FST_FREMOVEXATTR": "::doNativeFremovexattr", "FST_READLINK": "::doGenericReadlink",
}

# The content views (the merged account files and resolv.conf): reads, seeks, fstat, mmap
# and sendfile served from the content kept with the entry.
_VIEW = {
    "FST_READ": "doRead", "FST_LSEEK": "doLseek", "FST_LLSEEK": "doLlseek", "FST_FSTAT": "doFstat",
    "FST_PREAD64": "doPread", "FST_READV": "doReadv", "FST_OLD_MMAP": "doOldMmap", "FST_MMAP2": "doMmap2",
    "FST_SENDFILE": "doSendfile", "FST_SENDFILE64": "doSendfile64",
}


def _merged_account_file():
    own = {"FST_OPEN": "doOpen", "FST_STAT": "doStat", "FST_LSTAT": "doLstat", "FST_WRITE": "doWrite",
           "FST_PWRITE64": "doPwrite", "FST_WRITEV": "doWritev", "FST_FTRUNCATE": "doFtruncate",
           "FST_FTRUNCATE64": "doFtruncate", "FST_FCHMOD": "::doNativeFchmod",
           "FST_TRUNCATE64": "::doGenericTruncate"}
    return _with(_SPLICE, _TARGET_PATH, _NATIVE_DESCRIPTOR, _VIEW, own)


def _resolv_conf():
    own = {"FST_OPEN": "doOpen", "FST_ACCESS": "doAccess", "FST_STAT": "doStat", "FST_LSTAT": "doLstat",
           "FST_FSTAT": "doFstat", "FST_WRITE": "doWrite", "FST_PWRITE64": "doPwrite", "FST_WRITEV": "doWritev",
           "FST_TRUNCATE64": "doTruncate", "FST_FTRUNCATE64": "doTruncate", "FST_TRUNCATE": "doTruncate",
           "FST_FTRUNCATE": "doTruncate", "FST_LINK": "doLink", "FST_RENAME": "doRename", "FST_UNLINK": "doUnlink",
           "FST_CHMOD": "doChmod", "FST_FCHMOD": "doFchmod"}
    target = {slot: _TARGET_PATH[slot] for slot in ("FST_CHDIR", "FST_MKDIR", "FST_RMDIR", "FST_CHOWN", "FST_LCHOWN",
                                                    "FST_UTIMES", "FST_UTIME", "FST_SYMLINK", "FST_STATFS",
                                                    "FST_UTIMENSAT", "FST_GETXATTR", "FST_LGETXATTR",
                                                    "FST_SETXATTR", "FST_LSETXATTR", "FST_LISTXATTR",
                                                    "FST_LLISTXATTR", "FST_REMOVEXATTR", "FST_LREMOVEXATTR")}
    return _with(_SPLICE, target, _NATIVE_DESCRIPTOR, _VIEW, own)


def _utmp():
    own = {slot: "do" + camel for slot, camel in (
        ("FST_OPEN", "Open"), ("FST_CHDIR", "Chdir"), ("FST_READ", "Read"), ("FST_WRITE", "Write"),
        ("FST_LSEEK", "Lseek"), ("FST_LLSEEK", "Llseek"), ("FST_RENAME", "Rename"), ("FST_UNLINK", "Unlink"),
        ("FST_MKDIR", "Mkdir"), ("FST_RMDIR", "Rmdir"), ("FST_CHOWN", "Chown"), ("FST_LCHOWN", "Chown"),
        ("FST_FCHOWN", "Fchown"), ("FST_MKNOD", "Mknod"), ("FST_CHMOD", "Chmod"), ("FST_FCHMOD", "Fchmod"),
        ("FST_FCHDIR", "Fchdir"), ("FST_SYMLINK", "Symlink"), ("FST_READV", "Readv"), ("FST_WRITEV", "Writev"),
        ("FST_PREAD64", "Pread"), ("FST_PWRITE64", "Pwrite"))}
    host = {slot: _USB_HOST_PATH[slot] for slot in ("FST_ACCESS", "FST_STAT", "FST_LSTAT", "FST_UTIMES", "FST_UTIME",
                                                    "FST_STATFS")}
    target = {slot: _TARGET_PATH[slot] for slot in ("FST_GETXATTR", "FST_LGETXATTR", "FST_SETXATTR", "FST_LSETXATTR",
                                                    "FST_LISTXATTR", "FST_LLISTXATTR", "FST_REMOVEXATTR",
                                                    "FST_LREMOVEXATTR")}
    native = {slot: _NATIVE_DESCRIPTOR[slot] for slot in ("FST_DUP", "FST_DUP2", "FST_CLOSE", "FST_FCNTL",
                                                          "FST_FCNTL64", "FST_READLINK", "FST_FGETXATTR",
                                                          "FST_FSETXATTR", "FST_FLISTXATTR", "FST_FREMOVEXATTR",
                                                          "FST_FSTATFS")}
    rest = {"FST_FSTAT": "::doNativeFstat", "FST_FTRUNCATE64": "::doNativeFtruncate64",
            "FST_UTIMENSAT": "::doGenericHostUtimensat"}
    return _with(_SPLICE, host, target, native, own, rest)


def _proc_kmsg():
    own = {slot: "do" + name for slot, name in (
        ("FST_OPEN", "Open"), ("FST_READ", "Read"), ("FST_WRITE", "Write"), ("FST_WRITEV", "Writev"),
        ("FST_LSEEK", "Lseek"), ("FST_LLSEEK", "Llseek"), ("FST_FSTAT", "Fstat"), ("FST_READV", "Readv"))}
    host = {"FST_LINK": "::doGenericHostLink", "FST_RENAME": "::doGenericHostRename",
            "FST_UNLINK": "::doGenericHostUnlink", "FST_MKDIR": "::doGenericHostMkdir",
            "FST_RMDIR": "::doGenericHostRmdir", "FST_MKNOD": "::doGenericHostMknod",
            "FST_SYMLINK": "::doGenericHostSymlink", "FST_UTIMENSAT": "::doGenericHostUtimensat"}
    host.update({slot: _USB_HOST_PATH[slot] for slot in (
        "FST_ACCESS", "FST_CHDIR", "FST_STAT", "FST_LSTAT", "FST_TRUNCATE64", "FST_READLINK", "FST_CHOWN",
        "FST_LCHOWN", "FST_CHMOD", "FST_UTIMES", "FST_UTIME", "FST_GETXATTR", "FST_LGETXATTR", "FST_SETXATTR",
        "FST_LSETXATTR", "FST_LISTXATTR", "FST_LLISTXATTR", "FST_STATFS")})
    native = {slot: _NATIVE_DESCRIPTOR[slot] for slot in (
        "FST_DUP", "FST_DUP2", "FST_CLOSE", "FST_FCNTL", "FST_FCNTL64", "FST_GETDENTS64", "FST_GETDENTS",
        "FST_FGETXATTR", "FST_FSETXATTR", "FST_FLISTXATTR")}
    return _with(_SPLICE, _not_supported(*_XATTR_REMOVALS), own, host, native,
                 {"FST_TRUNCATE": "::doGenericTruncate"})


# /dev/log's path calls act on the redirect path.
def _on_dev_log(operation):
    return "::OnPathOf<&%s, &devLogPath>::call" % operation


def _dev_log():
    redirected = {slot: _on_dev_log(operation) for slot, operation in (
        ("FST_ACCESS", "doGenericAccess"), ("FST_CHDIR", "doGenericChdir"), ("FST_STAT", "doGenericStat"),
        ("FST_LSTAT", "doGenericLstat"), ("FST_READLINK", "doGenericReadlink"), ("FST_UNLINK", "doGenericUnlink"),
        ("FST_CHOWN", "doGenericChown"), ("FST_LCHOWN", "doGenericLchown"), ("FST_CHMOD", "doGenericChmod"),
        ("FST_UTIMES", "doGenericUtimes"), ("FST_UTIME", "doGenericUtime"), ("FST_UTIMENSAT", "doGenericUtimensat"))}
    native = {slot: _NATIVE_DESCRIPTOR[slot] for slot in (
        "FST_DUP", "FST_DUP2", "FST_CLOSE", "FST_FCNTL", "FST_FCNTL64", "FST_GETDENTS64", "FST_GETDENTS",
        "FST_READDIR", "FST_FCHOWN", "FST_FCHDIR", "FST_FSTATFS")}
    native.update({"FST_READ": "::doNativeRead", "FST_WRITE": "::doNativeWrite", "FST_LSEEK": "::doNativeLseek",
                   "FST_LLSEEK": "::doNativeLlseek", "FST_FSTAT": "::doNativeFstat", "FST_FCHMOD": "::doNativeFchmod"})
    return _with(_SPLICE, _not_supported(*_ALL_XATTR), redirected, native,
                 {"FST_OPEN": "doOpen", "FST_STATFS": "doStatfs"})


def _proc():
    own = {slot: "do" + name for slot, name in (
        ("FST_OPEN", "Open"), ("FST_ACCESS", "Access"), ("FST_CHDIR", "Chdir"), ("FST_READ", "Read"),
        ("FST_WRITE", "Write"), ("FST_LSEEK", "Lseek"), ("FST_LLSEEK", "Llseek"), ("FST_STAT", "Stat64"),
        ("FST_LSTAT", "Lstat64"), ("FST_FSTAT", "Fstat64"), ("FST_GETDENTS64", "Getdents64"),
        ("FST_GETDENTS", "Getdents"), ("FST_READLINK", "Readlink"), ("FST_LINK", "Link"), ("FST_RENAME", "Rename"),
        ("FST_UNLINK", "Unlink"), ("FST_MKDIR", "Mkdir"), ("FST_RMDIR", "Rmdir"), ("FST_CHOWN", "Chown"),
        ("FST_MKNOD", "Mknod"), ("FST_CHMOD", "Chmod"), ("FST_UTIMES", "Utimes"), ("FST_UTIME", "Utime"),
        ("FST_SETXATTR", "Setxattr"), ("FST_LSETXATTR", "Lsetxattr"), ("FST_FCHDIR", "Fchdir"),
        ("FST_SYMLINK", "Symlink"), ("FST_STATFS", "Statfs"), ("FST_FSTATFS", "Fstatfs"),
        ("FST_UTIMENSAT", "Utimensat"),
        # Beyond the descriptor type's own calls: the reads and writes every descriptor
        # offers, made of the calls above (busybox cat reads with sendfile).
        ("FST_PREAD64", "Pread64"), ("FST_PWRITE64", "Pwrite64"), ("FST_READV", "Readv"), ("FST_WRITEV", "Writev"),
        ("FST_READDIR", "Readdir"), ("FST_SENDFILE", "Sendfile"), ("FST_SENDFILE64", "Sendfile64"),
        ("FST_DUP3", "Dup3"))}
    native = {slot: _NATIVE_DESCRIPTOR[slot] for slot in ("FST_DUP", "FST_DUP2", "FST_CLOSE", "FST_FCNTL", "FST_FCNTL64",
                                                          "FST_FGETXATTR", "FST_FLISTXATTR")}
    target = {slot: _TARGET_PATH[slot] for slot in ("FST_GETXATTR", "FST_LGETXATTR", "FST_LISTXATTR", "FST_LLISTXATTR",
                                                    "FST_TRUNCATE")}
    target["FST_TRUNCATE64"] = "::doGenericTruncate"
    refused = {"FST_OLD_MMAP": "::doNoSuchDevice", "FST_MMAP2": "::doNoSuchDevice",
               "FST_FTRUNCATE": "::doInvalidArgument", "FST_FTRUNCATE64": "::doInvalidArgument"}
    return _with(_SPLICE, _not_supported("FST_LCHOWN", "FST_FCHOWN", "FST_FCHMOD", "FST_FSETXATTR", *_XATTR_REMOVALS),
                 own, native, target, refused)


# The simple type's descriptors are native; its rows serve the path calls on the host's
# own /proc entries.
def _proc_simple():
    target = {slot: _TARGET_PATH[slot] for slot in (
        "FST_ACCESS", "FST_CHDIR", "FST_READLINK", "FST_LINK", "FST_RENAME", "FST_UNLINK", "FST_MKDIR", "FST_RMDIR",
        "FST_CHOWN", "FST_LCHOWN", "FST_MKNOD", "FST_CHMOD", "FST_UTIMES", "FST_UTIME", "FST_GETXATTR",
        "FST_LGETXATTR", "FST_SETXATTR", "FST_LSETXATTR", "FST_LISTXATTR", "FST_LLISTXATTR", "FST_TRUNCATE",
        "FST_SYMLINK", "FST_UTIMENSAT")}
    target.update({"FST_STAT": "::doGenericStat", "FST_LSTAT": "::doGenericLstat",
                   "FST_TRUNCATE64": "::doGenericTruncate", "FST_FGETXATTR": "::doNativeFgetxattr",
                   "FST_FSETXATTR": "::doNativeFsetxattr", "FST_FLISTXATTR": "::doNativeFlistxattr",
                   "FST_STATFS": "::doGenericHostStatfs"})
    return _with(_SPLICE, _not_supported(*_XATTR_REMOVALS), target, {"FST_OPEN": "doOpen"})


# A memory file: the path calls of the host's own /proc entries, its descriptor calls on the
# host descriptor, its own reads, and writes refused (a write would change a tracee's code
# without discarding its translations).
def _proc_mem():
    native = {slot: _NATIVE_DESCRIPTOR[slot] for slot in (
        "FST_DUP", "FST_DUP2", "FST_CLOSE", "FST_FCNTL", "FST_FCNTL64", "FST_GETDENTS64", "FST_GETDENTS",
        "FST_FCHOWN", "FST_FCHDIR", "FST_FSTATFS", "FST_FGETXATTR", "FST_FSETXATTR", "FST_FLISTXATTR")}
    native.update({"FST_FSTAT": "::doNativeFstat", "FST_FCHMOD": "::doNativeFchmod"})
    own = {"FST_OPEN": "doOpen", "FST_READ": "doRead", "FST_PREAD64": "doPread", "FST_WRITE": "doWrite",
           "FST_PWRITE64": "doPwrite", "FST_WRITEV": "doWritev"}
    return _with(_proc_simple(), native, own)


def _with(*parts):
    methods = {}
    for part in parts:
        methods.update(part)
    return methods


TYPES = [
    dict(name="ProcKmsgFileDescriptor", code=64, strict=True, startup=False, methods=_proc_kmsg()),
    dict(name="DevLogFileDescriptor", code=65, strict=True, startup=False, methods=_dev_log()),
    dict(name="UsbFileDescriptor", code=70, strict=False, startup=False, methods=_with(_SPLICE, _USB_HOST_PATH, {"FST_OPEN": "doOpen", "FST_READ": "doRead", "FST_LSEEK": "doLseek",
                                                  "FST_LLSEEK": "doLlseek", "FST_PREAD64": "doPread"})),
    dict(name="ProcMemFileDescriptor", code=66, strict=True, startup=False, methods=_proc_mem()),
    dict(name="ProcFileDescriptor", code=3, strict=True, startup=True, methods=_proc()),
    dict(name="ProcSimpleFileDescriptor", code=0, strict=True, startup=False, methods=_proc_simple()),
    dict(name="UtmpFileDescriptor", code=6, strict=True, startup=False, methods=_utmp()),
    dict(name="InvalidFileDescriptor", code=-1, strict=False, startup=False,
         methods={slot: _BAD for slot in _INVALID_SLOTS}),
    dict(name="InotifyFileDescriptor", code=53, strict=False, startup=False,
         methods=_with(_SPLICE, {"FST_READ": "doRead"})),
    dict(name="PasswdFileDescriptor", code=58, strict=True, startup=True, methods=_merged_account_file()),
    dict(name="GroupFileDescriptor", code=59, strict=True, startup=True, methods=_merged_account_file()),
    dict(name="ShadowFileDescriptor", code=60, strict=True, startup=True, methods=_merged_account_file()),
    dict(name="GroupShadowFileDescriptor", code=61, strict=True, startup=True, methods=_merged_account_file()),
    dict(name="ResolvConfFileDescriptor", code=62, strict=True, startup=True, methods=_resolv_conf()),
    dict(name="DevInitctlFileDescriptor", code=63, strict=False, startup=False,
         methods=_with(_SPLICE, _TARGET_PATH, {"FST_OPEN": "doOpen", "FST_STAT": "doStat", "FST_LSTAT": "doLstat"})),
    dict(name="EventFileDescriptor", code=71, strict=False, startup=False,
         methods=_with(_SPLICE, {"FST_READ": "doRead", "FST_WRITE": "doWrite"})),
    dict(name="TimerFileDescriptor", code=72, strict=False, startup=False,
         methods=_with(_SPLICE, {"FST_READ": "doRead"})),
    dict(name="SignalFileDescriptor", code=73, strict=False, startup=False,
         methods=_with(_SPLICE, {"FST_READ": "doRead"})),
]
