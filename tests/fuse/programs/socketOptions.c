/* Socket options that carry requests rather than numbers, in a network of its own
   (socketOptionsNamespace.sh: v0 has index 7 and fd00::1, lo carries 239.0.0.0/8).
   First an IPv6 group joined on v0 and an IPv4 group on lo, a datagram sent to each and
   received; then a packet socket's membership, ring and statistics options, and a route
   netlink socket that joins the IPv4 address group and hears of an address added to v0.
   With the argument "stamp", the IPv4 datagram's arrival time is asked too (SIOCGSTAMP). */
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

/* Prints one line per socket call, its label followed by the result or the error text, and carries
   on after a failure, so main returns 0 whatever the calls gave. The four stages run in a fixed
   order and share no state beyond the port and interface index, since each opens and closes its
   own sockets. Stages that wait for data set a receive timeout first. In the netlink stage the
   listener must have joined its group before the address is added, or the notification would pass
   it by. */
#define V0 7
#define PORT 5555

/* The call under test is evaluated as the argument, so errno still belongs to it when the failure
   branch reads it. Nothing else may run between the two. */
static void show(const char* what, int result) {
  if (result >= 0)
    printf("%s %d\n", what, result);
  else
    printf("%s -1 %s\n", what, strerror(errno));
}

/* A receive bound far beyond any delivery here: a lost datagram ends the wait. */
static void bound(int s) {
  /* Ten seconds and no microseconds. When they run out, recv returns -1 with EAGAIN. */
  struct timeval timeout = {10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

static void receive(const char* what, int s) {
  char buffer[64];
  memset(buffer, 0, sizeof buffer);
  /* One byte is held back, so the zeroed buffer always ends the text: "six" gives 3 and a
     terminated string, and a datagram over 63 bytes is cut. */
  const ssize_t got = recv(s, buffer, sizeof buffer - 1, 0);
  if (got < 0)
    printf("%s -1 %s\n", what, strerror(errno));
  else
    printf("%s %zd \"%s\"\n", what, got, buffer);
}

static void ipv6Group(void) {
  const int s = socket(AF_INET6, SOCK_DGRAM, 0);
  struct sockaddr_in6 local;
  memset(&local, 0, sizeof local);
  local.sin6_family = AF_INET6;
  /* The address itself stays all zero, the wildcard, so datagrams sent to the group address reach
     this socket too. */
  local.sin6_port = htons(PORT);
  show("bind IPv6", bind(s, (struct sockaddr*)&local, sizeof local));
  struct ipv6_mreq request;
  memset(&request, 0, sizeof request);
  inet_pton(AF_INET6, "ff02::1:3", &request.ipv6mr_multiaddr);
  request.ipv6mr_interface = V0;
  show("IPV6_ADD_MEMBERSHIP", setsockopt(s, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request));
  bound(s);
  struct sockaddr_in6 group = local;
  /* The copy keeps family and port, so the datagram goes to the group on this socket's own port.
     Multicast loopback, on by default, brings it back here. */
  group.sin6_addr = request.ipv6mr_multiaddr;
  /* An ff02 address is link-local and names no link by itself; the scope id selects v0 for
     sending. */
  group.sin6_scope_id = V0;
  show("sendto ff02::1:3", (int)sendto(s, "six", 3, 0, (struct sockaddr*)&group, sizeof group));
  receive("received", s);
  /* Leaving takes the same group and interface as joining, hence the unchanged request. */
  show("IPV6_DROP_MEMBERSHIP", setsockopt(s, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &request, sizeof request));
  close(s);
}

static void ipv4Group(int stamp) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(PORT);
  show("bind IPv4", bind(s, (struct sockaddr*)&local, sizeof local));
  /* The 8-byte request: group and interface address. */
  struct ip_mreq request;
  inet_pton(AF_INET, "239.1.2.3", &request.imr_multiaddr);
  /* This form of the request has no interface index; the interface is picked by its address, here
     the loopback one. */
  inet_pton(AF_INET, "127.0.0.1", &request.imr_interface);
  show("IP_ADD_MEMBERSHIP", setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request));
  int ttl = 0;
  /* The length goes in as the room available, 4 bytes, and comes back as the bytes written, which
     is why it is printed beside the value. */
  socklen_t length = sizeof ttl;
  show("IP_MULTICAST_TTL", getsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length));
  printf("ttl %d length %u\n", ttl, (unsigned)length);
  bound(s);
  struct sockaddr_in group = local;
  group.sin_addr = request.imr_multiaddr;
  show("sendto 239.1.2.3", (int)sendto(s, "four", 4, 0, (struct sockaddr*)&group, sizeof group));
  receive("received", s);
  if (stamp) {
    /* The ioctl reports the last datagram handed to the program, so it must follow the receive.
       Starting from zero, a failed call prints "arrival set 0". */
    struct timeval arrival = {0, 0};
    show("SIOCGSTAMP", ioctl(s, SIOCGSTAMP, &arrival));
    printf("arrival set %d\n", arrival.tv_sec > 0);
  }
  show("IP_DROP_MEMBERSHIP", setsockopt(s, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request));
  close(s);
}

static void packetOptions(void) {
  const int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  /* Prints 1 or 0 rather than the descriptor's number. Without the right to open packet sockets s
     is -1 and the options below report failures too. */
  printf("packet socket %d\n", s >= 0);
  struct packet_mreq membership;
  memset(&membership, 0, sizeof membership);
  membership.mr_ifindex = V0;
  membership.mr_type = PACKET_MR_PROMISC;
  show("PACKET_ADD_MEMBERSHIP", setsockopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership));
  /* Block size, block count, frame size and frame count must agree: 4096 / 2048 gives 2 frames a
     block, and 4 blocks hold the 8 frames. */
  struct tpacket_req ring = {4096, 4, 2048, 8};
  show("PACKET_RX_RING", setsockopt(s, SOL_PACKET, PACKET_RX_RING, &ring, sizeof ring));
  struct tpacket_stats statistics;
  socklen_t length = sizeof statistics;
  show("PACKET_STATISTICS", getsockopt(s, SOL_PACKET, PACKET_STATISTICS, &statistics, &length));
  close(s);
}

/* An RTM_NEWADDR request for 10.9.5.1/24 on v0. */
static void addAddress(int s) {
  /* Every member's size is a multiple of 4, so the attributes fall on netlink's alignment without
     padding: 16 + 8 + (4 + 4) + (4 + 4) = 40 bytes, the length put in the header. */
  struct {
    struct nlmsghdr header;
    struct ifaddrmsg message;
    struct rtattr localHeader;
    unsigned char local[4];
    struct rtattr addressHeader;
    unsigned char address[4];
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_NEWADDR;
  /* NLM_F_ACK asks for an answer even on success, and without it the recv below would wait for the
     timeout. NLM_F_EXCL makes an address that already exists an error. */
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = AF_INET;
  request.message.ifa_prefixlen = 24;
  request.message.ifa_index = V0;
  /* The length covers the attribute's own header: 4 + 4 = 8. */
  request.localHeader.rta_len = RTA_LENGTH(4);
  request.localHeader.rta_type = IFA_LOCAL;
  inet_pton(AF_INET, "10.9.5.1", request.local);
  request.addressHeader.rta_len = RTA_LENGTH(4);
  request.addressHeader.rta_type = IFA_ADDRESS;
  inet_pton(AF_INET, "10.9.5.1", request.address);
  show("send RTM_NEWADDR", (int)send(s, &request, sizeof request, 0));
  char answer[256];
  const ssize_t got = recv(s, answer, sizeof answer, 0);
  if (got < 0) {
    printf("acknowledgement -1 %s\n", strerror(errno));
    return;
  }
  const struct nlmsghdr* header = (const struct nlmsghdr*)answer;
  /* An acknowledgement has the form of an error message: error 0 means success, a negative errno
     means refusal. */
  const struct nlmsgerr* error = NLMSG_DATA(header);
  printf("acknowledgement type %u error %d\n", header->nlmsg_type, error->error);
}

static void printNotification(const char* buffer, ssize_t got) {
  const struct nlmsghdr* header = (const struct nlmsghdr*)buffer;
  /* Checks that the received bytes hold a whole header and the length it claims, before anything
     behind it is read. */
  if (!NLMSG_OK(header, (unsigned)got)) {
    printf("notification malformed\n");
    return;
  }
  const struct ifaddrmsg* message = NLMSG_DATA(header);
  printf("notification type %u family %u prefixlen %u scope %u index %u\n", header->nlmsg_type, message->ifa_family,
         message->ifa_prefixlen, message->ifa_scope, message->ifa_index);
  /* Bytes of attributes behind the address message. RTA_NEXT subtracts each attribute from this
     variable, and RTA_OK ends the loop when no whole one remains. */
  int left = (int)IFA_PAYLOAD(header);
  for (const struct rtattr* attribute = IFA_RTA(message); RTA_OK(attribute, left);
       attribute = RTA_NEXT(attribute, left)) {
    char text[INET_ADDRSTRLEN] = "";
    switch (attribute->rta_type) {
      case IFA_ADDRESS:
      case IFA_LOCAL:
      case IFA_BROADCAST:
        inet_ntop(AF_INET, RTA_DATA(attribute), text, sizeof text);
        printf("  attribute %u %s\n", attribute->rta_type, text);
        break;
      case IFA_LABEL:
        printf("  label %s\n", (const char*)RTA_DATA(attribute));
        break;
      default:
        break;
    }
  }
}

static void netlinkOptions(void) {
  const int listener = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  struct sockaddr_nl local;
  memset(&local, 0, sizeof local);
  local.nl_family = AF_NETLINK;
  show("bind netlink", bind(listener, (struct sockaddr*)&local, sizeof local));
  const int group = RTNLGRP_IPV4_IFADDR;
  /* The option takes the group's number, not a bit mask like the one in the bind address, which
     was left zero. */
  show("NETLINK_ADD_MEMBERSHIP", setsockopt(listener, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group));
  const int on = 1;
  show("NETLINK_PKTINFO", setsockopt(listener, SOL_NETLINK, NETLINK_PKTINFO, &on, sizeof on));
  bound(listener);
  /* A second socket keeps the acknowledgement and the notification in separate queues, so each
     recv meets only its own kind. */
  const int requester = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  bound(requester);
  addAddress(requester);
  char buffer[1024];
  const ssize_t got = recv(listener, buffer, sizeof buffer, 0);
  if (got < 0)
    printf("notification -1 %s\n", strerror(errno));
  else
    printNotification(buffer, got);
  close(requester);
  close(listener);
}

int main(int argc, char** argv) {
  ipv6Group();
  ipv4Group(argc > 1 && strcmp(argv[1], "stamp") == 0);
  packetOptions();
  netlinkOptions();
  return 0;
}
