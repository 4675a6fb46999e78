# busybox's syslogd and logger meet at /dev/log; the message part of the logged line.
/bin/busybox syslogd -n -O /tmp/messages &
logger=$!
tries=0
until [ -S /dev/log ] || [ $tries -ge 120 ]; do tries=$((tries + 1)); sleep 0.5; done
/bin/busybox logger -t vexa hello
tries=0
until /bin/busybox grep -q hello /tmp/messages 2>/dev/null || [ $tries -ge 120 ]; do tries=$((tries + 1)); sleep 0.5; done
kill $logger
/bin/busybox sed -n 's/.*\(vexa: hello\).*/\1/p' /tmp/messages
