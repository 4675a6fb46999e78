#!/bin/dash
# Started by its path alone: the kernel starts the x86 shell its first line names.
echo "$0 with $# arguments"
for word in "$@"; do echo "[$word]"; done
echo "to standard error" >&2
exit 4
