/* accept4, sendmmsg and recvmmsg over loopback: accept4 with SOCK_NONBLOCK|SOCK_CLOEXEC,
   sendmmsg of three datagrams, recvmmsg with a timeout, MSG_WAITFORONE and MSG_DONTWAIT,
   the arrays' bad entries, and the bytes around each array left as they were. sendmmsg and
   recvmmsg go through socketcall: the C library calls them by their own numbers, which lie
   beyond the i386 table the system serves.

   With the argument "kernel" it runs the cases where qemu-i386 answers otherwise than the
   kernel (accept4's unknown flags, a vector length of -1, recvmmsg's bad timeouts, the
   direct socket calls); with "old" the calls as a kernel before accept4 answers them.
   Prints what it checked, never ports or times. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#define GUARD 0x5a

/* socketcall's operations 19 and 20; the timeout is the i386 timespec of 32-bit fields. */
static int recvmmsgCall(int fd, struct mmsghdr* vector, unsigned length, unsigned flags, struct timespec* timeout) {
  /* socketcall takes its arguments as an array of words in the call's own order, each 32 bits wide
     on i386. */
  unsigned long words[5] = {(unsigned long)fd, (unsigned long)vector, length, flags, (unsigned long)timeout};
  return syscall(102, 19, words);
}
static int sendmmsgCall(int fd, struct mmsghdr* vector, unsigned length, unsigned flags) {
  unsigned long words[4] = {(unsigned long)fd, (unsigned long)vector, length, flags};
  return syscall(102, 20, words);
}

static void show(const char* what, long result) {
  /* errno is read here, so the call under test should be the argument itself, with nothing run in
     between. */
  if (result < 0)
    printf("%s: -1 %s\n", what, strerror(errno));
  else
    printf("%s: %ld\n", what, result);
}

/* Whether size bytes at p all hold GUARD. */
static int untouched(const void* p, size_t size) {
  const unsigned char* bytes = p;
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != GUARD) return 0;
  return 1;
}

/* A UDP socket bound to 127.0.0.1 and its address. */
static int udp(struct sockaddr_in* address) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in in = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof in;
  /* The port is left at 0, so the kernel picks a free one and getsockname reads it back for the
     caller. */
  if (fd < 0 || bind(fd, (struct sockaddr*)&in, sizeof in) != 0 ||
      getsockname(fd, (struct sockaddr*)&in, &length) != 0) {
    printf("udp socket: %s\n", strerror(errno));
    exit(1);
  }
  *address = in;
  return fd;
}

static char texts[3][8] = {"one", "two", "three"};
/* Shared by all arrays that outgoing prepares: preparing another one resets these vectors. The
   headers point at them and at `to`, so `to` must be filled by udp before sending. */
static struct iovec outVectors[3];
static struct sockaddr_in to, from;

/* Three headers to send to `to`. */
static void outgoing(struct mmsghdr* out) {
  /* Clears msg_len as well, so a length printed later was stored by the send, or set by the test
     on purpose. */
  memset(out, 0, 3 * sizeof *out);
  for (int i = 0; i < 3; ++i) {
    outVectors[i].iov_base = texts[i];
    outVectors[i].iov_len = strlen(texts[i]);
    out[i].msg_hdr.msg_iov = &outVectors[i];
    out[i].msg_hdr.msg_iovlen = 1;
    out[i].msg_hdr.msg_name = &to;
    out[i].msg_hdr.msg_namelen = sizeof to;
  }
}

/* Receiving room: count headers, each with a name and 8 bytes of data, and around the
   array, the names and the data guard bytes. */
struct Incoming {
  /* On i386 a header takes 32 bytes, so each guard beside the array is as large as one whole
     entry. */
  unsigned char before[32];
  struct mmsghdr headers[4];
  unsigned char after[32];
  struct sockaddr_in names[4];
  char data[4][8];
  unsigned char dataAfter[8];
  struct iovec vectors[4];
};

/* Must run before each receive that describe checks, since a receive overwrites name lengths,
   flags and data. */
static void incoming(struct Incoming* in) {
  memset(in, GUARD, sizeof *in);
  for (int i = 0; i < 4; ++i) {
    in->vectors[i].iov_base = in->data[i];
    in->vectors[i].iov_len = sizeof in->data[i];
    /* Clears the header but leaves msg_len at the guard value; describe uses that to see that an
       entry was not filled. */
    memset(&in->headers[i].msg_hdr, 0, sizeof in->headers[i].msg_hdr);
    in->headers[i].msg_hdr.msg_iov = &in->vectors[i];
    in->headers[i].msg_hdr.msg_iovlen = 1;
    in->headers[i].msg_hdr.msg_name = &in->names[i];
    in->headers[i].msg_hdr.msg_namelen = sizeof in->names[i];
  }
}

/* count is the number of entries the receive should have filled. Those are printed, and the rest
   up to four must still hold guard bytes. */
static void describe(struct Incoming* in, int count) {
  for (int i = 0; i < count; ++i) {
    struct mmsghdr* h = &in->headers[i];
    /* The data has no terminating zero, so the precision limits the text to the received length
       and at most the 8 bytes of room. */
    printf("  entry %d: %u bytes \"%.*s\" from the sender %d, name length %u, flags %#x, control length %u\n", i,
           h->msg_len, (int)(h->msg_len < 8 ? h->msg_len : 8), in->data[i],
           in->names[i].sin_port == from.sin_port && in->names[i].sin_addr.s_addr == from.sin_addr.s_addr,
           h->msg_hdr.msg_namelen, h->msg_hdr.msg_flags, (unsigned)h->msg_hdr.msg_controllen);
  }
  int rest = 1;
  for (int i = count; i < 4; ++i)
    rest &= untouched(&in->headers[i].msg_len, sizeof in->headers[i].msg_len) &&
            untouched(&in->names[i], sizeof in->names[i]) && untouched(in->data[i], sizeof in->data[i]);
  printf("  around the array untouched %d, entries after %d untouched %d\n",
         untouched(in->before, sizeof in->before) && untouched(in->after, sizeof in->after) &&
             untouched(in->dataAfter, sizeof in->dataAfter),
         count, rest);
}

static void datagrams(void) {
  /* udp fills `to` with the receiver's address and `from` with the sender's; describe compares
     names against `from`. */
  int receiver = udp(&to), sender = udp(&from);
  struct mmsghdr out[3];
  outgoing(out);
  show("sendmmsg of three", sendmmsgCall(sender, out, 3, 0));
  printf("  lengths %u %u %u\n", out[0].msg_len, out[1].msg_len, out[2].msg_len);

  static struct Incoming in;
  incoming(&in);
  /* The three datagrams are already queued, so the five seconds should not be used up. The call
     writes back what is left, which is checked below. */
  struct timespec timeout = {5, 0};
  show("recvmmsg of three with a timeout", recvmmsgCall(receiver, in.headers, 3, 0, &timeout));
  describe(&in, 3);
  printf("  timeout left within the given %d\n",
         timeout.tv_sec >= 0 && timeout.tv_sec <= 5 && timeout.tv_nsec >= 0 && timeout.tv_nsec < 1000000000);

  incoming(&in);
  show("recvmmsg, nothing waiting", recvmmsgCall(receiver, in.headers, 3, MSG_DONTWAIT, NULL));
  describe(&in, 0);

  /* Two of three sent; the third entry's length stays as it was. */
  outgoing(out);
  /* A marker: two entries are sent, so the lengths should print as 3 3 77. */
  out[2].msg_len = 77;
  show("sendmmsg of two", sendmmsgCall(sender, out, 2, 0));
  printf("  lengths %u %u %u\n", out[0].msg_len, out[1].msg_len, out[2].msg_len);
  incoming(&in);
  /* The flag makes the call wait for the first datagram alone. Without it, asking for four with
     two queued would block. */
  show("recvmmsg of up to four, MSG_WAITFORONE", recvmmsgCall(receiver, in.headers, 4, MSG_WAITFORONE, NULL));
  describe(&in, 2);

  /* A datagram longer than its room, and control messages with each. */
  int on = 1;
  /* From here on a receive also yields an IP_PKTINFO control message, if the header has room for
     it. */
  setsockopt(receiver, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  static char longText[] = "a datagram longer than eight bytes";
  /* The length leaves out the final zero: 34 bytes are sent into room for 8, so entry 0 shows 8
     bytes and the truncation flag. */
  struct iovec longVector = {longText, sizeof longText - 1};
  outgoing(out);
  out[0].msg_hdr.msg_iov = &longVector;
  show("sendmmsg with a long datagram", sendmmsgCall(sender, out, 2, 0));
  incoming(&in);
  union {
    /* The union gives the raw bytes the alignment that a cmsghdr needs. */
    char room[CMSG_SPACE(sizeof(struct in_pktinfo))];
    struct cmsghdr align;
  } control[2];
  for (int i = 0; i < 2; ++i) {
    in.headers[i].msg_hdr.msg_control = control[i].room;
    in.headers[i].msg_hdr.msg_controllen = sizeof control[i].room;
  }
  show("recvmmsg with control messages", recvmmsgCall(receiver, in.headers, 2, 0, NULL));
  describe(&in, 2);
  for (int i = 0; i < 2; ++i) {
    struct cmsghdr* head = CMSG_FIRSTHDR(&in.headers[i].msg_hdr);
    struct in_pktinfo information;
    /* Without a control message nothing is copied; the tests below check head first, so the unset
       structure is not read. */
    if (head != NULL) memcpy(&information, CMSG_DATA(head), sizeof information);
    printf("  entry %d: packet information %d, to the receiver's address %d\n", i,
           head != NULL && head->cmsg_level == IPPROTO_IP && head->cmsg_type == IP_PKTINFO &&
               head->cmsg_len == CMSG_LEN(sizeof information),
           head != NULL && information.ipi_addr.s_addr == to.sin_addr.s_addr);
  }
  /* Left on, later receives without control room would report MSG_CTRUNC in their flags. */
  on = 0;
  setsockopt(receiver, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);

  /* Empty arrays and bad ones. */
  show("sendmmsg of none", sendmmsgCall(sender, out, 0, 0));
  show("recvmmsg of none", recvmmsgCall(receiver, in.headers, 0, MSG_DONTWAIT, NULL));
  /* An address in the unmapped first page, so reading a header there fails with EFAULT. */
  struct mmsghdr* unmapped = (struct mmsghdr*)16;
  show("sendmmsg, bad array", sendmmsgCall(sender, unmapped, 3, 0));
  show("recvmmsg, bad array", recvmmsgCall(receiver, unmapped, 3, MSG_DONTWAIT, NULL));
  outgoing(out);
  sendmmsgCall(sender, out, 1, 0);
  /* The header is read before a datagram is taken, so the failure must not lose the waiting one. */
  show("recvmmsg, bad array, one waiting", recvmmsgCall(receiver, unmapped, 3, 0, NULL));
  char byte[8];
  /* Shows the datagram was kept, and also empties the queue for the cases that follow. */
  show("  the datagram still waits", recv(receiver, byte, sizeof byte, MSG_DONTWAIT));
  show("sendmmsg, bad descriptor", sendmmsgCall(99, out, 3, 0));
  show("recvmmsg, bad descriptor", recvmmsgCall(99, in.headers, 3, MSG_DONTWAIT, NULL));

  /* A bad second entry: the first is sent, and received. */
  outgoing(out);
  /* With one entry already sent, the call returns 1 rather than the error of the second. */
  out[1].msg_hdr.msg_iov = (struct iovec*)16;
  show("sendmmsg, bad second entry", sendmmsgCall(sender, out, 3, 0));
  printf("  first length %u\n", out[0].msg_len);
  outgoing(out);
  sendmmsgCall(sender, out, 2, 0);
  incoming(&in);
  /* Three datagrams are queued by now, one from the case above and two new ones. The first fits
     entry 0, then the bad vector stops the call, which returns 1. */
  in.headers[1].msg_hdr.msg_iov = (struct iovec*)16;
  show("recvmmsg, bad second entry", recvmmsgCall(receiver, in.headers, 4, MSG_DONTWAIT, NULL));
  describe(&in, 1);
  close(sender);
  close(receiver);
}

/* A listener on 127.0.0.1 with a connected client. */
static int listener(struct sockaddr_in* address, int* client) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in in = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof in;
  if (server < 0 || bind(server, (struct sockaddr*)&in, sizeof in) != 0 || listen(server, 4) != 0 ||
      getsockname(server, (struct sockaddr*)&in, &length) != 0) {
    printf("listener: %s\n", strerror(errno));
    exit(1);
  }
  *client = socket(AF_INET, SOCK_STREAM, 0);
  /* No accept has run yet: the kernel completes the connection through the listen queue, so a
     single thread can play both sides. */
  if (connect(*client, (struct sockaddr*)&in, sizeof in) != 0) {
    printf("connect: %s\n", strerror(errno));
    exit(1);
  }
  *address = in;
  return server;
}

static void accepting(void) {
  struct sockaddr_in address;
  int client;
  int server = listener(&address, &client);
  struct sockaddr_in peer;
  memset(&peer, GUARD, sizeof peer);
  socklen_t peerLength = sizeof peer;
  int accepted = accept4(server, (struct sockaddr*)&peer, &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
  /* Passes the comparison rather than the descriptor, so the output does not depend on descriptor
     numbers. */
  show("accept4 with SOCK_NONBLOCK|SOCK_CLOEXEC", accepted >= 0);
  struct sockaddr_in clientName;
  socklen_t clientLength = sizeof clientName;
  getsockname(client, (struct sockaddr*)&clientName, &clientLength);
  printf("  peer length %d, the client %d, nonblocking %d, closed on exec %d\n", (int)peerLength,
         peer.sin_family == AF_INET && peer.sin_port == clientName.sin_port,
         (fcntl(accepted, F_GETFL) & O_NONBLOCK) != 0, (fcntl(accepted, F_GETFD) & FD_CLOEXEC) != 0);
  char byte;
  /* Expects EAGAIN. If SOCK_NONBLOCK had no effect, this read would block, as nothing is sent
     until the next line. */
  show("  read with nothing sent", read(accepted, &byte, 1));
  send(client, "z", 1, 0);
  show("  read after a byte", read(accepted, &byte, 1));
  close(accepted);
  close(client);

  /* The listener itself must be nonblocking here, or accept4 with an empty queue would wait
     forever. */
  fcntl(server, F_SETFL, O_NONBLOCK);
  show("accept4 with none waiting", accept4(server, NULL, NULL, 0));
  client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, (struct sockaddr*)&address, sizeof address);
  /* On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so both flags
     should print 0. */
  accepted = accept4(server, NULL, NULL, 0);
  show("accept4 without flags or address", accepted >= 0);
  printf("  nonblocking %d, closed on exec %d\n", (fcntl(accepted, F_GETFL) & O_NONBLOCK) != 0,
         (fcntl(accepted, F_GETFD) & FD_CLOEXEC) != 0);
  close(accepted);
  close(client);
  show("accept4, bad descriptor", accept4(99, NULL, NULL, SOCK_CLOEXEC));
  close(server);
}

/* Where qemu-i386 answers otherwise than the kernel. */
static void kernelAnswers(void) {
  struct sockaddr_in address;
  int client;
  int server = listener(&address, &client);
  /* Flags other than SOCK_NONBLOCK and SOCK_CLOEXEC are refused without taking the connection,
     which the good accept4 below then finds. */
  show("accept4, unknown flags", accept4(server, NULL, NULL, 0x40000000));
  show("accept4, O_APPEND among the flags", accept4(server, NULL, NULL, SOCK_CLOEXEC | O_APPEND));
  /* Both arguments are wrong, so the error shows which of them is looked at first. */
  show("accept4, bad descriptor and unknown flags", accept4(99, NULL, NULL, 1));
  int accepted = accept4(server, NULL, NULL, SOCK_CLOEXEC);
  show("accept4 after the refusals", accepted >= 0);
  close(accepted);
  close(client);
  close(server);

  int receiver = udp(&to), sender = udp(&from);
  struct mmsghdr out[3];
  /* Arrays that end at an unmapped page, the vector length -1. */
  char* pages = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(pages + 4096, 4096);
  /* Places three headers so that the last ends exactly where the unmapped page begins; reading a
     fourth faults. */
  struct mmsghdr* last = (struct mmsghdr*)(pages + 4096) - 3;
  outgoing(last);
  /* As an unsigned length, -1 is 4294967295. The call goes on until the fourth header cannot be
     read and returns the three sent. */
  show("sendmmsg, vector length -1, three entries before an unmapped page", sendmmsgCall(sender, last, -1, 0));
  printf("  lengths %u %u %u\n", last[0].msg_len, last[1].msg_len, last[2].msg_len);
  static struct Incoming in;
  incoming(&in);
  struct mmsghdr* four = (struct mmsghdr*)(pages + 4096) - 4;
  /* Only the headers move to the page's end. Their pointers still lead into `in`, so names and
     data arrive there. */
  memcpy(four, in.headers, 4 * sizeof *four);
  show("recvmmsg, vector length -1, four entries before an unmapped page",
       recvmmsgCall(receiver, four, -1, MSG_DONTWAIT, NULL));
  /* Brings back the lengths and flags that the call stored, since describe reads the headers in
     `in`. */
  memcpy(in.headers, four, 4 * sizeof *four);
  describe(&in, 3);

  /* The timeout: read and checked before the descriptor. */
  outgoing(out);
  /* With a datagram waiting, a call that ignored its bad timeout would succeed and show it. */
  sendmmsgCall(sender, out, 1, 0);
  incoming(&in);
  /* The smallest nanosecond value out of range, as tv_nsec must be below 10^9. */
  struct timespec wrong = {0, 1000000000};
  show("recvmmsg, timeout of 10^9 nanoseconds", recvmmsgCall(receiver, in.headers, 3, MSG_DONTWAIT, &wrong));
  struct timespec negative = {-1, 0};
  show("recvmmsg, negative timeout", recvmmsgCall(receiver, in.headers, 3, MSG_DONTWAIT, &negative));
  show("recvmmsg, unreadable timeout", recvmmsgCall(receiver, in.headers, 3, MSG_DONTWAIT, (struct timespec*)16));
  show("recvmmsg, bad descriptor and timeout", recvmmsgCall(99, in.headers, 3, MSG_DONTWAIT, &wrong));
  struct timespec zero = {0, 0};
  /* The refused calls left the datagram queued. The time is checked after a datagram is received,
     so even a zero timeout yields one. */
  show("recvmmsg, timeout of zero", recvmmsgCall(receiver, in.headers, 3, MSG_WAITFORONE, &zero));
  printf("  timeout stays zero %d\n", zero.tv_sec == 0 && zero.tv_nsec == 0);
  close(sender);
  close(receiver);

  /* The direct socket calls above the i386 table. */
  static const struct {
    const char* name;
    long number;
  } direct[] = {{"socket", 359}, {"accept4", 364}, {"recvmmsg", 337}, {"sendmmsg", 345}};
  for (unsigned i = 0; i < sizeof direct / sizeof direct[0]; ++i) {
    /* Cleared so that a call that succeeds does not print the error of an earlier one. */
    errno = 0;
    /* The descriptor or family is -1, so a served call fails on its argument, while a number that
       is not served gives ENOSYS. */
    long result = syscall(direct[i].number, -1, 0, 0, 0, 0);
    printf("direct %s: %ld %s\n", direct[i].name, result, strerror(errno));
  }
}

/* As a kernel before accept4: socketcall's operations 18 to 20 refused with EINVAL. */
static void oldKernel(void) {
  struct utsname names;
  uname(&names);
  printf("release %s\n", names.release);
  struct sockaddr_in address;
  int client;
  int server = listener(&address, &client);
  show("accept4", accept4(server, NULL, NULL, 0));
  unsigned long words[6] = {(unsigned long)server, 0, 0, 0, 0, 0};
  /* Operation 21 lies one past the last of the three, for comparison with a number that means
     nothing. */
  for (long operation = 18; operation <= 21; ++operation) {
    errno = 0;
    long result = syscall(102, operation, words);
    printf("socketcall %ld: %ld %s\n", operation, result, strerror(errno));
  }
  /* The refusals must not have taken the client's connection, or this accept would block. */
  show("accept", accept(server, NULL, NULL) >= 0);
  close(client);
  close(server);
}

int main(int argc, char** argv) {
  /* Unbuffered output keeps the lines printed so far if a later call hangs or ends the program. */
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc > 1 && strcmp(argv[1], "kernel") == 0) {
    kernelAnswers();
  } else if (argc > 1 && strcmp(argv[1], "old") == 0) {
    oldKernel();
  } else {
    datagrams();
    accepting();
  }
  return 0;
}
