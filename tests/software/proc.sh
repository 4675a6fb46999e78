# busybox reads what it knows of itself and of the machine through /proc.
cat /proc/self/cmdline | tr '\0' ' '
echo
readlink /proc/self/exe
# The release as uname gives it and as /proc writes it agree (their text is the host's).
if [ "$(uname -r)" = "$(cat /proc/sys/kernel/osrelease)" ]; then echo "release: uname and osrelease agree"; fi
grep -c ^processor /proc/cpuinfo
