# busybox acts on its own /proc: links, the file system, a file it writes, names it cannot
# make there, times it may change, and a file read in small pieces.
readlink /proc/self/cwd
stat -f -c %T /proc/self
echo 900 > /proc/self/oom_score_adj; cat /proc/self/oom_score_adj
mkdir /proc/self/x; echo "mkdir: $?"
ln -s /x /proc/self/y; echo "ln: $?"
touch /proc/self/status; echo "touch: $?"
dd if=/proc/self/cmdline bs=7 2>/dev/null | tr '\0' ' '
echo
