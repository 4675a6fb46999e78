/*
 * Builds the fixed listings of the emulated /proc directories and answers name lookups in them.
 * Each compact description holds the row names, a starting inode and the names that are
 * directories or links; build expands it into an array of entries with the dots in front and a
 * null name at the end. The static Tables object owns the arrays and nothing changes them after
 * construction, so readers need no lock.
 */
#include "fuse/Slinux/ProcDirectoryTables.h"

#include <dirent.h>

#include <cstring>
#include <vector>

namespace {

// One table as written: its rows after "." and "..", the inode of the first row, the
// inode left out (0 for none), and its directories and links (every other row is a
// regular file).
struct TableDescription {
  std::vector<const char*> rows;
  std::uint64_t firstInode;
  std::uint64_t skippedInode;
  std::vector<const char*> directories;
  std::vector<const char*> links;
};

// The order must follow FakeDirectoryTable, whose values index this array. Inodes follow from the
// row's place, so a row put in the middle moves the inodes of those behind it. A name in
// directories or links has an effect only if it is spelled as in rows.
const TableDescription descriptions[FAKE_TABLE_COUNT] = {
    {{"attr",      "auxv",     "cgroup",    "clear_refs", "cmdline",   "comm",      "cpuset",     "cwd",
      "environ",   "exe",       "fd",       "fdinfo",    "io",         "latency",   "loginuid",  "maps",       "mem",
      "mountinfo", "mountstats", "mounts",  "net",        "oom_adj",   "oom_score", "root",       "sched",
      "schedstat", "sessionid", "smaps",    "stat",       "statm",     "status",    "syscall",    "task",
      "wchan"},
     0xbeebed01, 0xbeebed0f, {"attr", "fd", "fdinfo", "net", "task"}, {"cwd", "exe", "root"}},
    {{"buddyinfo",   "bus",        "cgroups",   "cmdline",      "cpuinfo",     "crypto",     "devices",
      "diskstats",   "dma",        "execdomains", "fb",         "filesystems", "fs",         "ide",
      "interrupts",  "keys",       "key-users", "kmsg",         "latency_stats", "loadavg",  "locks",
      "mdstat",      "meminfo",    "misc",      "modules",      "mounts",      "net",        "partitions",
      "reserve_info", "sched_debug", "schedstat", "self",       "scsi",        "slabinfo",   "stat",
      "swaps",       "sys",        "sysvipc",   "timer_list",   "timer_stats", "tty",        "uptime",
      "version",     "vmstat",     "zoneinfo"},
     0xbeebee00, 0, {"bus", "fs", "ide", "scsi", "sys", "sysvipc", "tty"}, {"mounts", "net", "self"}},
    {{"anycast6",    "arp",      "connector", "dev_snmp6", "dev_mcast", "dev",      "if_inet6",  "igmp6",
      "igmp",        "ip6_flowlabel", "ip_mr_cache", "ip_mr_vif", "ipv6_route", "mcfilter6", "mcfilter",
      "netfilter",   "netlink",  "netstat",   "packet",    "psched",    "ptype",    "raw6",      "raw",
      "rpc",         "route",    "rt6_stats", "rt_acct",   "rt_cache",  "snmp6",    "snmp",      "sockstat6",
      "sockstat",    "softnet_stat", "stat",  "tcp6",      "tcp",       "tr_rif",   "udp6",      "udplite6",
      "udplite",     "udp",      "unix",      "wireless"},
     0xbeebef01, 0xbeebef1d, {"dev_snmp6", "netfilter", "rpc", "stat"}, {}},
    {{"current", "exec", "fscreate", "keycreate", "prev", "sockcreate"}, 0xbeeb0b01, 0, {}, {}},
    {{"attr",    "auxv",      "cgroup",    "clear_refs", "cmdline", "comm",   "cpuset", "cwd",     "environ",
      "exe",     "fd",        "fdinfo",    "io",         "latency", "loginuid", "maps",  "mem",
      "mountinfo", "mounts",  "oom_adj",   "oom_score",  "root",    "sched",  "schedstat", "sessionid",
      "smaps",   "stat",      "statm",     "status",     "syscall", "wchan"},
     0xbabb0d01, 0, {"attr", "fd", "fdinfo"}, {"cwd", "exe", "root"}},
    {{}, 0, 0, {}, {}},
};

bool listed(const std::vector<const char*>& names, const char* name) {
  for (const char* candidate : names) {
    if (std::strcmp(candidate, name) == 0) return true;
  }
  return false;
}

// Rows are numbered upwards from firstInode with skippedInode passed over. In the first table
// latency, the fourteenth row, gets 0xbeebed0e, and loginuid after it gets 0xbeebed10, because
// 0xbeebed0f is left out.
std::vector<FakeDirectoryEntry> build(const TableDescription& description) {
  std::vector<FakeDirectoryEntry> entries = {{".", 1, DT_DIR}, {"..", 2, DT_DIR}};
  std::uint64_t inode = description.firstInode;
  for (const char* row : description.rows) {
    if (inode == description.skippedInode && inode != 0) ++inode;
    std::uint8_t type = DT_REG;
    if (listed(description.directories, row)) type = DT_DIR;
    // Tested after directories, so a name in both lists would become a link.
    if (listed(description.links, row)) type = DT_LNK;
    entries.push_back({row, inode++, type});
  }
  // Readers get a bare pointer without a length, so this null name is what stops their loops.
  entries.push_back({nullptr, 0, 0});
  return entries;
}

// The tables, built during static initialisation.
struct Tables {
  Tables() {
    for (int table = 0; table < FAKE_TABLE_COUNT; ++table) entries[table] = build(descriptions[table]);
  }
  std::vector<FakeDirectoryEntry> entries[FAKE_TABLE_COUNT];
};

const Tables& tables() {
  static const Tables built;
  return built;
}
// Forces the build during static initialisation instead of at the first call. It must stay below
// descriptions, because objects in one file are initialised in the order they are defined and
// build reads that array.
[[maybe_unused]] const Tables& builtBeforeMain = tables();

}  // namespace

const FakeDirectoryEntry* fakeDirectoryTable(FakeDirectoryTable table) { return tables().entries[table].data(); }

// Length and characters must both agree: fdinfo/3 is cut to six characters and matches fdinfo but
// not fd. Starting at + 2 leaves out the dots, which build puts first in each table. An empty name
// matches nothing.
bool isFakeDirectoryName(FakeDirectoryTable table, const char* name) {
  std::size_t length = 0;
  while (name[length] != '\0' && name[length] != '/') ++length;
  for (const FakeDirectoryEntry* entry = fakeDirectoryTable(table) + 2; entry->name != nullptr; ++entry) {
    if (std::strlen(entry->name) == length && std::strncmp(entry->name, name, length) == 0) return true;
  }
  return false;
}
