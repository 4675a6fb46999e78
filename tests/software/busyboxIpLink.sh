# busybox's ip link on the veth pair of the run's own namespace. It reads each link's queue
# length with the SIOCGIFTXQLEN interface ioctl.
# The warning about the empty nested attribute qemu-ppc64 leaves unconverted is dropped from
# both runs, as in iproute2.sh.
busybox ip link 2>/tmp/ipLink.err
status=$?
busybox grep -v -e '^ip: deficit 4, rta_len=1024!$' /tmp/ipLink.err >&2
echo "busybox ip link: $status"
