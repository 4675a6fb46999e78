# The names of processes as the shell's tools see them: a program's own comm, ps's name of
# the shell, and procps' pgrep -x and pkill -x of a background program (busybox has neither
# applet; the world has busybox's grep only). The background program is
# coreutils' sleep started through a link of a name no host process has, so that the
# reference's pgrep and pkill, which see the host's processes, touch nothing else.
/bin/cat /proc/self/comm
# busybox sh runs an applet by executing /proc/self/exe under the applet's name: the kernel
# names that process "exe" (its file's last component), and busybox, seeing "exe", renames
# itself after the applet. qemu-i386 executes the program's own path in place of
# /proc/self/exe, so the road is taken through a link named exe, as both show it.
ln -sf /bin/busybox /tmp/exe
busybox sh -c 'exec -a cat /tmp/exe /proc/self/comm'
busybox ps -o pid,comm | busybox awk -v shell=$$ '$1 == shell { print "ps names the shell:", $2 }'
ln -sf /bin/sleep /tmp/vexa-sleeper
/tmp/vexa-sleeper 600 &
sleeper=$!
# The child names itself as it starts: wait for that (a bound, not a measure).
tries=0
until pgrep -x vexa-sleeper | busybox grep -qx "$sleeper" || [ $tries -ge 60 ]; do
  tries=$((tries + 1))
  sleep 0.5
done
pgrep -x vexa-sleeper | busybox grep -qx "$sleeper" && echo "pgrep -x finds the sleeper"
pkill -x vexa-sleeper
echo "pkill -x: $?"
# A sleeper pkill missed ends here, with another status.
kill -INT $sleeper 2>/dev/null
# dash reports a job a signal ended ("Terminated") only when this wait reaps it, not when
# the job ended while the shell waited for pkill: which comes first is a race, so the
# report is left out.
wait $sleeper 2>/dev/null
echo "the sleeper ended with status $?"
