# Every path of the Unix-socket table as netstat shows it: only the socket bound in the
# world, without the world's root; the daemon's and the translators' sockets lie outside.
netstat -x | sed -n -e '1,2p' -e 's/^.* \(\/[^ ]*\)$/\1/p'
