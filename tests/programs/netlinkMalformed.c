/* Malformed requests on a route socket, in a network namespace of the program's own (where
   it may change addresses): lengths that lie in the message header and in attributes. For
   each, send's answer and the acknowledgement's error; the kernel queues its answer within
   the send, so reading it without waiting sees it. */
#include <errno.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callReport.h"

static unsigned char buffer[512];

static void put16(size_t at, unsigned value) { memcpy(buffer + at, &(unsigned short){(unsigned short)value}, 2); }
static void put32(size_t at, unsigned value) { memcpy(buffer + at, &value, 4); }

/* A message header at `at`; its length as given. */
static void header(size_t at, unsigned length, unsigned type, unsigned sequence) {
  put32(at, length);
  put16(at + 4, type);
  put16(at + 6, NLM_F_REQUEST | NLM_F_ACK);
  put32(at + 8, sequence);
  put32(at + 12, 0);
}

static void attribute(size_t at, unsigned length, unsigned type) {
  put16(at, length);
  put16(at + 2, type);
}

/* An RTM_NEWADDR for v0 (index 2 or 3: the link given) with room for attributes. */
static size_t addressRequest(unsigned index, unsigned sequence) {
  memset(buffer, 0, sizeof buffer);
  header(0, 0, RTM_NEWADDR, sequence);
  struct ifaddrmsg a = {AF_INET, 24, 0, RT_SCOPE_UNIVERSE, index};
  memcpy(buffer + 16, &a, sizeof a);
  return 24;
}

static void answers(int fd, const char* row) {
  int count = 0;
  for (;;) {
    unsigned char reply[4096];
    ssize_t got = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (got < 0) {
      printf("%s: %d answers, then %s\n", row, count, strerror(errno));
      return;
    }
    int left = (int)got;
    for (struct nlmsghdr* h = (struct nlmsghdr*)reply; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      ++count;
      if (h->nlmsg_type == NLMSG_ERROR) {
        struct nlmsgerr* e = NLMSG_DATA(h);
        printf("%s: error %d seq %u\n", row, e->error, e->msg.nlmsg_seq);
      } else {
        printf("%s: type %u seq %u\n", row, h->nlmsg_type, h->nlmsg_seq);
      }
    }
  }
}

static void row(int fd, const char* name, size_t length) {
  printf("%s: send %ld\n", name, (long)send(fd, buffer, length, 0));
  answers(fd, name);
}

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  report("socket", fd >= 0 ? 0 : -1);
  unsigned v0 = 3;

  /* Message lengths: 0, 15, past the bytes sent, and 21 with a second message after it. */
  const unsigned lengths[] = {0, 15, 200};
  for (int i = 0; i < 3; ++i) {
    memset(buffer, 0, sizeof buffer);
    header(0, lengths[i], RTM_GETLINK, 10 + i);
    put32(20, 1);
    char name[32];
    snprintf(name, sizeof name, "message length %u", lengths[i]);
    row(fd, name, 32);
  }
  memset(buffer, 0, sizeof buffer);
  header(0, 21, RTM_GETLINK, 20);
  header(24, 32, RTM_GETLINK, 21);
  put32(24 + 20, 1);
  row(fd, "length 21 and a second message", 56);

  /* Attributes of length 0 and 3, one past its message, and an address of 20 bytes. */
  const unsigned attributeLengths[] = {0, 3, 64};
  for (int i = 0; i < 3; ++i) {
    size_t at = addressRequest(v0, 30 + i);
    attribute(at, 8, IFA_LOCAL);
    buffer[at + 4] = 10, buffer[at + 5] = 9, buffer[at + 6] = 4, buffer[at + 7] = 1;
    attribute(at + 8, attributeLengths[i], IFA_FLAGS);
    put32(at + 12, 0x80);
    put32(0, (unsigned)(at + 16));
    char name[32];
    snprintf(name, sizeof name, "attribute length %u", attributeLengths[i]);
    row(fd, name, at + 16);
  }
  addressRequest(v0, 40);
  put32(0, 20);
  row(fd, "address request of 20 bytes", 20);

  /* A link request whose nested attribute claims more than its parent, and nestings three
     deep whose innermost claims more than the buffer. */
  memset(buffer, 0, sizeof buffer);
  header(0, 0, RTM_GETLINK, 50);
  put32(16 + 4, 1);
  attribute(32, 16, IFLA_AF_SPEC);
  attribute(36, 40, AF_INET6);
  put32(0, 48);
  row(fd, "nested longer than its parent", 48);
  memset(buffer, 0, sizeof buffer);
  header(0, 0, RTM_GETLINK, 51);
  put32(16 + 4, 1);
  attribute(32, 20, IFLA_AF_SPEC);
  attribute(36, 16, AF_INET6);
  attribute(40, 12, IFLA_INET6_CONF);
  attribute(44, 4000, 1);
  put32(0, 52);
  row(fd, "three deep", 52);
  report("close", close(fd));
  return 0;
}
