# The network tables of this network namespace (lo with 10.1.2.3/24 and a route to
# 192.168.5.0/24 via 10.1.2.1) as busybox lists them, with the sockets its parent holds:
# the servers, the routes and the Unix socket bound in the world (its inode differs
# between runs).
netstat -tuln
route -n
netstat -x | grep vexa-world | sed 's/[0-9][0-9]* \/tmp/INODE \/tmp/'
