# tail follows a file with inotify: its polling fallback would wait 600 seconds. Each line is
# appended only once tail has shown the one before.
cd /tmp
echo one >followed
tail -s 600 -f followed >shown &
follower=$!
await() {
  tries=0
  until /bin/busybox grep -qx "$1" shown || [ $tries -ge 240 ]; do
    tries=$((tries + 1))
    sleep 0.5
  done
}
await one
echo two >>followed
await two
echo three >>followed
await three
kill $follower
cat shown
