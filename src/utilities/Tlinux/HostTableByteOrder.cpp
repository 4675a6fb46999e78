/*
 * Learns in which byte order each network table prints its addresses by finding an address or mask
 * whose right reading is known and checking which way round the text has it.
 * hostTablePrintsBigEndian goes through knownOrProbed, which returns the fact kept in
 * hostTableOrders or else runs the probe for that table. A probe reads the table whole, and
 * eachLine feeds it the lines until one decides. Fallback answers are returned without being
 * stored, so they do not settle the table.
 */
#include "utilities/Tlinux/HostTableByteOrder.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utilities/Tlinux/HostFileByDirectory.h"

// Static storage starts at zero, which is HOST_ORDER_UNKNOWN, so every table begins unprobed.
HostTableOrder hostTableOrders[HOST_TABLE_COUNT];

namespace {

// Indexed by HostAddressTable, so the paths must keep the order of its enumerators.
const char* const tablePaths[HOST_TABLE_COUNT] = {
    "/proc/net/tcp",  "/proc/net/udp",      "/proc/net/udplite", "/proc/net/raw",   "/proc/net/tcp6",
    "/proc/net/udp6", "/proc/net/udplite6", "/proc/net/raw6",    "/proc/net/route", "/proc/net/igmp"};

struct SocketProbe {
  int family;
  int type;
  int protocol;
};

// Indexed by HostAddressTable up to the routing table.
const SocketProbe socketProbes[] = {
    {AF_INET, SOCK_STREAM, 0},  {AF_INET, SOCK_DGRAM, 0},  {AF_INET, SOCK_DGRAM, IPPROTO_UDPLITE},
    {AF_INET, SOCK_RAW, IPPROTO_RAW},  {AF_INET6, SOCK_STREAM, 0}, {AF_INET6, SOCK_DGRAM, 0},
    {AF_INET6, SOCK_DGRAM, IPPROTO_UDPLITE}, {AF_INET6, SOCK_RAW, IPPROTO_RAW},
};

// The loopback address as each order prints it.
constexpr char LOOPBACK_BIG[] = "7F000001";
constexpr char LOOPBACK_LITTLE[] = "0100007F";
// An IPv6 address is printed as four words, each reversed by itself: only the last word of ::1
// differs, 00000001 against 01000000.
constexpr char LOOPBACK6_BIG[] = "00000000000000000000000000000001";
constexpr char LOOPBACK6_LITTLE[] = "00000000000000000000000001000000";
// The all-hosts group.
constexpr char ALL_HOSTS_BIG[] = "E0000001";
constexpr char ALL_HOSTS_LITTLE[] = "010000E0";

HostTableOrder processorOrder() {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return HOST_ORDER_BIG_ENDIAN;
#else
  return HOST_ORDER_LITTLE_ENDIAN;
#endif
}

// The table at path whole, read as the rewriters read it; empty when it cannot be read.
std::string readTable(const char* path) {
  std::string text;
  const int fd = openHostFileByDirectory(path, O_RDONLY);
  if (fd < 0) return text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    // A read error ends the loop just as the end of the table does, and the text gathered so far
    // is returned.
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The fields of one line, split at blanks and tabs.
struct Fields {
  // Further fields are dropped; the probes look no further than field 9, the inode.
  static constexpr int MOST = 12;
  std::string field[MOST];
  int count = 0;
  explicit Fields(const std::string& line) {
    std::size_t at = 0;
    while (count < MOST) {
      while (at < line.size() && isBlank(line[at])) ++at;
      if (at >= line.size()) break;
      const std::size_t start = at;
      while (at < line.size() && !isBlank(line[at])) ++at;
      field[count++] = line.substr(start, at - start);
    }
  }
};

// Calls visit with every line of text behind the first; stops when visit decides.
template <typename Visit>
HostTableOrder eachLine(const std::string& text, Visit visit) {
  std::size_t at = text.find('\n');
  // The search starts at the first newline, which skips the heading; the size test keeps a final
  // newline from yielding an empty last line.
  while (at != std::string::npos && at + 1 < text.size()) {
    const std::size_t start = at + 1;
    at = text.find('\n', start);
    const HostTableOrder order =
        visit(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (order != HOST_ORDER_UNKNOWN) return order;
  }
  return HOST_ORDER_UNKNOWN;
}

HostTableOrder probeSocketTable(HostAddressTable table, const char* path) {
  const SocketProbe& probe = socketProbes[table];
  const int fd = socket(probe.family, probe.type | SOCK_CLOEXEC, probe.protocol);
  if (fd < 0) return HOST_ORDER_UNKNOWN;
  // In both branches the port stays 0, so the kernel picks a free one and the bind cannot collide
  // with a port in use.
  bool bound;
  if (probe.family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  struct stat status;
  // A TCP socket that is merely bound has no line in the table, so it must listen; the other kinds
  // need only the bind.
  if (!bound || (probe.type == SOCK_STREAM && listen(fd, 1) != 0) || fstat(fd, &status) != 0) {
    close(fd);
    return HOST_ORDER_UNKNOWN;
  }
  const std::string inode = std::to_string(status.st_ino);
  // Read before the close, as the socket's line goes away with the socket.
  const std::string text = readTable(path);
  close(fd);
  const bool ipv6 = probe.family == AF_INET6;
  return eachLine(text, [&](const std::string& line) {
    const Fields fields(line);
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode"
    if (fields.count < 10 || fields.field[9] != inode) return HOST_ORDER_UNKNOWN;
    const std::string address = fields.field[1].substr(0, fields.field[1].find(':'));
    if (address == (ipv6 ? LOOPBACK6_BIG : LOOPBACK_BIG)) return HOST_ORDER_BIG_ENDIAN;
    if (address == (ipv6 ? LOOPBACK6_LITTLE : LOOPBACK_LITTLE)) return HOST_ORDER_LITTLE_ENDIAN;
    return HOST_ORDER_UNKNOWN;
  });
}

// A contiguous mask read as a big-endian word is a run of leading ones; a mask neither
// empty nor full never is in the other order.
HostTableOrder probeRouteTable(const char* path) {
  return eachLine(readTable(path), [](const std::string& line) {
    // "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT"
    const Fields fields(line);
    if (fields.count < 8 || fields.field[7].size() != 8) return HOST_ORDER_UNKNOWN;
    char* end = nullptr;
    const std::uint32_t mask = static_cast<std::uint32_t>(std::strtoul(fields.field[7].c_str(), &end, 16));
    // 0 and ffffffff look the same in both orders and so decide nothing.
    if (*end != '\0' || mask == 0 || mask == 0xffffffffu) return HOST_ORDER_UNKNOWN;
    const std::uint32_t inverse = ~mask;
    return (inverse & (inverse + 1)) == 0 ? HOST_ORDER_BIG_ENDIAN : HOST_ORDER_LITTLE_ENDIAN;
  });
}

HostTableOrder probeIgmpTable(const char* path) {
  return eachLine(readTable(path), [](const std::string& line) {
    // A group line: four tabs and the group.
    if (line.compare(0, 4, "\t\t\t\t") != 0) return HOST_ORDER_UNKNOWN;
    const std::string group = line.substr(4, 8);
    if (strcasecmp(group.c_str(), ALL_HOSTS_BIG) == 0) return HOST_ORDER_BIG_ENDIAN;
    if (strcasecmp(group.c_str(), ALL_HOSTS_LITTLE) == 0) return HOST_ORDER_LITTLE_ENDIAN;
    return HOST_ORDER_UNKNOWN;
  });
}

HostTableOrder knownOrProbed(HostAddressTable table) {
  // Relaxed order is enough: the one-byte entry stands alone, and threads that probe at the same
  // time each store what they themselves observed.
  HostTableOrder order = __atomic_load_n(&hostTableOrders[table], __ATOMIC_RELAXED);
  if (order != HOST_ORDER_UNKNOWN) return order;
  order = probeHostTableOrder(table, tablePaths[table]);
  if (order != HOST_ORDER_UNKNOWN) __atomic_store_n(&hostTableOrders[table], order, __ATOMIC_RELAXED);
  return order;
}

}  // namespace

// Every table but these two is used as an index into socketProbes, so HOST_TABLE_COUNT must not be
// passed.
HostTableOrder probeHostTableOrder(HostAddressTable table, const char* path) {
  if (table == HOST_TABLE_ROUTE) return probeRouteTable(path);
  if (table == HOST_TABLE_IGMP) return probeIgmpTable(path);
  return probeSocketTable(table, path);
}

bool hostTablePrintsBigEndian(HostAddressTable table) {
  HostTableOrder order = knownOrProbed(table);
  // The enumerators below HOST_TABLE_ROUTE are the socket tables; TCP is left out because its own
  // probe has just failed to decide.
  if (order == HOST_ORDER_UNKNOWN && table != HOST_TABLE_TCP && table < HOST_TABLE_ROUTE)
    order = knownOrProbed(HOST_TABLE_TCP);
  if (order == HOST_ORDER_UNKNOWN) order = processorOrder();
  return order == HOST_ORDER_BIG_ENDIAN;
}
