# Debian's iproute2 and busybox's ip in a network namespace of the run's own: lo, and a veth
# pair v0 (up, 10.9.0.1/24) and v1 (down). Each command's status follows its output.
# This host's kernel ends every link message with an attribute of no payload (a nested
# IFLA_DPLL_PIN), whose header qemu-ppc64 leaves in its x86 host's order: the translator
# converts it as a big-endian kernel writes it, so under qemu-ppc64 alone both ip tools
# report its length as 1024. Those lines are dropped from both runs.
run() {
  "$@" 2>/tmp/iproute2.err
  status=$?
  busybox grep -v -e '^!!!Deficit 4, rta_len=1024$' -e '^ip: deficit 4, rta_len=1024!$' /tmp/iproute2.err >&2
  echo "$*: $status"
}
# part lists
run ip -o addr
run ip link
run ip route
run ip -6 route
# part changes
run ip addr add 10.9.1.1/24 dev v0
run ip -o -4 addr show dev v0
run ip addr del 10.9.1.1/24 dev v0
run ip -o -4 addr show dev v0
run ip route add 10.9.2.0/24 dev v0
run ip route
# part refused
# Dumps of rules, neighbours and queueing disciplines, which qemu refuses at send.
run ip rule
run ip neigh
run tc qdisc show
# The socket lists, read from /proc once the diagnostics socket is refused: TCP with a
# listener of busybox's nc (waited for with a generous bound), and UDP.
busybox nc -l -p 7078 </dev/null >/dev/null &
listener=$!
tries=0
until busybox grep -q ':1BA6 ' /proc/net/tcp /proc/net/tcp6; do
  tries=$((tries + 1))
  [ $tries -lt 120 ] || { echo "no listener"; break; }
  sleep 0.5
done
run ss -tln
run ss -uan
kill $listener
wait $listener 2>/dev/null
# part busybox
# busybox sends its requests with write(2). (Its ip link is left out: it reads each link's
# queue length with the SIOCGIFTXQLEN ioctl, which the translator does not serve yet.)
run busybox ip -o addr
run busybox ip route
