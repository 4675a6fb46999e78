/* System V semaphores, message queues and shared memory as a program uses them through
   the C library: values set and read back, operations undone when a child ends, messages
   taken by type, a segment a child writes and the parent reads, and the status records of
   each object with their times no later than now. With the argument "placed": segments
   attached at given addresses, rounded and over a mapping, and the types of messages. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "callReport.h"

/* The program defines this union itself because the C library leaves it to the caller. The command
   decides which member semctl reads: val for SETVAL, array for SETALL and GETALL, buf for IPC_STAT
   and IPC_SET, info for IPC_INFO. */
union semun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
  struct seminfo* info;
};

/* Turns a time into fixed text, so the output does not depend on the clock. A time equal to now
   passes, so now must be read after the operation being checked. */
static const char* notAfter(long when, time_t now) { return when <= now ? "not after now" : "LATER"; }

static void semaphores(void) {
  int set = semget(IPC_PRIVATE, 3, IPC_CREAT | 0600);
  if (set < 0) { perror("semget"); return; }
  unsigned short values[3] = {4, 2, 7};
  union semun arg = {.array = values};
  report("SETALL", semctl(set, 0, SETALL, arg));
  unsigned short got[3] = {0};
  arg.array = got;
  report("GETALL", semctl(set, 0, GETALL, arg));
  printf("values %u %u %u\n", got[0], got[1], got[2]);

  /* Leaves 4 - 3 = 1. The undo is due only when this process ends, so the later reads here still
     see 1. */
  struct sembuf take = {0, -3, SEM_UNDO};
  report("semop", semop(set, &take, 1));
  report("GETVAL", semctl(set, 0, GETVAL));
  pid_t child = fork();
  if (child == 0) {
    /* Both operations apply together: 2 + 5 = 7 and 7 - 7 = 0. SEM_UNDO records the opposite
       amounts for the child's end. */
    struct sembuf give[2] = {{1, 5, SEM_UNDO}, {2, -7, SEM_UNDO}};
    report("child semop", semop(set, give, 2));
    int one = semctl(set, 1, GETVAL), two = semctl(set, 2, GETVAL);
    printf("child sees %d %d\n", one, two);
    _exit(0);
  }
  /* The undo happens as the child ends, so the values are read only after this wait: 1, 2 and 7. */
  waitpid(child, NULL, 0);
  int zero = semctl(set, 0, GETVAL), one = semctl(set, 1, GETVAL), two = semctl(set, 2, GETVAL);
  printf("after the child: %d %d %d\n", zero, one, two);
  /* Taking 8 from 7 cannot proceed, and IPC_NOWAIT makes that an error instead of a wait. The
     array is all or nothing, so the 1 added to semaphore 0 must not stay and GETVAL still gives 1. */
  struct sembuf wait[2] = {{0, 1, 0}, {2, -8, IPC_NOWAIT}};
  report("semop without waiting", semop(set, wait, 2));
  report("GETVAL", semctl(set, 0, GETVAL));
  arg.val = 9;
  report("SETVAL", semctl(set, 1, SETVAL, arg));
  report("GETVAL", semctl(set, 1, GETVAL));
  report("GETNCNT", semctl(set, 1, GETNCNT));
  report("GETZCNT", semctl(set, 1, GETZCNT));
  /* The child operated only on semaphores 1 and 2, so semaphore 0 still names the parent. */
  int last = semctl(set, 0, GETPID);
  printf("GETPID is the child %d, is me %d\n", last == child, last == getpid());
  /* Semaphore values end at 32767, so this must be refused. */
  arg.val = 40000;
  report("SETVAL above the limit", semctl(set, 1, SETVAL, arg));

  struct semid_ds status;
  /* A pattern other than zero makes a field that the call leaves unwritten show up in the output. */
  memset(&status, 0xAA, sizeof status);
  arg.buf = &status;
  time_t now = time(NULL);
  report("IPC_STAT", semctl(set, 0, IPC_STAT, arg));
  printf("nsems %lu, mode %o, owner and creator are me %d, operation time %s, change time %s\n",
         (unsigned long)status.sem_nsems, status.sem_perm.mode & 0777,
         status.sem_perm.uid == getuid() && status.sem_perm.cuid == getuid(), notAfter(status.sem_otime, now),
         notAfter(status.sem_ctime, now));
  /* IPC_SET takes the owner as well as the mode from the record, so the one just read is changed
     and passed back. */
  status.sem_perm.mode = 0640;
  report("IPC_SET", semctl(set, 0, IPC_SET, arg));
  memset(&status, 0, sizeof status);
  semctl(set, 0, IPC_STAT, arg);
  printf("mode now %o\n", status.sem_perm.mode & 0777);

  struct seminfo info;
  arg.info = &info;
  /* The index depends on what else the system holds, so only its sign is printed. */
  printf("IPC_INFO answers an index %d\n", semctl(set, 0, IPC_INFO, arg) >= 0);
  printf("semmsl %d, semopm %d, semvmx %d\n", info.semmsl, info.semopm, info.semvmx);
  report("IPC_RMID", semctl(set, 0, IPC_RMID));
  report("GETVAL after removal", semctl(set, 0, GETVAL));
}

/* The type must come first. The sizes given to msgsnd and msgrcv count the text alone, without
   mtype. */
struct message {
  long mtype;
  char text[32];
};

static void messageQueues(void) {
  int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (queue < 0) { perror("msgget"); return; }
  static const struct {
    long type;
    const char* text;
  } sent[] = {{3, "three"}, {1, "one"}, {2, "two"}, {1, "uno"}};
  for (unsigned i = 0; i < sizeof sent / sizeof sent[0]; i++) {
    struct message m = {sent[i].type, ""};
    strcpy(m.text, sent[i].text);
    /* The extra byte sends the terminating zero, so the received text prints as a string. */
    report("msgsnd", msgsnd(queue, &m, strlen(m.text) + 1, 0));
  }
  struct msqid_ds status;
  memset(&status, 0xAA, sizeof status);
  time_t now = time(NULL);
  report("IPC_STAT", msgctl(queue, IPC_STAT, &status));
  /* The four texts with their zeros take 6 + 4 + 4 + 4 = 18 bytes. The receive time is printed as
     it is, since nothing has been received and it should be 0. */
  printf("messages %lu, bytes %lu, send time %s, receive time %ld\n", (unsigned long)status.msg_qnum,
         (unsigned long)status.msg_cbytes, notAfter(status.msg_stime, now), (long)status.msg_rtime);
  /* 2 takes the first message of that type, "two"; -2 takes the lowest type up to 2, "one"; each 0
     takes the head of the queue, "three" and then "uno". That empties the queue. */
  static const long wanted[] = {2, -2, 0, 0};
  for (unsigned i = 0; i < sizeof wanted / sizeof wanted[0]; i++) {
    struct message m;
    memset(&m, 0, sizeof m);
    char what[32];
    snprintf(what, sizeof what, "msgrcv type %ld", wanted[i]);
    report(what, msgrcv(queue, &m, sizeof m.text, wanted[i], 0));
    printf("text \"%s\"\n", m.text);
  }
  struct message m = {5, "a long message"};
  report("msgrcv of an empty queue without waiting", msgrcv(queue, &m, sizeof m.text, 0, IPC_NOWAIT));
  m.mtype = 5;
  report("msgsnd", msgsnd(queue, &m, strlen(m.text) + 1, 0));
  /* The message has 15 bytes, so receiving 4 fails and leaves it queued for the next call. */
  report("msgrcv into too small a buffer", msgrcv(queue, &m, 4, 0, 0));
  /* The cut text arrives without a terminating zero; clearing first ends it after "a lo". */
  memset(m.text, 0, sizeof m.text);
  report("msgrcv with MSG_NOERROR", msgrcv(queue, &m, 4, 0, MSG_NOERROR));
  printf("text \"%s\"\n", m.text);
  now = time(NULL);
  msgctl(queue, IPC_STAT, &status);
  printf("messages %lu, bytes %lu, receive time %s\n", (unsigned long)status.msg_qnum, (unsigned long)status.msg_cbytes,
         notAfter(status.msg_rtime, now));
  report("IPC_RMID", msgctl(queue, IPC_RMID, NULL));
  report("msgsnd after removal", msgsnd(queue, &m, 1, 0));
}

static void sharedMemory(void) {
  /* 10000 bytes spread over three pages, and the child's write at 9000 falls in the third. */
  int segment = shmget(IPC_PRIVATE, 10000, IPC_CREAT | 0600);
  if (segment < 0) { perror("shmget"); return; }
  char* at = shmat(segment, NULL, 0);
  /* shmat reports failure as -1, not as a null pointer. */
  if (at == (char*)-1) { perror("shmat"); return; }
  printf("shmat at 0: page aligned %d, below 0xBF000000 %d\n", ((unsigned long)at & 0xfff) == 0,
         (unsigned long)at < 0xBF000000ul);
  strcpy(at, "parent");
  /* The child inherits the attachment, so its writes reach the parent's view. Its end detaches it
     again, which leaves one attachment and makes the child the last to operate on the segment. */
  pid_t child = fork();
  if (child == 0) {
    strcpy(at + 9000, "the child wrote this");
    at[0] = 'P';
    _exit(0);
  }
  waitpid(child, NULL, 0);
  printf("parent sees \"%s\" and \"%s\"\n", at, at + 9000);
  struct shmid_ds status;
  memset(&status, 0xAA, sizeof status);
  time_t now = time(NULL);
  report("IPC_STAT", shmctl(segment, IPC_STAT, &status));
  printf("size %lu, attached %lu, creator is me %d, last is the child %d, mode %o, attach time %s, detach time %s, "
         "change time %s\n",
         (unsigned long)status.shm_segsz, (unsigned long)status.shm_nattch, status.shm_cpid == getpid(),
         status.shm_lpid == child, status.shm_perm.mode & 0777, notAfter(status.shm_atime, now),
         notAfter(status.shm_dtime, now), notAfter(status.shm_ctime, now));
  char* second = shmat(segment, NULL, SHM_RDONLY);
  shmctl(segment, IPC_STAT, &status);
  printf("a second attach sees \"%s\", attached %lu, apart %d\n", second, (unsigned long)status.shm_nattch,
         second != at);
  report("shmdt", shmdt(at));
  report("shmdt", shmdt(second));
  /* Nothing is attached at this address any more, so the call must fail and the count stays 0. */
  report("shmdt again", shmdt(at));
  shmctl(segment, IPC_STAT, &status);
  printf("attached %lu\n", (unsigned long)status.shm_nattch);
  report("IPC_RMID", shmctl(segment, IPC_RMID, NULL));
  report("shmat after removal", (long)shmat(segment, NULL, 0));
}

/* Where qemu-i386 does not give what an i386 kernel gives: it refuses attaches at a given
   address and answers a received message's type with 0. */
static void placedAttachesAndTypes(void) {
  int segment = shmget(IPC_PRIVATE, 8192, IPC_CREAT | 0600);
  char* const fixed = (char*)0x40000000;
  printf("shmat at 0x40000000 %d\n", shmat(segment, fixed, 0) == fixed);
  strcpy(fixed, "fixed");
  /* The address is not page aligned, so it is refused without SHM_RND; with the flag it is rounded
     down to 0x40010000. */
  report("shmat at 0x40010001", (long)shmat(segment, fixed + 0x10001, 0));
  printf("shmat at 0x40010001 with SHM_RND %d\n", shmat(segment, fixed + 0x10001, SHM_RND) == fixed + 0x10000);
  printf("seen at both \"%s\" \"%s\"\n", fixed, fixed + 0x10000);
  report("shmdt", shmdt(fixed + 0x10000));
  char* mapped = mmap(fixed + 0x20000, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  strcpy(mapped, "mapping");
  /* Without SHM_REMAP an attach must not replace an existing mapping, so the text survives. With
     the flag the segment takes its place and "fixed" appears. */
  report("shmat over a mapping", (long)shmat(segment, mapped, 0));
  printf("the mapping keeps \"%s\"\n", mapped);
  printf("shmat over a mapping with SHM_REMAP %d\n", shmat(segment, mapped, SHM_REMAP) == mapped);
  printf("now shows \"%s\"\n", mapped);
  /* shmdt needs the address where an attachment starts, not one inside it. */
  report("shmdt inside the segment", shmdt(fixed + 4096));
  report("shmdt of the mapping", shmdt(mapped));
  report("shmdt", shmdt(fixed));
  char* private = mmap(fixed + 0x30000, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  report("shmdt of a private mapping", shmdt(private));
  shmctl(segment, IPC_RMID, NULL);

  int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  struct message message = {7, "seven"};
  report("msgsnd", msgsnd(queue, &message, 6, 0));
  /* The largest value of a 32-bit signed long checks that the type comes back whole. */
  message.mtype = 0x7fffffff;
  strcpy(message.text, "largest");
  report("msgsnd", msgsnd(queue, &message, 8, 0));
  message.mtype = -5;
  report("msgsnd of a negative type", msgsnd(queue, &message, 6, 0));
  /* The negative type is refused, so two messages are queued; a third receive would block. */
  for (int i = 0; i < 2; i++) {
    memset(&message, 0, sizeof message);
    report("msgrcv", msgrcv(queue, &message, sizeof message.text, 0, 0));
    printf("mtype %ld text \"%s\"\n", message.mtype, message.text);
  }
  msgctl(queue, IPC_RMID, NULL);
}

int main(int argc, char** argv) {
  /* Each line leaves the buffer at its newline, even into a pipe. Otherwise fork would copy
     pending text and the child's _exit would drop its own lines. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc > 1 && strcmp(argv[1], "placed") == 0) {
    placedAttachesAndTypes();
    return 0;
  }
  semaphores();
  messageQueues();
  sharedMemory();
  return 0;
}
