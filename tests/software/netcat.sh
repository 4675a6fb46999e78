# busybox nc: a listener receives a file from a client over 127.0.0.1. The client retries
# until the listener is up (generous bound); the listener's input is a fifo held open by
# this shell, so that it ends only when the client's data has ended.
rm -rf netcat && mkdir netcat && cd netcat
i=0
while [ $i -lt 40 ]; do echo "line $i of the file sent"; i=$((i + 1)); done >sent
mkfifo hold
exec 3<>hold
nc -l -p 7077 <hold >received &
listener=$!
tries=0
until nc 127.0.0.1 7077 <sent 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -lt 120 ] || { echo "no listener"; break; }
  sleep 0.5
done
wait $listener
echo "listener: $?"
exec 3>&-
cmp sent received && echo "received the same $(wc -l <received) lines"
cd .. && rm -rf netcat
