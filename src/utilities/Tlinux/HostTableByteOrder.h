#pragma once

// The byte order in which the host's network tables print addresses. A kernel prints an
// IPv4 or IPv6 address in these tables as 32-bit words in its processor's order, so a
// PowerPC kernel prints them big-endian, the reverse of what an x86 kernel prints. What
// reaches the translator need not be the kernel's own text, though: the emulator that runs
// it on a development machine (qemu-ppc64 on an x86 kernel) passes some tables through in
// the x86 kernel's order and converts others into big-endian order, depending on the table
// and on how the file is opened. So the order is one fact per table, learnt by a probe
// that reads the table through the same road as the /proc rewriters
// (openHostFileByDirectory), never assumed.

enum HostAddressTable {
  HOST_TABLE_TCP,
  HOST_TABLE_UDP,
  HOST_TABLE_UDPLITE,
  HOST_TABLE_RAW,
  HOST_TABLE_TCP6,
  HOST_TABLE_UDP6,
  HOST_TABLE_UDPLITE6,
  HOST_TABLE_RAW6,
  HOST_TABLE_ROUTE,
  HOST_TABLE_IGMP,
  HOST_TABLE_COUNT
};

enum HostTableOrder : signed char {
  HOST_ORDER_UNKNOWN = 0,
  HOST_ORDER_BIG_ENDIAN,     // as a PowerPC kernel prints it: the rewriters reverse the words
  HOST_ORDER_LITTLE_ENDIAN,  // as an x86 kernel prints it: the words stay
};

// The facts learnt so far, by table; a probe that decides keeps its answer here. Tests set
// an entry to feed fixtures of either order.
extern HostTableOrder hostTableOrders[HOST_TABLE_COUNT];

// Whether the host's table prints its addresses big-endian. An unknown fact is probed:
// - a socket table: a socket of its own kind bound to the loopback address (a listener
//   for TCP), whose line (found by the socket's inode) shows 127.0.0.1 or ::1 in one
//   order or the other;
// - the routing table: a line whose mask is neither empty nor full, as only one order
//   shows it as a run of leading ones;
// - the IGMP table: the all-hosts group 224.0.0.1 that every interface with an IPv4
//   address joins.
// A socket table the probe cannot decide (no such socket may be made here, or the
// loopback address is missing) takes the TCP table's fact; any table still undecided
// takes the processor's own order, and is probed again at the next call.
bool hostTablePrintsBigEndian(HostAddressTable table);

// The probe of table alone, reading the table from path (the table's own /proc file where
// the translator asks): HOST_ORDER_UNKNOWN when it cannot decide. Nothing is kept.
HostTableOrder probeHostTableOrder(HostAddressTable table, const char* path);
