/* Asynchronous I/O through the raw calls, as a library without its own ring reader would
   use them: a context, its ring's header, a read and a write submitted together, both
   events, and the context destroyed. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The kernel's 64-byte control block in fixed-width types. Addresses and lengths take 64 bits even
   in a 32-bit program, and the fields need no padding. */
struct iocb32 {
  uint64_t data;
  uint32_t key, rwFlags;
  uint16_t opcode;
  int16_t reqprio;
  uint32_t fildes;
  uint64_t buf, nbytes;
  int64_t offset;
  uint64_t reserved2;
  uint32_t flags, resfd;
};

struct event32 {
  uint64_t data, obj;
  int64_t res, res2;
};

int main(void) {
  const char* path = "aio.data";
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, "hello, world", 12) != 12) return 1;

  /* Must be zero on entry, or io_setup refuses with EINVAL. */
  uint32_t context = 0;
  long made = syscall(SYS_io_setup, 8, &context);
  printf("io_setup %ld\n", made);
  if (made != 0) return 2;
  /* The context value is itself the address of the ring mapped into the process. The kernel may
     make more slots than asked for, so the count is only compared with 8. */
  const uint32_t* ring = (const uint32_t*)(uintptr_t)context;
  printf("ring id matches %d, nr at least 8 %d, magic %x, header length %u\n", ring[0] == context, ring[1] >= 8,
         ring[4], ring[7]);

  char buffer[16] = {0};
  struct iocb32 blocks[2];
  memset(blocks, 0, sizeof blocks);
  blocks[0].data = 100;
  blocks[0].opcode = 0; /* pread */
  blocks[0].fildes = fd;
  blocks[0].buf = (uintptr_t)buffer;
  blocks[0].nbytes = 5;
  blocks[1].data = 200;
  blocks[1].opcode = 1; /* pwrite */
  blocks[1].fildes = fd;
  blocks[1].buf = (uintptr_t)"XYZ";
  blocks[1].nbytes = 3;
  /* Turns "hello, world" into "hello, XYZld". The read covers bytes 0 to 4 only, so the two
     requests give the same result in either order. */
  blocks[1].offset = 7;
  uint32_t pointers[2] = {(uintptr_t)&blocks[0], (uintptr_t)&blocks[1]};
  printf("io_submit %ld\n", syscall(SYS_io_submit, context, 2, pointers));

  struct event32 events[4];
  /* Waits without a timeout until at least 2 events are there, and takes up to 4. */
  long got = syscall(SYS_io_getevents, context, 2, 4, events, NULL);
  printf("io_getevents %ld\n", got);
  for (long i = 0; i < got; i++) {
    /* An event's obj is the address of its control block, which tells the two apart in whatever
       order they finish. */
    const char* which = events[i].obj == pointers[0] ? "read" : events[i].obj == pointers[1] ? "write" : "other";
    printf("event data %llu obj %s res %lld\n", (unsigned long long)events[i].data, which, (long long)events[i].res);
  }
  printf("read \"%s\"\n", buffer);
  char file[13] = {0};
  pread(fd, file, 12, 0);
  printf("file \"%s\"\n", file);

  printf("io_destroy %ld\n", syscall(SYS_io_destroy, context));
  errno = 0;
  /* The context is gone by now, so this call must fail and set errno. */
  long again = syscall(SYS_io_destroy, context);
  printf("io_destroy again %ld %s\n", again, strerror(errno));
  close(fd);
  unlink(path);
  return 0;
}
