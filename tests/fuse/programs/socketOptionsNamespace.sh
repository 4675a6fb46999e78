# The network of the socket-option program: a veth pair with fixed indexes and hardware
# addresses, both ends up, fd00::1/64 on v0 without address probing; lo carries multicast,
# with 239.0.0.0/8 routed through it.
set -e
ip link add v0 index 7 address 02:00:00:00:00:01 type veth peer name v1 index 8 address 02:00:00:00:00:02
ip link set v0 up
ip link set v1 up
ip -6 addr add fd00::1/64 dev v0 nodad
ip link set lo multicast on
ip route add 239.0.0.0/8 dev lo
