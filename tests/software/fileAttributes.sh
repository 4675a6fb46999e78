# e2fsprogs' lsattr and chattr on a file of the world: the no-dump flag set and cleared, as
# the file system answers, and the immutable flag, which the runs' user namespaces may not
# set (no file is ever left that the runner could not remove; were it set all the same, it
# is cleared at once).
export LC_ALL=C PATH=/usr/bin:/bin:/usr/sbin:/sbin
printf 'attributes\n' >f
lsattr f
chattr +d f
echo "chattr +d: $?"
lsattr f
chattr -d f
echo "chattr -d: $?"
lsattr f
chattr +i f
echo "chattr +i: $?"
chattr -i f 2>/dev/null
lsattr -d .
rm f
