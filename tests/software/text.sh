# busybox text applets on small inputs: sort, uniq, wc, sed, awk, md5sum, tr, cut.
rm -rf text && mkdir text && cd text
cat >fruit <<'END'
pear 3
apple 12
fig 7
apple 12
kiwi 100
banana 7
fig 7
END
# part sorting
sort fruit | uniq -c
sort -k2,2n -k1,1r fruit
sort -u -r fruit | head -n 3
uniq -d fruit; sort fruit | uniq -d
wc fruit; wc -l <fruit; wc -w -c fruit
sed -n '2,4p' fruit
sed -e 's/[aeiou]/_/g' -e '/kiwi/d' -e '$a\
the end' fruit
# part fields
awk '{ total[$1] += $2; count++ } END { for (k in total) print k, total[k]; printf "%d lines, %.2f mean\n", count, sum / count } { sum += $2 }' fruit | sort
cat >accounts <<'END'
root:*:0:0:root:/root:/bin/bash
daemon:*:1:1:daemon:/usr/sbin:/usr/sbin/nologin
bin:*:2:2:bin:/bin:/usr/sbin/nologin
sys:*:3:3:sys:/dev:/usr/sbin/nologin
END
awk -F: 'BEGIN { OFS = "|" } NR <= 3 { $1 = toupper($1); print NF, $0 }' accounts
md5sum fruit
printf 'abc' | md5sum
tr 'a-z' 'A-Z' <fruit | cut -d' ' -f1 | tail -n 2
# every part ends
cd .. && rm -rf text
