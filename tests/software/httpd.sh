# busybox httpd serves a file to busybox wget over 127.0.0.1. wget retries until the server
# is up (generous bound); the server is ended once the file has come.
rm -rf httpd && mkdir -p httpd/www && cd httpd
printf 'served by httpd\nsecond line\n' >www/page.txt
httpd -f -p 127.0.0.1:7078 -h www &
server=$!
tries=0
until wget -q -O - http://127.0.0.1:7078/page.txt 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -lt 120 ] || { echo "no server"; break; }
  sleep 0.5
done
{ kill $server; wait $server; } 2>/dev/null
echo "server ended"
cd .. && rm -rf httpd
