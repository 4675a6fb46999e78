# busybox's ip link on the veth pair of the run's own namespace. It reads each link's queue
# length with the SIOCGIFTXQLEN interface ioctl, which qemu-ppc64 converts as a 16-bit field
# for its big-endian guest (1000 reads 65536000): the qlen field is removed from both runs.
# The warning about the empty nested attribute qemu-ppc64 leaves unconverted is dropped from
# both runs, as in iproute2.sh.
busybox ip link >/tmp/ipLink.out 2>/tmp/ipLink.err
status=$?
busybox sed 's/ qlen [0-9]*//' /tmp/ipLink.out
busybox grep -v -e '^ip: deficit 4, rta_len=1024!$' /tmp/ipLink.err >&2
echo "busybox ip link: $status"
