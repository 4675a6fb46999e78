/* An IPv6 multicast group joined and left on the loopback interface: a group the socket
   already holds is refused, one it does not hold cannot be dropped, a short request and a
   unicast address are refused. (The protocol-independent MCAST_ requests are left out:
   qemu-i386 does not serve them.) */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void show(const char* what, int result) {
  if (result == 0)
    printf("%s 0\n", what);
  else
    printf("%s -1 %s\n", what, strerror(errno));
}

int main(void) {
  /* The loopback interface is the first of a network namespace of its own. */
  const unsigned lo = 1;

  int s6 = socket(AF_INET6, SOCK_DGRAM, 0);
  printf("IPv6 socket %d\n", s6 >= 0);
  struct ipv6_mreq mreq;
  memset(&mreq, 0, sizeof mreq);
  inet_pton(AF_INET6, "ff02::1:3", &mreq.ipv6mr_multiaddr);
  mreq.ipv6mr_interface = lo;
  show("IPV6_ADD_MEMBERSHIP", setsockopt(s6, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &mreq, sizeof mreq));
  show("IPV6_ADD_MEMBERSHIP again", setsockopt(s6, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &mreq, sizeof mreq));
  show("IPV6_DROP_MEMBERSHIP", setsockopt(s6, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &mreq, sizeof mreq));
  show("IPV6_DROP_MEMBERSHIP again", setsockopt(s6, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &mreq, sizeof mreq));
  show("IPV6_ADD_MEMBERSHIP short", setsockopt(s6, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &mreq, sizeof mreq - 1));
  struct ipv6_mreq unicast = mreq;
  inet_pton(AF_INET6, "2001:db8::1", &unicast.ipv6mr_multiaddr);
  show("IPV6_ADD_MEMBERSHIP of a unicast address",
       setsockopt(s6, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &unicast, sizeof unicast));

  close(s6);
  return 0;
}
