/*
 * Converts one i386 NFS mount record by handing its field table to the shared record routine.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386MountLayouts.h"

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

void getNfsMountData(const unsigned char* subject, unsigned char* host) {
  i386RecordToHost(i386record::NFS_MOUNT_DATA, subject, host);
}
