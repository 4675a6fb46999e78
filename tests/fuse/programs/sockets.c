/* Sockets end to end: TCP over 127.0.0.1 and ::1 through accept, UDP with the sender's
   address, MSG_PEEK and MSG_TRUNC, an AF_UNIX stream server on a path and an abstract
   name, descriptors and credentials in control messages, a receive timeout and a
   half-closed stream. Prints what it checked, never ports or process ids. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs each socket scenario in turn and stops the process with status 1 at the first failed check,
// so later steps can count on the earlier ones. The TCP exchange forks a client, which reports
// through its exit status while the parent prints. The other scenarios hold both ends in one
// process, which works because the kernel queues connections and data until the other end asks for
// them. Names under /tmp and the abstract name are built from the program's name and process id.
static void check(int ok, const char *what) {
  printf("%s: %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) {
    printf("errno %d\n", errno);
    exit(1);
  }
}

// A stream may deliver a message in pieces, so reading goes on until size bytes have come, the
// peer has closed or an error occurs. The caller sees the last two as a count below size.
static int readAll(int fd, char *buffer, int size) {
  int got = 0;
  while (got < size) {
    int n = read(fd, buffer + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

/* A server accepting one connection from a forked client; the exchange both ways. */
static void streamExchange(int family, const char *name) {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  memset(&address, 0, sizeof address);
  int server = socket(family, SOCK_STREAM, 0);
  // A system without IPv6 skips this exchange with a note instead of failing the run.
  if (server < 0 && family == AF_INET6) {
    printf("%s: no IPv6\n", name);
    return;
  }
  if (family == AF_INET) {
    struct sockaddr_in *in = (struct sockaddr_in *)&address;
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port stays zero, so the kernel picks a free one at bind. The length must be that of the
    // family's own structure, not of the larger storage.
    length = sizeof *in;
  } else {
    struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)&address;
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof *in6;
  }
  check(bind(server, (struct sockaddr *)&address, length) == 0, name);
  // Listening starts before the fork, so the client's connect succeeds even if it comes before the
  // accept.
  check(listen(server, 1) == 0, "listen");
  length = sizeof address;
  // Reads back the port the kernel chose. The child inherits this address through fork and
  // connects to it, and length now holds the exact size used for connect and for the comparison
  // after accept.
  check(getsockname(server, (struct sockaddr *)&address, &length) == 0 && address.ss_family == family,
        "getsockname family");
  pid_t child = fork();
  if (child == 0) {
    int client = socket(family, SOCK_STREAM, 0);
    // The child prints nothing. Its exit codes tell the steps apart: 2 for connect, 3 for write, 4
    // for the reply. _exit skips the stdio cleanup that belongs to the parent.
    if (connect(client, (struct sockaddr *)&address, length) != 0) _exit(2);
    if (write(client, "ping", 4) != 4) _exit(3);
    char reply[4];
    if (readAll(client, reply, 4) != 4 || memcmp(reply, "pong", 4) != 0) _exit(4);
    _exit(0);
  }
  struct sockaddr_storage peer;
  socklen_t peerLength = sizeof peer;
  int connection = accept(server, (struct sockaddr *)&peer, &peerLength);
  check(connection >= 0 && peer.ss_family == family && peerLength == length, "accept with the peer's address");
  char request[4];
  check(readAll(connection, request, 4) == 4 && memcmp(request, "ping", 4) == 0, "request read");
  check(write(connection, "pong", 4) == 4, "reply written");
  int status = 0;
  waitpid(child, &status, 0);
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "client done");
  close(connection);
  close(server);
}

static void datagrams(void) {
  int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof address;
  check(bind(receiver, (struct sockaddr *)&address, sizeof address) == 0, "udp bind");
  check(getsockname(receiver, (struct sockaddr *)&address, &length) == 0, "udp getsockname");
  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in self = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  check(bind(sender, (struct sockaddr *)&self, sizeof self) == 0, "sender bind");
  length = sizeof self;
  // The sender's port was also chosen by the kernel, so it is read back here to be compared with
  // the address recvfrom reports.
  getsockname(sender, (struct sockaddr *)&self, &length);
  check(sendto(sender, "hello", 5, 0, (struct sockaddr *)&address, sizeof address) == 5, "sendto");
  char buffer[16] = {0};
  // MSG_PEEK leaves the datagram queued, so the recvfrom below must return the same 5 bytes again.
  check(recv(receiver, buffer, sizeof buffer, MSG_PEEK) == 5 && memcmp(buffer, "hello", 5) == 0, "peek");
  struct sockaddr_in from;
  socklen_t fromLength = sizeof from;
  memset(buffer, 0, sizeof buffer);
  check(recvfrom(receiver, buffer, sizeof buffer, 0, (struct sockaddr *)&from, &fromLength) == 5, "recvfrom");
  check(fromLength == sizeof from && from.sin_port == self.sin_port && from.sin_addr.s_addr == self.sin_addr.s_addr,
        "sender's address");
  sendto(sender, "world", 5, 0, (struct sockaddr *)&address, sizeof address);
  memset(buffer, 0, sizeof buffer);
  // With MSG_TRUNC the result is the datagram's full length, 5, though only 2 bytes are stored.
  // The third byte, still zero from the memset, shows that nothing was written past the given
  // size.
  check(recv(receiver, buffer, 2, MSG_TRUNC) == 5 && memcmp(buffer, "wo\0", 3) == 0, "truncated datagram");
  close(sender);
  close(receiver);
}

static void unixStream(const char *program) {
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  // The process id keeps apart the runs of one program that a test suite makes at once.
  snprintf(address.sun_path, sizeof address.sun_path, "/tmp/vexa-%s.%d.sock", program, (int)getpid());
  // A socket file left at this path would make bind fail. Usually there is none, so the result is
  // ignored.
  unlink(address.sun_path);
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  check(bind(server, (struct sockaddr *)&address, sizeof address) == 0, "unix bind");
  check(listen(server, 1) == 0, "unix listen");
  struct sockaddr_un shown;
  socklen_t length = sizeof shown;
  check(getsockname(server, (struct sockaddr *)&shown, &length) == 0, "unix getsockname");
  // Subtracting the path's length leaves 2 bytes of family and 1 terminating zero, so 3 is printed
  // however many digits the process id has.
  printf("bound at %s, length %d\n", strcmp(shown.sun_path, address.sun_path) == 0 ? "its path" : shown.sun_path,
         (int)(length - strlen(shown.sun_path)));
  int client = socket(AF_UNIX, SOCK_STREAM, 0);
  // The connection waits in the listen queue, so connect returns before accept is called and one
  // process can do both.
  check(connect(client, (struct sockaddr *)&address, sizeof address) == 0, "unix connect");
  int connection = accept(server, NULL, NULL);
  check(connection >= 0, "unix accept");
  length = sizeof shown;
  check(getpeername(client, (struct sockaddr *)&shown, &length) == 0 && strcmp(shown.sun_path, address.sun_path) == 0,
        "unix peer name");
  // Only the client's sending side is closed. The server end then reads the one byte and after it
  // 0, the end of the stream, while both descriptors are still open.
  check(write(client, "x", 1) == 1 && shutdown(client, SHUT_WR) == 0, "half close");
  char buffer[4];
  check(read(connection, buffer, 4) == 1 && read(connection, buffer, 4) == 0, "end of stream");
  close(connection);
  close(client);
  close(server);
  // Closing a bound socket leaves its file in place.
  unlink(address.sun_path);

  /* An abstract name. */
  struct sockaddr_un abstract = {.sun_family = AF_UNIX};
  // The name starts at the second byte; the first stays zero, which marks it as abstract.
  int named = snprintf(abstract.sun_path + 1, sizeof abstract.sun_path - 1, "vexa-%s-%d", program, getpid());
  // Abstract names have no terminator: every byte within the length belongs to the name. With a
  // text of 20 characters this gives 2 + 1 + 20 = 23, while the whole structure's size would bind
  // a different, zero-padded name.
  socklen_t abstractLength = offsetof(struct sockaddr_un, sun_path) + 1 + named;
  int a = socket(AF_UNIX, SOCK_DGRAM, 0);
  check(bind(a, (struct sockaddr *)&abstract, abstractLength) == 0, "abstract bind");
  length = sizeof shown;
  check(getsockname(a, (struct sockaddr *)&shown, &length) == 0 && length == abstractLength &&
            shown.sun_path[0] == 0 && memcmp(shown.sun_path, abstract.sun_path, named + 1) == 0,
        "abstract name");
  close(a);
}

static void controlMessages(const char *program) {
  int pair[2];
  check(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "socketpair");
  char path[64];
  snprintf(path, sizeof path, "/tmp/vexa-%s.%d.file", program, (int)getpid());
  int file = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  // The offset is left at 5, just behind "file-", and a passed descriptor shares it, so the
  // receiver reads "data".
  check(write(file, "file-data", 9) == 9 && lseek(file, 5, SEEK_SET) == 5, "file");
  int pipeEnds[2];
  check(pipe(pipeEnds) == 0 && write(pipeEnds[1], "pipe-data", 9) == 9, "pipe");
  // On a stream socket, control data needs at least one byte of ordinary data to travel with.
  char byte = 'r';
  struct iovec vector = {&byte, 1};
  union {
    // CMSG_SPACE includes the padding behind the data, CMSG_LEN below does not. The union gives
    // the bytes the alignment of a control header.
    char room[CMSG_SPACE(2 * sizeof(int))];
    struct cmsghdr align;
  } control;
  struct msghdr message = {.msg_iov = &vector, .msg_iovlen = 1, .msg_control = control.room,
                           .msg_controllen = sizeof control.room};
  struct cmsghdr *head = CMSG_FIRSTHDR(&message);
  head->cmsg_level = SOL_SOCKET;
  head->cmsg_type = SCM_RIGHTS;
  head->cmsg_len = CMSG_LEN(2 * sizeof(int));
  int sent[2] = {file, pipeEnds[0]};
  memcpy(CMSG_DATA(head), sent, sizeof sent);
  check(sendmsg(pair[0], &message, 0) == 1, "sendmsg with two descriptors");
  // The message in transit holds its own references, so closing the originals does not close the
  // file or the pipe's reading end.
  close(file);
  close(pipeEnds[0]);
  memset(control.room, 0, sizeof control.room);
  // recvmsg takes this as the room available and overwrites it with the size used.
  message.msg_controllen = sizeof control.room;
  check(recvmsg(pair[1], &message, 0) == 1, "recvmsg");
  head = CMSG_FIRSTHDR(&message);
  check(head != NULL && head->cmsg_type == SCM_RIGHTS && head->cmsg_len == CMSG_LEN(2 * sizeof(int)),
        "two descriptors arrived");
  int received[2];
  memcpy(received, CMSG_DATA(head), sizeof received);
  char buffer[16] = {0};
  check(read(received[0], buffer, 4) == 4 && memcmp(buffer, "data", 4) == 0, "file read at its position");
  check(read(received[1], buffer, 9) == 9 && memcmp(buffer, "pipe-data", 9) == 0, "pipe read");
  close(received[0]);
  close(received[1]);
  close(pipeEnds[1]);
  unlink(path);
  close(pair[0]);
  close(pair[1]);

  /* Credentials. */
  check(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == 0, "datagram socketpair");
  int on = 1;
  // Must be set on the receiving end before the send. The sender attaches nothing; the kernel adds
  // the credentials.
  check(setsockopt(pair[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0, "SO_PASSCRED");
  check(send(pair[0], "c", 1, 0) == 1, "send");
  union {
    char room[CMSG_SPACE(sizeof(struct ucred))];
    struct cmsghdr align;
  } credentials;
  struct msghdr withCredentials = {.msg_iov = &vector, .msg_iovlen = 1, .msg_control = credentials.room,
                                   .msg_controllen = sizeof credentials.room};
  check(recvmsg(pair[1], &withCredentials, 0) == 1, "recvmsg with credentials");
  head = CMSG_FIRSTHDR(&withCredentials);
  struct ucred who;
  check(head != NULL && head->cmsg_type == SCM_CREDENTIALS, "credentials arrived");
  memcpy(&who, CMSG_DATA(head), sizeof who);
  check(who.pid == getpid() && who.uid == getuid() && who.gid == getgid(), "credentials are ours");

  /* A receive timeout. */
  struct timeval timeout = {0, 100000};
  check(setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0, "SO_RCVTIMEO");
  struct timeval back;
  socklen_t backLength = sizeof back;
  // The kernel keeps the timeout in clock ticks, so the value read back may be rounded; anything
  // from 90000 microseconds up to a second is accepted.
  check(getsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &back, &backLength) == 0 && backLength == sizeof back &&
            back.tv_sec == 0 && back.tv_usec >= 90000,
        "SO_RCVTIMEO read back");
  // Cleared so that an older EAGAIN cannot satisfy the check. The queue is empty by now, so recv
  // waits out the 100 ms.
  errno = 0;
  check(recv(pair[1], buffer, 1, 0) == -1 && errno == EAGAIN, "timed out with EAGAIN");
  close(pair[0]);
  close(pair[1]);
}

int main(int argc, char **argv) {
  (void)argc;
  const char *program = basename(argv[0]);
  // Set before the first fork, so the child never inherits text still waiting in a buffer.
  setvbuf(stdout, NULL, _IONBF, 0);
  streamExchange(AF_INET, "tcp over 127.0.0.1");
  streamExchange(AF_INET6, "tcp over ::1");
  datagrams();
  unixStream(program);
  controlMessages(program);
  return 0;
}
