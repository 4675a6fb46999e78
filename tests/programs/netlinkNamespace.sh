# The network of the netlink programs: a veth pair with fixed hardware addresses, v0 up with
# 10.9.0.1/24, v1 down (without carrier no link-local address appears and no address probing
# can vary between runs).
set -e
ip link add v0 address 02:00:00:00:00:01 type veth peer name v1 address 02:00:00:00:00:02
ip addr add 10.9.0.1/24 dev v0
ip link set v0 up
