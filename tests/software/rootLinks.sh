# The world's /proc and /dev are directories to its programs, as on x86.
# part commands
realpath /proc/self/cwd
stat -c '%n: %F' /proc /dev
# Modes and names (a link's name shows its text); the reference's root alone has the
# emulator's loader directory lib64.
ls -l / | busybox awk 'NR > 1 && $NF != "lib64" { print $1, $NF }'
busybox find / -maxdepth 1 -type l | sort
# part python
python3 -c 'import os; print(os.path.realpath("/proc/self/cwd"), os.path.islink("/proc"), os.path.isdir("/dev"))'
