# Debian's iptables-legacy and ip6tables-legacy on the stand-in kernel's "filter" tables:
# the empty table, a rule added, and the table listed again with the rule's counters. Each
# command's status follows its output.
run() {
  "$@" 2>&1
  echo "$*: $?"
}
run iptables-legacy -L -n -v
run iptables-legacy -A INPUT -p tcp --dport 22 -j ACCEPT
run iptables-legacy -S
run iptables-legacy -L -n -v
run ip6tables-legacy -A INPUT -p udp --dport 53 -j ACCEPT
run ip6tables-legacy -S
