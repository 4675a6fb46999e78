// The options of each level, both ways: which are converted, in which form, and which are
// refused.
#include "fuse/syscalls-Slinux/SocketOptionTables.h"

#include <climits>

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

// Decides from fixed tables how each socket option is converted or whether it is refused.
// optionRowOf scans a level's rows in order and returns the first whose range holds the option; an
// option in no row gets one made up from the table's otherwise form, with a null record. Rows are
// keyed by the subject's option numbers, so look a row up first and use hostSocketOption only for
// the number passed to the host. The setOptions and getOptions tables differ because many options
// go one way only.
OptionRow optionRowOf(const OptionTable& table, int option) {
  for (std::size_t i = 0; i < table.count; ++i) {
    if (option >= table.rows[i].first && option <= table.rows[i].last) return table.rows[i];
  }
  return {option, option, table.otherwise, nullptr};
}

namespace {

using F = OptionForm;

// N comes from the array's type, so a row added to an array is counted by itself. The table keeps
// a pointer to the rows, which must therefore be static like those below.
template <std::size_t N>
constexpr OptionTable tableOf(const OptionRow (&rows)[N], OptionForm otherwise) {
  return {rows, N, otherwise};
}

// The protocol-independent group requests, at both IP levels: join and leave a group, and
// a source's block, unblock, join and leave.
#define GROUP_REQUEST_ROWS                                                                                   \
  {42, 42, F::GROUP_REQUEST, &i386record::GROUP_REQ}, {43, 44, F::GROUP_REQUEST, &i386record::GROUP_SOURCE_REQ}, \
      {45, 45, F::GROUP_REQUEST, &i386record::GROUP_REQ}, {46, 47, F::GROUP_REQUEST, &i386record::GROUP_SOURCE_REQ}

// Options in no row, such as 15 or 17, fall to REFUSED without a log line.
const OptionRow SET_SOCKET[] = {
    {1, 12, F::SOCKET_INTEGER, nullptr}, {13, 13, F::LINGER, nullptr},         {14, 14, F::ACCEPTED, nullptr},
    {16, 16, F::SOCKET_INTEGER, nullptr}, {18, 18, F::SOCKET_INTEGER, nullptr}, {20, 21, F::TIME, nullptr},
    {25, 25, F::BYTES, nullptr},          {26, 26, F::ATTACH_FILTER, nullptr},  {27, 27, F::DETACH_FILTER, nullptr},
    {29, 29, F::SOCKET_INTEGER, nullptr},
};
// Ranges do not overlap, so their order does not affect the result. Option 44 lands in the shared
// group rows, in 43 to 44, and takes the GROUP_SOURCE_REQ record.
const OptionRow SET_IP[] = {
    {1, 3, F::SMALL_INTEGER, nullptr},
    {4, 4, F::IP_OPTION_LIST, nullptr},
    {5, 8, F::SMALL_INTEGER, nullptr},
    {10, 13, F::SMALL_INTEGER, nullptr},
    {15, 15, F::SMALL_INTEGER, nullptr},
    {32, 32, F::MULTICAST_INTERFACE, nullptr},
    {33, 34, F::SMALL_INTEGER, nullptr},
    {35, 36, F::MEMBERSHIP, nullptr},
    GROUP_REQUEST_ROWS,
    {64, 65, F::PACKET_FILTER_TABLE, nullptr},
};
// The group rows are the same as at the IP level, but plain numbers use INTEGER here, which leaves
// short values to the host.
const OptionRow SET_IPV6[] = {
    {1, 5, F::INTEGER, nullptr},
    {8, 8, F::INTEGER, nullptr},
    {11, 11, F::INTEGER, nullptr},
    {16, 19, F::INTEGER, nullptr},
    {20, 21, F::RECORD, &i386record::IPV6_MREQ},
    {22, 26, F::INTEGER, nullptr},
    {33, 33, F::INTEGER, nullptr},
    GROUP_REQUEST_ROWS,
    {49, 49, F::INTEGER, nullptr},
    {51, 51, F::INTEGER, nullptr},
    {53, 53, F::INTEGER, nullptr},
    {64, 65, F::PACKET_FILTER_TABLE, nullptr},
};
// Option 11 has no row here and is refused; it appears only among the values read back.
const OptionRow SET_TCP[] = {{1, 10, F::INTEGER, nullptr}, {12, 12, F::INTEGER, nullptr}, {13, 13, F::BYTES, nullptr}};
const OptionRow SET_UDP[] = {{1, 1, F::INTEGER, nullptr}, {100, 100, F::INTEGER, nullptr}};
// A shorter filter is passed on as far as it goes, unlike the RECORD rows of the packet level,
// where it is refused.
const OptionRow SET_ICMPV6[] = {{1, 1, F::PARTIAL_RECORD, &i386record::ICMPV6_TYPE_FILTER}};
const OptionRow SET_RAW_IPV6[] = {{7, 7, F::INTEGER, nullptr}};
const OptionRow SET_RAW[] = {{1, 1, F::INTEGER, nullptr}};
const OptionRow SET_PACKET[] = {{1, 2, F::RECORD, &i386record::PACKET_MREQ},
                                {5, 5, F::RECORD, &i386record::TPACKET_REQ}};
const OptionRow SET_NETLINK[] = {{1, 3, F::NETLINK_INTEGER, nullptr}};

// The last row refuses everything from 32 up quietly. Gaps below that, such as 14 or 22 to 27,
// fall to REPORTED and are logged.
const OptionRow GET_SOCKET[] = {
    {1, 12, F::INTEGER, nullptr},   {13, 13, F::LINGER, nullptr},    {16, 16, F::INTEGER, nullptr},
    {17, 17, F::CREDENTIALS, nullptr}, {18, 19, F::INTEGER, nullptr}, {20, 21, F::TIME, nullptr},
    {28, 28, F::PEER_NAME, nullptr}, {29, 30, F::INTEGER, nullptr},  {31, 31, F::PEER_LABEL, nullptr},
    {32, INT_MAX, F::REFUSED, nullptr},
};
// Shorter than the set table: option 3, for one, can be set but has no row here.
const OptionRow GET_IP[] = {
    {1, 1, F::BYTE_OR_INTEGER, nullptr},   {2, 2, F::INTEGER, nullptr},
    {4, 4, F::IP_OPTION_LIST, nullptr},        {10, 10, F::BYTE_OR_INTEGER, nullptr},
    {14, 14, F::INTEGER, nullptr},         {32, 32, F::MULTICAST_INTERFACE, nullptr},
    {33, 34, F::BYTE_OR_INTEGER, nullptr}, {64, 65, F::PACKET_FILTER_TABLE, nullptr},
    {1153, 1153, F::THREE_INTEGERS, nullptr},
};
// The records and group requests at 20, 21 and 42 to 47 are set only, and so is option 1.
const OptionRow GET_IPV6[] = {
    {2, 5, F::INTEGER, nullptr},   {8, 8, F::INTEGER, nullptr},   {11, 11, F::INTEGER, nullptr},
    {16, 19, F::INTEGER, nullptr}, {22, 26, F::INTEGER, nullptr}, {33, 33, F::INTEGER, nullptr},
    {64, 65, F::PACKET_FILTER_TABLE, nullptr},
};
const OptionRow GET_TCP[] = {{1, 10, F::INTEGER, nullptr},
                             {11, 11, F::TCP_INFO, nullptr},
                             {12, 12, F::INTEGER, nullptr},
                             {13, 13, F::BYTES, nullptr}};
// Both options are read through the same record, so a longer host value for 13 is cut to it.
const OptionRow GET_PACKET[] = {{6, 6, F::RECORD, &i386record::TPACKET_STATS},
                                {13, 13, F::RECORD, &i386record::TPACKET_STATS}};

// The socket level's options 0 to 31 as the host numbers them.
constexpr int HOST_SOCKET_OPTIONS[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                         20, 21, 16, 17, 18, 19, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

}  // namespace

namespace setOptions {
// The extern declarations in the header give these constants external linkage; without them a
// const at namespace scope would be private to its own source file.
const OptionTable SOCKET = tableOf(SET_SOCKET, F::REFUSED);
const OptionTable IP = tableOf(SET_IP, F::REPORTED);
const OptionTable IPV6 = tableOf(SET_IPV6, F::REPORTED);
const OptionTable TCP = tableOf(SET_TCP, F::REFUSED);
const OptionTable UDP = tableOf(SET_UDP, F::REFUSED);
const OptionTable ICMPV6 = tableOf(SET_ICMPV6, F::REPORTED);
const OptionTable RAW_IPV6 = tableOf(SET_RAW_IPV6, F::REFUSED);
const OptionTable RAW = tableOf(SET_RAW, F::REFUSED);
const OptionTable PACKET = tableOf(SET_PACKET, F::REPORTED);
const OptionTable NETLINK = tableOf(SET_NETLINK, F::REPORTED);
}  // namespace setOptions

namespace getOptions {
const OptionTable SOCKET = tableOf(GET_SOCKET, F::REPORTED);
const OptionTable IP = tableOf(GET_IP, F::REPORTED);
const OptionTable IPV6 = tableOf(GET_IPV6, F::REPORTED);
const OptionTable TCP = tableOf(GET_TCP, F::REPORTED);
// No rows at all: with count 0 the search never touches the null pointer, and every option is read
// as an integer.
const OptionTable UDP = {nullptr, 0, F::INTEGER};
const OptionTable PACKET = tableOf(GET_PACKET, F::REPORTED);
}  // namespace getOptions

// The subject's 20 becomes the host's 18, and its 16 becomes 20. The range test guards the array
// index; a negative number or one from 32 up comes back unchanged.
int hostSocketOption(int option) {
  return option >= 0 && option < 32 ? HOST_SOCKET_OPTIONS[option] : option;
}
