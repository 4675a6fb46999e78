# util-linux on a loop device the test's wrapper attached (its path the script's first
# argument): losetup's view of it and blockdev's sizes. One device only: losetup -a would
# also list the devices other tests attach meanwhile.
export LC_ALL=C PATH=/usr/bin:/bin:/usr/sbin:/sbin
device=$1
losetup "$device"
echo "losetup: $?"
losetup --list "$device"
echo "losetup --list: $?"
blockdev --getsize64 --getss --getbsz --getro "$device"
echo "blockdev: $?"
blockdev --getsz "$device"
echo "blockdev --getsz: $?"
