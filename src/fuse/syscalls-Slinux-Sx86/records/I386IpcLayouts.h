#pragma once

#include <cstdint>

// The host's System V IPC records as its kernel's ipc call reads and writes them: the old
// forms and the IPC_64 forms of the permission, semaphore-set and message-queue records.
// The i386 records convert to and from these (tools/syscalls/records.py).

// A 64-bit time, big-endian: the i386 64-forms carry its two halves in two words.
struct HostIpcTime {
  std::int32_t high;
  std::uint32_t low;
};

struct HostIpcPerm {
  std::int32_t key;
  std::uint32_t uid;
  std::uint32_t gid;
  std::uint32_t cuid;
  std::uint32_t cgid;
  std::uint32_t mode;
  std::uint16_t seq;
};
static_assert(sizeof(HostIpcPerm) == 28, "the host's old ipc_perm");

struct HostIpc64Perm {
  std::int32_t key;
  std::uint32_t uid;
  std::uint32_t gid;
  std::uint32_t cuid;
  std::uint32_t cgid;
  std::uint32_t mode;
  std::uint32_t seq;
  std::uint32_t pad;
  std::uint64_t unused[2];
};
static_assert(sizeof(HostIpc64Perm) == 48, "the host's ipc64_perm");

struct HostSemidOld {
  HostIpcPerm perm;
  HostIpcTime otime;
  HostIpcTime ctime;
  std::uint64_t pointers[4];
  std::uint16_t nsems;
};
static_assert(sizeof(HostSemidOld) == 88, "the host's old semid_ds");

struct HostSemid64 {
  HostIpc64Perm perm;
  HostIpcTime otime;
  HostIpcTime ctime;
  std::uint64_t nsems;
  std::uint64_t unused[2];
};
static_assert(sizeof(HostSemid64) == 88, "the host's semid64_ds");

struct HostMsqidOld {
  HostIpcPerm perm;
  std::uint64_t first;
  std::uint64_t last;
  HostIpcTime stime;
  HostIpcTime rtime;
  HostIpcTime ctime;
  std::uint64_t lcbytes;
  std::uint64_t lqbytes;
  std::uint16_t cbytes;
  std::uint16_t qnum;
  std::uint16_t qbytes;
  std::int32_t lspid;
  std::int32_t lrpid;
};
static_assert(sizeof(HostMsqidOld) == 104, "the host's old msqid_ds");

struct HostMsqid64 {
  HostIpc64Perm perm;
  HostIpcTime stime;
  HostIpcTime rtime;
  HostIpcTime ctime;
  std::uint64_t cbytes;
  std::uint64_t qnum;
  std::uint64_t qbytes;
  std::int32_t lspid;
  std::int32_t lrpid;
  std::uint64_t unused[2];
};
static_assert(sizeof(HostMsqid64) == 120, "the host's msqid64_ds");

struct HostShmidOld {
  HostIpcPerm perm;
  std::uint32_t segsz;
  HostIpcTime atime;
  HostIpcTime dtime;
  HostIpcTime ctime;
  std::int32_t cpid;
  std::int32_t lpid;
  std::uint16_t nattch;
  std::uint16_t unused;
  std::uint64_t unused2[2];
};
static_assert(sizeof(HostShmidOld) == 88, "the host's old shmid_ds");

// The host puts the size after the times.
struct HostShmid64 {
  HostIpc64Perm perm;
  HostIpcTime atime;
  HostIpcTime dtime;
  HostIpcTime ctime;
  std::uint64_t segsz;
  std::int32_t cpid;
  std::int32_t lpid;
  std::uint64_t nattch;
  std::uint64_t unused[2];
};
static_assert(sizeof(HostShmid64) == 112, "the host's shmid64_ds");

// The limits in the old form and the 64-form, and the usage record.
struct HostShminfo {
  std::int32_t shmmax, shmmin, shmmni, shmseg, shmall;
};
struct HostShminfo64 {
  std::uint64_t shmmax, shmmin, shmmni, shmseg, shmall, unused[4];
};
struct HostShmInfo {
  std::int32_t used_ids;
  std::uint64_t shm_tot, shm_rss, shm_swp, swap_attempts, swap_successes;
};
static_assert(sizeof(HostShmInfo) == 48, "the host's shm_info");

// The limits records: the same fields on both sides.
struct HostSeminfo {
  std::int32_t semmap, semmni, semmns, semmnu, semmsl, semopm, semume, semusz, semvmx, semaem;
};
struct HostMsginfo {
  std::int32_t msgpool, msgmap, msgmax, msgmnb, msgmni, msgssz, msgtql;
  std::uint16_t msgseg;
};

// One semaphore operation.
struct HostSembuf {
  std::uint16_t sem_num;
  std::int16_t sem_op;
  std::int16_t sem_flg;
};
static_assert(sizeof(HostSembuf) == 6, "the host's sembuf");

// A message's head: its type, before the text.
struct HostMessageHead {
  std::int64_t mtype;
};

// msgrcv's block of the old call form: the message buffer and the type sought.
struct HostMessageReceive {
  std::uint64_t buffer;
  std::int64_t type;
};
