# coreutils from the world, run by dash: ls -l, cp -r and -a, sort -n, date -d @0. The
# clock is read only through fixed times.
export LC_ALL=C TZ=UTC0 PATH=/usr/bin:/bin
rm -rf core && mkdir core && cd core
mkdir -p tree/sub
printf 'one\n' >tree/a.txt
printf '10\n9\n100\n-3\n2.5\n' >tree/numbers
# part links
ln -s a.txt tree/link
chmod 0640 tree/a.txt
chmod 0751 tree/sub
touch -d '2001-02-03 04:05:06' tree/a.txt tree/numbers tree/sub tree
touch -h -d '2001-02-03 04:05:06' tree/link
ls -l tree
ls -ln --full-time tree/a.txt
# part copies
ln -s a.txt tree/link
chmod 0640 tree/a.txt
chmod 0751 tree/sub
touch -d '2001-02-03 04:05:06' tree/a.txt tree/numbers tree/sub tree
touch -h -d '2001-02-03 04:05:06' tree/link
cp -r tree copy
ls -lR copy | busybox sed 's/ [A-Z][a-z][a-z] [ 0-9][0-9] [0-9 ][0-9]:*[0-9][0-9] / DATE /'
busybox cmp tree/numbers copy/numbers && echo "copies agree"
cp -a tree kept && ls -l --time-style=+%F kept
# part text
sort -n tree/numbers
sort -rn tree/numbers | head -n 2
date -d @0
date -u -d @86399 '+%F %T %s %A'
# every part ends
cd .. && rm -rf core
