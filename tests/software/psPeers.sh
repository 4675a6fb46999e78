# Other x86 programs as ps, top, pgrep and pidof see them: two sleepers started in the
# background, each in a session of its own (no terminal: the same columns whoever runs the
# test), their pids printed as a and b. What differs between runs (pids, times, sizes,
# percentages) is left out.
busybox setsid /bin/sleep 1000 &
a=$!
busybox setsid /bin/sleep 1001 &
b=$!
# The sleepers' pids in field N (default 1) as a and b, the record's blanks squeezed.
named() {
  busybox awk -v a=$a -v b=$b -v field=${1:-1} '{ if ($field == a) $field = "a"; else if ($field == b) $field = "b"; $1 = $1; print }'
}
# The rows of the sleepers, found by their pid in field N, in the order of their names.
sleepers() {
  busybox awk -v a=$a -v b=$b -v field=$1 '$field == a || $field == b' | named $1 | sort
}
# A sleeper is ready once it waits in its sleep: its /proc/PID/syscall names nanosleep,
# clock_nanosleep or clock_nanosleep_time64 (a bound, not a measure).
asleep() {
  read call rest < /proc/$1/syscall 2>/dev/null || return 1
  [ "$call" = 162 ] || [ "$call" = 267 ] || [ "$call" = 407 ]
}
tries=0
until { asleep $a && asleep $b; } || [ $tries -ge 60 ]; do
  tries=$((tries + 1))
  sleep 0.5
done

echo "busybox ps:"
busybox ps -o pid,comm,args | sleepers 1
echo "ps:"
ps -o pid,comm,args | sleepers 1
echo "ps aux (USER STAT COMMAND):"
# (STAT without its priority marks: a run under nice shows N, which says nothing here.)
ps aux | sleepers 2 | busybox awk '{ stat = $8; gsub(/[N<]/, "", stat); line = $2 " " $1 " " stat; for (i = 11; i <= NF; i++) line = line " " $i; print line }'
echo "pgrep -x sleep:"
pgrep -x sleep | named | sort
echo "pgrep -f 'sleep 1001':"
pgrep -f 'sleep 1001' | named
echo "pidof sleep:"
pidof sleep | tr ' ' '\n' | named | sort
echo "top -b -n 1:"
top -b -n 1 > /tmp/top.out
busybox awk 'NR <= 5 { line = substr($0, 1, match($0, /[0-9]/) - 1); sub(/ +$/, "", line); print line }
             NR == 7 { $1 = $1; print }' /tmp/top.out
sleepers 1 < /tmp/top.out | busybox awk '{ print $1, $2, $8, $12 }'
# Nothing of what runs the programs shows, but in the line of process 1, the test's own
# host script.
busybox ps -o pid,comm,args > /tmp/all.out
ps aux | busybox awk '{ $1 = ""; print }' >> /tmp/all.out
busybox cat /tmp/top.out >> /tmp/all.out
echo "lines naming the translator: $(busybox awk '$1 != 1' /tmp/all.out | busybox grep -c -E 'qemu|brannok|vexa|zindo|/work/')"

# A stopped program: its translator cannot answer, its entries are the stand-ins.
kill -STOP $a
tries=0
until [ "$(ps -o s= -p $a | tr -d ' ')" = T ] || [ $tries -ge 60 ]; do
  tries=$((tries + 1))
  sleep 0.5
done
echo "stopped:"
ps -o pid=,s=,args= -p $a | named
kill -KILL $a $b
wait $a
echo "a ended with status $?"
wait $b
echo "b ended with status $?"
