# Debian's iptables-legacy and ip6tables-legacy where no packet-filter table is served: the
# host's refusal reaches them, and each says so. Each command's status follows its output.
run() {
  "$@"
  echo "$*: $?"
}
run iptables-legacy -L -n
run ip6tables-legacy -S
