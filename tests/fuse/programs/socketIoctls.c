/* The interface and socket requests of ioctl in a network namespace of the run's own,
   with a veth pair (v0 up with 10.9.0.1/24 and address 02:00:00:00:00:01, v1 down): the
   C library's name and index look-ups, the interface list, each interface's flags, MTU,
   addresses, hardware address, metric and device map, an address set, a datagram's
   timestamp, a stream's unread bytes and mark, and the tunnel device. Only what the same
   namespace shows every run is printed. The queue length (SIOCGIFTXQLEN) is left out:
   qemu-ppc64 converts it as a 16-bit field for its big-endian guest. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

/* Hands the result back so that callers print what a call filled in only when it succeeded. */
static int report(const char* what, int result) {
  if (result < 0)
    printf("%s: -1 %s\n", what, strerror(errno));
  else
    printf("%s: %d\n", what, result);
  return result;
}

static const char* addressOf(const struct sockaddr* address) {
  /* One buffer serves all calls, so a result has to be printed before the next call overwrites it. */
  static char text[64];
  const struct sockaddr_in* inet = (const struct sockaddr_in*)address;
  snprintf(text, sizeof text, "family %d port %d %s", address->sa_family, ntohs(inet->sin_port),
           inet_ntoa(inet->sin_addr));
  return text;
}

static void request(int s, const char* name, unsigned long number, const char* what) {
  struct ifreq ifr;
  /* Bytes the kernel leaves alone keep the value 0xAB and show in the output, where zeros would
     pass for an answer. */
  memset(&ifr, 0xAB, sizeof ifr);
  strcpy(ifr.ifr_name, name);
  /* The address shares a union with the flags, MTU, map and the other answers, so this sets the
     first two bytes of whichever member the request fills. */
  ifr.ifr_addr.sa_family = AF_INET;
  char label[64];
  snprintf(label, sizeof label, "%s %s", name, what);
  if (report(label, ioctl(s, number, &ifr)) < 0) return;
  switch (number) {
    case SIOCGIFFLAGS:
      /* ifr_flags is a signed short: without the cast, flags with the top bit set, such as 0x9043,
         would print as 0xffff9043. */
      printf("  flags 0x%x, name %s\n", (unsigned short)ifr.ifr_flags, ifr.ifr_name);
      break;
    case SIOCGIFMTU:
    case SIOCGIFMETRIC:
      /* The metric is an int at the same place in the union, so ifr_mtu reads either answer. */
      printf("  value %d\n", ifr.ifr_mtu);
      break;
    case SIOCGIFHWADDR: {
      const unsigned char* mac = (const unsigned char*)ifr.ifr_hwaddr.sa_data;
      printf("  family %d %02x:%02x:%02x:%02x:%02x:%02x\n", ifr.ifr_hwaddr.sa_family, mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
      break;
    }
    case SIOCGIFMAP:
      printf("  map %lx %lx %x %d %d %d\n", ifr.ifr_map.mem_start, ifr.ifr_map.mem_end, ifr.ifr_map.base_addr,
             ifr.ifr_map.irq, ifr.ifr_map.dma, ifr.ifr_map.port);
      break;
    /* The address, netmask, broadcast and destination requests all answer with a socket address in
       the same place. */
    default:
      printf("  %s\n", addressOf(&ifr.ifr_addr));
      break;
  }
}

static void interfaceList(int s) {
  struct ifconf list;
  list.ifc_len = 0;
  /* With a null buffer the kernel writes no records and only puts the length they would need into
     ifc_len. */
  list.ifc_buf = NULL;
  if (report("SIOCGIFCONF, no buffer", ioctl(s, SIOCGIFCONF, &list)) == 0) printf("  length %d\n", list.ifc_len);
  char buffer[64];
  memset(buffer, 0xAB, sizeof buffer);
  list.ifc_len = sizeof buffer;
  list.ifc_buf = buffer;
  if (report("SIOCGIFCONF, 64 bytes", ioctl(s, SIOCGIFCONF, &list)) < 0) return;
  printf("  length %d\n", list.ifc_len);
  /* Steps over whole records only. With a 40-byte ifreq the 64 bytes hold one record: at 0 the end
     is 40, at 40 it would be 80. With a 32-byte ifreq two records fit. */
  for (int at = 0; at + (int)sizeof(struct ifreq) <= list.ifc_len; at += sizeof(struct ifreq)) {
    struct ifreq* entry = (struct ifreq*)(buffer + at);
    printf("  %s %s\n", entry->ifr_name, addressOf(&entry->ifr_addr));
  }
}

/* A socket of type bound to an ephemeral port of the loopback address, which *here names. */
static int onLoopback(int type, struct sockaddr_in* here) {
  int s = socket(AF_INET, type, 0);
  /* Port 0 from the memset lets bind choose a free port; getsockname then writes the chosen one
     into *here for the peer to use. The caller closes the socket. */
  memset(here, 0, sizeof *here);
  here->sin_family = AF_INET;
  here->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof *here;
  bind(s, (struct sockaddr*)here, sizeof *here);
  getsockname(s, (struct sockaddr*)here, &length);
  return s;
}

static void timestamp(void) {
  struct sockaddr_in here;
  int s = onLoopback(SOCK_DGRAM, &here);
  /* The socket sends to its own address, so the recv below gets this datagram without a second
     socket. */
  sendto(s, "stamp", 5, 0, (struct sockaddr*)&here, sizeof here);
  char received[8];
  /* SIOCGSTAMP tells the time of the last packet handed to the program, so the datagram has to be
     received first. */
  report("datagram received", (int)recv(s, received, sizeof received, 0));
  struct timeval when;
  memset(&when, 0, sizeof when);
  if (report("SIOCGSTAMP", ioctl(s, SIOCGSTAMP, &when)) == 0)
    printf("  seconds given %d, microseconds below a million %d\n", when.tv_sec > 0, when.tv_usec < 1000000);
  close(s);
}

static void stream(void) {
  struct sockaddr_in here;
  int listener = onLoopback(SOCK_STREAM, &here);
  /* The kernel completes the connection into the listener's queue, so connect returns before
     accept is called and one thread can play both sides. */
  listen(listener, 1);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, (struct sockaddr*)&here, sizeof here);
  int server = accept(listener, NULL, NULL);
  /* Seven bytes are sent and one is read, which leaves 6 for FIONREAD to count. */
  send(client, "seven b", 7, 0);
  char one;
  report("first byte read", (int)recv(server, &one, 1, 0));
  /* The rest has arrived once the first byte has: both were sent in one segment. */
  int count = -1;
  if (report("FIONREAD", ioctl(server, FIONREAD, &count)) == 0) printf("  unread %d\n", count);
  /* The -1 would stay visible if the call succeeded without storing an answer. No urgent data is
     sent, so the stream is not at a mark. */
  int mark = -1;
  if (report("SIOCATMARK", ioctl(server, SIOCATMARK, &mark)) == 0) printf("  at mark %d\n", mark);
  close(client);
  close(server);
  close(listener);
}

static void tunnel(void) {
  int fd = open("/dev/net/tun", O_RDWR);
  if (fd < 0) {
    printf("tun: does not open here\n");
    return;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  /* The %d goes to the kernel as it stands: TUNSETIFF puts the first free number there and writes
     the finished name back into ifr. */
  strcpy(ifr.ifr_name, "tun%d");
  /* IFF_NO_PI leaves out the information header that would otherwise precede each packet. */
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (report("TUNSETIFF", ioctl(fd, TUNSETIFF, &ifr)) == 0) printf("  name %s\n", ifr.ifr_name);
  unsigned int features = 0;
  if (report("TUNGETFEATURES", ioctl(fd, TUNGETFEATURES, &features)) == 0) printf("  features 0x%x\n", features);
  /* The interface was not made persistent, so it goes away with its descriptor. */
  close(fd);
}

int main(void) {
  unsigned index = if_nametoindex("v0");
  printf("if_nametoindex(v0) gives an index: %d\n", index > 0);
  char name[IF_NAMESIZE];
  printf("if_indextoname: %s\n", if_indextoname(index, name) ? name : strerror(errno));
  /* Cleared so that the error printed below comes from the failed look-up and not from an earlier
     call. */
  errno = 0;
  unsigned none = if_nametoindex("none");
  printf("if_nametoindex(none): %u %s\n", none, strerror(errno));

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq byIndex;
  memset(&byIndex, 0, sizeof byIndex);
  /* Index 1 is the loopback interface in a Linux network namespace. */
  byIndex.ifr_ifindex = 1;
  if (report("SIOCGIFNAME 1", ioctl(s, SIOCGIFNAME, &byIndex)) == 0) printf("  %s\n", byIndex.ifr_name);
  interfaceList(s);

  const char* interfaces[] = {"lo", "v0", "v1"};
  /* All reads come before the address change below, so v0 still shows the address it was set up
     with. */
  for (int i = 0; i < 3; ++i) {
    request(s, interfaces[i], SIOCGIFFLAGS, "SIOCGIFFLAGS");
    request(s, interfaces[i], SIOCGIFMTU, "SIOCGIFMTU");
    request(s, interfaces[i], SIOCGIFADDR, "SIOCGIFADDR");
    request(s, interfaces[i], SIOCGIFNETMASK, "SIOCGIFNETMASK");
    request(s, interfaces[i], SIOCGIFBRDADDR, "SIOCGIFBRDADDR");
    request(s, interfaces[i], SIOCGIFDSTADDR, "SIOCGIFDSTADDR");
    request(s, interfaces[i], SIOCGIFHWADDR, "SIOCGIFHWADDR");
    request(s, interfaces[i], SIOCGIFMETRIC, "SIOCGIFMETRIC");
    request(s, interfaces[i], SIOCGIFMAP, "SIOCGIFMAP");
  }

  struct ifreq set;
  memset(&set, 0, sizeof set);
  strcpy(set.ifr_name, "v0");
  /* The request takes its new address from the same union the answers use, seen here as an IPv4
     socket address. */
  struct sockaddr_in* address = (struct sockaddr_in*)&set.ifr_addr;
  address->sin_family = AF_INET;
  inet_aton("10.9.3.1", &address->sin_addr);
  report("SIOCSIFADDR v0 10.9.3.1", ioctl(s, SIOCSIFADDR, &set));
  /* Reads the address back to show that the change took effect; the unknown name after it shows
     the error of a missing interface. */
  request(s, "v0", SIOCGIFADDR, "SIOCGIFADDR");
  request(s, "none", SIOCGIFADDR, "SIOCGIFADDR");
  close(s);

  timestamp();
  stream();
  tunnel();
  return 0;
}
