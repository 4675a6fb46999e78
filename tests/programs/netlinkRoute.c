/* A program that learns its network through netlink route sockets: the C library's
   getifaddrs, if_nameindex and getaddrinfo with AI_ADDRCONFIG, its own dumps of links,
   addresses and IPv4 routes read field by field, two requests in one send, and an address
   added and removed with acknowledgements. It runs in a network namespace of its own holding
   lo and a veth pair (v0 10.9.0.1/24 and up, v1 down), so every line is the same in every
   run, and in a world whose /etc/hosts names localhost 127.0.0.1 and ::1. */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callReport.h"

static unsigned char reply[65536];
static unsigned int sequence = 1;
static int v0Index;

static void address(int family, const void* bytes, char* text, size_t room) {
  if (inet_ntop(family, bytes, text, room) == NULL) snprintf(text, room, "?");
}

static void libraryView(void) {
  struct ifaddrs* list;
  report("getifaddrs", getifaddrs(&list));
  for (struct ifaddrs* a = list; a != NULL; a = a->ifa_next) {
    char where[64] = "-", mask[64] = "-";
    int family = a->ifa_addr ? a->ifa_addr->sa_family : -1;
    if (family == AF_INET) {
      address(AF_INET, &((struct sockaddr_in*)a->ifa_addr)->sin_addr, where, sizeof where);
      address(AF_INET, &((struct sockaddr_in*)a->ifa_netmask)->sin_addr, mask, sizeof mask);
    } else if (family == AF_INET6) {
      address(AF_INET6, &((struct sockaddr_in6*)a->ifa_addr)->sin6_addr, where, sizeof where);
      address(AF_INET6, &((struct sockaddr_in6*)a->ifa_netmask)->sin6_addr, mask, sizeof mask);
    }
    printf("ifaddr %s family %d address %s netmask %s flags %#x\n", a->ifa_name, family, where, mask, a->ifa_flags);
  }
  freeifaddrs(list);
  struct if_nameindex* names = if_nameindex();
  for (struct if_nameindex* n = names; n != NULL && n->if_index != 0; ++n) printf("index %u %s\n", n->if_index, n->if_name);
  if_freenameindex(names);
}

static int byText(const void* a, const void* b) { return strcmp(a, b); }

/* localhost's addresses for the families the machine has addresses of, other than the
   loopback ones, as the C library learns them from an address dump: here IPv4 alone, so
   127.0.0.1 twice (an IPv4 lookup in the hosts file reads its ::1 line as 127.0.0.1). The
   answers are sorted, whatever order the C library gives them in. */
static void addressConfiguration(void) {
  struct addrinfo hints = {.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM, .ai_flags = AI_ADDRCONFIG};
  struct addrinfo* list;
  int status = getaddrinfo("localhost", NULL, &hints, &list);
  if (status != 0) {
    printf("getaddrinfo localhost AI_ADDRCONFIG: %s\n", gai_strerror(status));
    return;
  }
  char answers[16][80];
  int count = 0;
  for (struct addrinfo* entry = list; entry != NULL && count < 16; entry = entry->ai_next) {
    char text[64] = "?";
    if (entry->ai_family == AF_INET)
      address(AF_INET, &((struct sockaddr_in*)entry->ai_addr)->sin_addr, text, sizeof text);
    else if (entry->ai_family == AF_INET6)
      address(AF_INET6, &((struct sockaddr_in6*)entry->ai_addr)->sin6_addr, text, sizeof text);
    snprintf(answers[count++], sizeof answers[0], "family %d address %s", entry->ai_family, text);
  }
  freeaddrinfo(list);
  qsort(answers, count, sizeof answers[0], byText);
  for (int i = 0; i < count; ++i) printf("getaddrinfo localhost AI_ADDRCONFIG %s\n", answers[i]);
}

/* A request of one message: the header, then length bytes of payload. */
static void request(int fd, int type, int flags, const void* payload, size_t length) {
  unsigned char buffer[256];
  struct nlmsghdr* header = (struct nlmsghdr*)buffer;
  memset(buffer, 0, sizeof buffer);
  header->nlmsg_len = NLMSG_LENGTH(length);
  header->nlmsg_type = type;
  header->nlmsg_flags = NLM_F_REQUEST | flags;
  header->nlmsg_seq = sequence++;
  memcpy(NLMSG_DATA(header), payload, length);
  report("send", send(fd, buffer, header->nlmsg_len, 0));
}

static void showLink(struct nlmsghdr* h) {
  struct ifinfomsg* link = NLMSG_DATA(h);
  printf("link %d type %u flags %#x", link->ifi_index, link->ifi_type, link->ifi_flags);
  int left = IFLA_PAYLOAD(h);
  for (struct rtattr* a = IFLA_RTA(link); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == IFLA_IFNAME) {
      printf(" name %s", (char*)RTA_DATA(a));
      if (strcmp(RTA_DATA(a), "v0") == 0) v0Index = link->ifi_index;
    }
    if (a->rta_type == IFLA_MTU) printf(" mtu %u", *(unsigned*)RTA_DATA(a));
    if (a->rta_type == IFLA_GROUP) printf(" group %u", *(unsigned*)RTA_DATA(a));
    if (a->rta_type == IFLA_TXQLEN) printf(" txqlen %u", *(unsigned*)RTA_DATA(a));
    if (a->rta_type == IFLA_ADDRESS && RTA_PAYLOAD(a) == 6) {
      unsigned char* m = RTA_DATA(a);
      printf(" address %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
  }
  printf("\n");
}

static void showAddress(struct nlmsghdr* h) {
  struct ifaddrmsg* a = NLMSG_DATA(h);
  printf("addr %u family %u prefix %u scope %u", a->ifa_index, a->ifa_family, a->ifa_prefixlen, a->ifa_scope);
  int left = IFA_PAYLOAD(h);
  for (struct rtattr* r = IFA_RTA(a); RTA_OK(r, left); r = RTA_NEXT(r, left)) {
    char text[64];
    if (r->rta_type == IFA_ADDRESS || r->rta_type == IFA_LOCAL) {
      address(a->ifa_family, RTA_DATA(r), text, sizeof text);
      printf(" %s %s", r->rta_type == IFA_ADDRESS ? "address" : "local", text);
    }
    if (r->rta_type == IFA_LABEL) printf(" label %s", (char*)RTA_DATA(r));
    if (r->rta_type == IFA_FLAGS) printf(" flags %#x", *(unsigned*)RTA_DATA(r));
  }
  printf("\n");
}

static void showRoute(struct nlmsghdr* h) {
  struct rtmsg* r = NLMSG_DATA(h);
  printf("route table %u type %u scope %u dst/%u flags %#x", r->rtm_table, r->rtm_type, r->rtm_scope, r->rtm_dst_len,
         r->rtm_flags);
  int left = RTM_PAYLOAD(h);
  for (struct rtattr* a = RTM_RTA(r); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    char text[64];
    if (a->rta_type == RTA_DST) {
      address(AF_INET, RTA_DATA(a), text, sizeof text);
      printf(" dst %s", text);
    }
    if (a->rta_type == RTA_TABLE) printf(" table %u", *(unsigned*)RTA_DATA(a));
    if (a->rta_type == RTA_OIF) printf(" oif %u", *(unsigned*)RTA_DATA(a));
  }
  printf("\n");
}

/* Reads until the end of a dump (or, for other requests, count acknowledgements or
   answers), printing each message. */
static void answers(int fd, int count) {
  for (int done = 0; done < count;) {
    ssize_t got = recv(fd, reply, sizeof reply, 0);
    if (got <= 0) {
      report("recv", got);
      return;
    }
    int left = (int)got;
    for (struct nlmsghdr* h = (struct nlmsghdr*)reply; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        printf("done %d\n", *(int*)NLMSG_DATA(h));
        ++done;
      } else if (h->nlmsg_type == NLMSG_ERROR) {
        struct nlmsgerr* e = NLMSG_DATA(h);
        printf("error %d for type %u seq %u\n", e->error, e->msg.nlmsg_type, e->msg.nlmsg_seq);
        ++done;
      } else if (h->nlmsg_type == RTM_NEWLINK) {
        showLink(h);
        if (!(h->nlmsg_flags & NLM_F_MULTI)) ++done;
      } else if (h->nlmsg_type == RTM_NEWADDR) {
        showAddress(h);
      } else if (h->nlmsg_type == RTM_NEWROUTE) {
        showRoute(h);
      } else {
        printf("message type %u\n", h->nlmsg_type);
      }
    }
  }
}

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  libraryView();
  addressConfiguration();

  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  report("socket", fd >= 0 ? 0 : -1);
  struct sockaddr_nl local = {.nl_family = AF_NETLINK};
  report("bind", bind(fd, (struct sockaddr*)&local, sizeof local));

  struct rtgenmsg general = {.rtgen_family = AF_UNSPEC};
  request(fd, RTM_GETLINK, NLM_F_DUMP, &general, sizeof general);
  answers(fd, 1);
  struct ifaddrmsg everyAddress = {.ifa_family = AF_UNSPEC};
  request(fd, RTM_GETADDR, NLM_F_DUMP, &everyAddress, sizeof everyAddress);
  answers(fd, 1);
  struct rtmsg everyRoute = {.rtm_family = AF_INET};
  request(fd, RTM_GETROUTE, NLM_F_DUMP, &everyRoute, sizeof everyRoute);
  answers(fd, 1);

  /* Two requests for link 1 in one send: two answers. */
  unsigned char two[64];
  memset(two, 0, sizeof two);
  for (int i = 0; i < 2; ++i) {
    struct nlmsghdr* h = (struct nlmsghdr*)(two + 32 * i);
    h->nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
    h->nlmsg_type = RTM_GETLINK;
    h->nlmsg_flags = NLM_F_REQUEST;
    h->nlmsg_seq = sequence++;
    ((struct ifinfomsg*)NLMSG_DATA(h))->ifi_index = 1;
  }
  report("send two", send(fd, two, sizeof two, 0));
  answers(fd, 2);

  /* An address added to v0 and removed, each acknowledged. */
  struct {
    struct ifaddrmsg header;
    struct rtattr localHeader;
    unsigned char local[4];
  } added = {{AF_INET, 24, 0, RT_SCOPE_UNIVERSE, 0},
             {RTA_LENGTH(4), IFA_LOCAL},
             {10, 9, 3, 1}};
  added.header.ifa_index = (unsigned)v0Index;
  request(fd, RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, &added, sizeof added);
  answers(fd, 1);
  request(fd, RTM_DELADDR, NLM_F_ACK, &added, sizeof added);
  answers(fd, 1);
  report("close", close(fd));
  return 0;
}
