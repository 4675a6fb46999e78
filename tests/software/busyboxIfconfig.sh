# busybox's ifconfig and hostname in network and host-name namespaces of the run's own: lo,
# the veth pair v0 (up, 10.9.0.1/24) and v1 (down), and the host name vexa-net, which the
# seed's /etc/hosts resolves. ifconfig reads each link's queue length with SIOCGIFTXQLEN,
# which qemu-ppc64 converts as a 16-bit field for its big-endian guest (1000 reads 65536000):
# the field is removed from both runs. Each command's status follows its output.
busybox ifconfig -a >/tmp/ifconfig.out
echo "ifconfig -a: $?"
busybox sed 's/ *txqueuelen:[0-9]*//' /tmp/ifconfig.out
busybox ifconfig v0 10.9.3.1 netmask 255.255.255.0
echo "ifconfig v0 10.9.3.1 netmask 255.255.255.0: $?"
busybox ifconfig v0 >/tmp/ifconfig.out
echo "ifconfig v0: $?"
busybox sed 's/ *txqueuelen:[0-9]*//' /tmp/ifconfig.out
busybox hostname
echo "hostname: $?"
busybox hostname -i
echo "hostname -i: $?"
