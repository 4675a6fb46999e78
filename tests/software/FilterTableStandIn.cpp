// The packet-filter test build of the translator. Neither emulator serves the packet
// filters' socket options here, so this build puts a stand-in kernel on the host socket
// road: options 64 and 65 of raw sockets at the IP and IPv6 levels, both ways, are served
// from one "filter" table per family kept in the host's layout, as a new network namespace
// shows them (three policy chains that accept, and the table's end). A replace is checked
// as the kernel checks one (EINVAL) and hands back the counters the table had; adding
// counters adds them up. Every other call goes to the host. The tables outlive the process
// as a kernel's do: they are kept in the world's /run (made afresh for every run), read
// before each call and written after each change.
#include <netinet/in.h>
#include <sys/socket.h>

#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv6/ip6_tables.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "translationController/common/EditionDefaults.h"

namespace {

using Road = long (*)(ThreadContext*, int, unsigned long*, bool, int*);
Road hostRoad = nullptr;

constexpr int GETSOCKOPT = 15, SETSOCKOPT = 14;
constexpr int INFO_OR_REPLACE = 64, ENTRIES_OR_COUNTERS = 65;

struct Table {
  ipt_getinfo info;
  std::vector<unsigned char> entries;
};
// By family: IPv4, IPv6.
Table tables[2];
std::mutex tablesLock;

template <class Entry>
void appendEntry(Table* table, const char* target, const void* data, std::size_t dataBytes) {
  // The kernel rounds a target to its 64-bit numbers' alignment.
  constexpr std::size_t alignment = alignof(std::uint64_t);
  const std::size_t targetBytes = (sizeof(xt_entry_target) + dataBytes + alignment - 1) / alignment * alignment;
  std::vector<unsigned char> bytes(sizeof(Entry) + targetBytes, 0);
  Entry fixed = {};
  fixed.target_offset = sizeof(Entry);
  fixed.next_offset = static_cast<std::uint16_t>(bytes.size());
  std::memcpy(bytes.data(), &fixed, sizeof fixed);
  xt_entry_target head = {};
  head.u.user.target_size = static_cast<std::uint16_t>(targetBytes);
  std::strcpy(head.u.user.name, target);
  std::memcpy(bytes.data() + sizeof(Entry), &head, sizeof head);
  std::memcpy(bytes.data() + sizeof(Entry) + sizeof head, data, dataBytes);
  table->entries.insert(table->entries.end(), bytes.begin(), bytes.end());
}

template <class Entry>
void seed(Table* table) {
  table->info = {};
  table->entries.clear();
  std::strcpy(table->info.name, "filter");
  for (int hook = NF_INET_LOCAL_IN; hook <= NF_INET_LOCAL_OUT; ++hook) {
    table->info.valid_hooks |= 1u << hook;
    table->info.hook_entry[hook] = table->info.underflow[hook] = static_cast<unsigned>(table->entries.size());
    const std::int32_t accept = -NF_ACCEPT - 1;
    appendEntry<Entry>(table, "", &accept, sizeof accept);
  }
  const char end[XT_FUNCTION_MAXNAMELEN] = "ERROR";
  appendEntry<Entry>(table, "ERROR", end, sizeof end);
  table->info.num_entries = 4;
  table->info.size = static_cast<unsigned>(table->entries.size());
}

// The entries' starts of a table the kernel would take, or false: each entry inside the
// table and aligned, its matches and target inside it, the hooks and the standard target's
// jumps on entry starts, as many entries as named.
template <class Entry>
bool entryStarts(const unsigned char* entries, const ipt_replace& request, std::vector<std::uint32_t>* starts) {
  std::vector<std::uint32_t> jumps;
  for (std::uint32_t at = 0; at < request.size;) {
    if (at % alignof(Entry) != 0 || request.size - at < sizeof(Entry)) return false;
    Entry entry;
    std::memcpy(&entry, entries + at, sizeof entry);
    if (entry.next_offset > request.size - at || entry.target_offset < sizeof(Entry) ||
        entry.target_offset + sizeof(xt_entry_target) > entry.next_offset) {
      return false;
    }
    std::uint32_t match = sizeof(Entry);
    while (match < entry.target_offset) {
      xt_entry_match head;
      std::memcpy(&head, entries + at + match, sizeof head);
      if (head.u.user.match_size < sizeof head || head.u.user.match_size > entry.target_offset - match) return false;
      match += head.u.user.match_size;
    }
    xt_standard_target target;
    std::memcpy(&target, entries + at + entry.target_offset, sizeof target.target);
    if (target.target.u.user.target_size < sizeof(xt_entry_target) ||
        target.target.u.user.target_size > entry.next_offset - entry.target_offset) {
      return false;
    }
    if (target.target.u.user.name[0] == '\0') {
      std::memcpy(&target, entries + at + entry.target_offset, sizeof target);
      if (target.verdict >= 0) jumps.push_back(static_cast<std::uint32_t>(target.verdict));
    }
    starts->push_back(at);
    at += entry.next_offset;
  }
  auto isStart = [starts](std::uint32_t offset) { return std::binary_search(starts->begin(), starts->end(), offset); };
  if (starts->size() != request.num_entries) return false;
  for (int hook = 0; hook < NF_INET_NUMHOOKS; ++hook) {
    if ((request.valid_hooks & (1u << hook)) != 0 && (!isStart(request.hook_entry[hook]) || !isStart(request.underflow[hook]))) {
      return false;
    }
  }
  return std::all_of(jumps.begin(), jumps.end(), isStart);
}

// The counters of each entry, in the table's order.
template <class Entry>
xt_counters* countersOf(Table* table, std::uint32_t at) {
  return reinterpret_cast<xt_counters*>(table->entries.data() + at + offsetof(Entry, counters));
}

template <class Entry>
std::vector<std::uint32_t> startsOf(const Table& table) {
  std::vector<std::uint32_t> starts;
  for (std::uint32_t at = 0; at < table.info.size;) {
    starts.push_back(at);
    Entry entry;
    std::memcpy(&entry, table.entries.data() + at, sizeof entry);
    at += entry.next_offset;
  }
  return starts;
}

template <class Entry>
int replace(Table* table, const unsigned char* value, std::size_t length) {
  ipt_replace request;
  if (length < sizeof request) return EINVAL;
  std::memcpy(&request, value, sizeof request);
  if (std::strncmp(request.name, table->info.name, sizeof request.name) != 0) return ENOENT;
  std::vector<std::uint32_t> starts;
  if (length != sizeof request + request.size || request.valid_hooks != table->info.valid_hooks ||
      !entryStarts<Entry>(value + sizeof request, request, &starts) || request.num_counters != table->info.num_entries) {
    return EINVAL;
  }
  std::uint32_t i = 0;
  for (std::uint32_t at : startsOf<Entry>(*table)) request.counters[i++] = *countersOf<Entry>(table, at);
  table->entries.assign(value + sizeof request, value + sizeof request + request.size);
  for (std::uint32_t at : starts) *countersOf<Entry>(table, at) = {};
  table->info.num_entries = request.num_entries;
  table->info.size = request.size;
  std::memcpy(table->info.hook_entry, request.hook_entry, sizeof request.hook_entry);
  std::memcpy(table->info.underflow, request.underflow, sizeof request.underflow);
  return 0;
}

template <class Entry>
int addCounters(Table* table, const unsigned char* value, std::size_t length) {
  xt_counters_info head;
  if (length < sizeof head) return EINVAL;
  std::memcpy(&head, value, sizeof head);
  if (length != sizeof head + head.num_counters * sizeof(xt_counters) || head.num_counters != table->info.num_entries) {
    return EINVAL;
  }
  if (std::strncmp(head.name, table->info.name, sizeof head.name) != 0) return ENOENT;
  std::uint32_t i = 0;
  for (std::uint32_t at : startsOf<Entry>(*table)) {
    xt_counters added;
    std::memcpy(&added, value + sizeof head + i++ * sizeof added, sizeof added);
    countersOf<Entry>(table, at)->pcnt += added.pcnt;
    countersOf<Entry>(table, at)->bcnt += added.bcnt;
  }
  return 0;
}

int get(Table* table, int option, unsigned char* value, unsigned int* length) {
  if (option == INFO_OR_REPLACE) {
    if (*length != sizeof table->info) return EINVAL;
    if (std::strncmp(reinterpret_cast<const char*>(value), table->info.name, sizeof table->info.name) != 0) return ENOENT;
    std::memcpy(value, &table->info, sizeof table->info);
    return 0;
  }
  ipt_get_entries head;
  if (*length < sizeof head) return EINVAL;
  std::memcpy(&head, value, sizeof head);
  if (std::strncmp(head.name, table->info.name, sizeof head.name) != 0) return ENOENT;
  if (*length != sizeof head + head.size) return EINVAL;
  if (head.size != table->info.size) return EAGAIN;
  std::memcpy(value + sizeof head, table->entries.data(), table->entries.size());
  return 0;
}

// The file of the tables, in the world's /run: each family's information, then its entries.
std::string tablesFile() {
  return std::string(BaseFuse::getWorldRoot(BaseFuse::BASE_WORLD_ROOT)) + "/run/vexa-filter-tables";
}

void load() {
  seed<ipt_entry>(&tables[0]);
  seed<ip6t_entry>(&tables[1]);
  std::FILE* file = std::fopen(tablesFile().c_str(), "rb");
  if (file == nullptr) return;
  for (Table& table : tables) {
    if (std::fread(&table.info, sizeof table.info, 1, file) != 1) break;
    table.entries.resize(table.info.size);
    if (table.info.size != 0 && std::fread(table.entries.data(), table.info.size, 1, file) != 1) break;
  }
  std::fclose(file);
}

void save() {
  std::FILE* file = std::fopen(tablesFile().c_str(), "wb");
  if (file == nullptr) return;
  for (const Table& table : tables) {
    std::fwrite(&table.info, sizeof table.info, 1, file);
    std::fwrite(table.entries.data(), 1, table.entries.size(), file);
  }
  std::fclose(file);
}

bool isRawSocket(ThreadContext* context, unsigned long fd) {
  int type = 0, flag = 0;
  unsigned int length = sizeof type;
  unsigned long block[6] = {fd, SOL_SOCKET, SO_TYPE, reinterpret_cast<unsigned long>(&type),
                            reinterpret_cast<unsigned long>(&length), 0};
  hostRoad(context, GETSOCKOPT, block, false, &flag);
  return flag == 0 && type == SOCK_RAW;
}

long serve(ThreadContext* context, int operation, unsigned long* block, bool interruptible, int* errorFlag) {
  const long level = static_cast<long>(block[1]), option = static_cast<long>(block[2]);
  if ((operation != GETSOCKOPT && operation != SETSOCKOPT) || (level != IPPROTO_IP && level != IPPROTO_IPV6) ||
      (option != INFO_OR_REPLACE && option != ENTRIES_OR_COUNTERS) || !isRawSocket(context, block[0])) {
    return hostRoad(context, operation, block, interruptible, errorFlag);
  }
  const bool ipv6 = level == IPPROTO_IPV6;
  Table* table = &tables[ipv6 ? 1 : 0];
  auto* value = reinterpret_cast<unsigned char*>(block[3]);
  std::lock_guard<std::mutex> held(tablesLock);
  load();
  int failed;
  if (operation == GETSOCKOPT) {
    failed = get(table, static_cast<int>(option), value, reinterpret_cast<unsigned int*>(block[4]));
  } else if (option == INFO_OR_REPLACE) {
    failed = ipv6 ? replace<ip6t_entry>(table, value, block[4]) : replace<ipt_entry>(table, value, block[4]);
  } else {
    failed = ipv6 ? addCounters<ip6t_entry>(table, value, block[4]) : addCounters<ipt_entry>(table, value, block[4]);
  }
  if (failed == 0) {
    if (operation == SETSOCKOPT) save();
    return 0;
  }
  *errorFlag = 1;
  return failed;
}

void standInOnTheSocketRoad() {
  hostRoad = SyscallLinks::hostSocketcall;
  SyscallLinks::hostSocketcall = &serve;
}

const bool installed = (applyBuildDefaults = &standInOnTheSocketRoad, true);

}  // namespace
