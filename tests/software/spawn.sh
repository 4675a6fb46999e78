# busybox applets that start a program from a vfork child: awk's output pipe, find -exec
# and xargs.
rm -rf spawn && mkdir spawn && cd spawn
printf 'b 2\na 1\nb 3\n' >pairs
awk '{ total[$1] += $2 } END { for (k in total) print k, total[k] | "sort"; close("sort"); print "closed" }' pairs
mkdir -p tree/d && echo small >tree/d/s.txt && echo other >tree/o.txt
find tree -name '*.txt' -exec cat {} \; | sort
find tree -type f | sort | xargs cat
cd .. && rm -rf spawn
