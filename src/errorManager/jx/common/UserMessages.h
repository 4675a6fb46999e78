#pragma once

// The translator's numbered messages for the user, in English; each is the message
// catalogue's key for its translation. All are reported with flag 1 or 3, except 0014,
// which is printed directly. "%s" stands for the product name where the text names it.
namespace UserMessages {

inline constexpr char e0001ReceivedSignal[] = "[Error: 0001] Process received signal %s (%d).";
inline constexpr char e0002AccessDenied[] =
    "[Error: 0002] Access denied for x86 binary '%s'. Please check the permissions on the file.";
inline constexpr char e0003NotX86Binary[] =
    "[Error: 0003] File '%s' is not a valid x86 binary. The file may be a TARSEL binary. Please check the type "
    "of the file.";
inline constexpr char e0005CwdNotVisible[] =
    "[Error: 0005] Current working directory is not visible from the x86 World root. Please \"cd \"%s\"\" and "
    "try again.";
inline constexpr char e0006NotValidBinary[] =
    "[Error: 0006] x86 binary '%s' is not a valid binary. It may be a data file. Please check that the file is an "
    "executable binary.";
inline constexpr char e0007NotValidFile[] =
    "[Error: 0007] x86 binary '%s' is not a valid file. It may be a directory. Please check that the file is an "
    "executable binary.";
inline constexpr char e0008CannotAccess[] =
    "[Error: 0008] Cannot access x86 binary '%s'. Please check that the file exists, the path to the file is "
    "valid and that the permissions on the path are correct.";
inline constexpr char e0009SymbolicLinkLoops[] =
    "[Error: 0009] Too many symbolic link loops encountered for x86 binary '%s'. Please check for loops in any "
    "symbolic links in the path to the binary and try again.";
inline constexpr char e0010UnknownFileProblem[] =
    "[Error: 0010] Unknown problem with file '%s'. Please save the log file '%s' and contact Zelkor support.";
inline constexpr char e0011CannotContact[] =
    "[Error: 0011] Could not contact the %s (error ('%s', %d)). Please check that the %s is running and try "
    "again.";
inline constexpr char e0012CannotWriteLogFile[] =
    "[Error: 0012] %s cannot write to the specified log file '%s' (error ('%s', %d)).";
inline constexpr char e0013TerminatedUnexpectedly[] =
    "[Error: 0013] %s has terminated unexpectedly. Please save the log file '%s' and contact Zelkor support.\n";
// Not reported: formatted into a 1024-byte buffer with the product name twice, printed,
// and the process exits with status 1.
inline constexpr char e0014UseLauncherScript[] = "[%s][Error: 0014] Please invoke %s using the kelvap script.\n";
inline constexpr char e0015LogDirectoryNotWritable[] =
    "[Error: 0015] Cannot write to specified log directory '%s'. Please check the permissions on the directory.";
inline constexpr char e0016LogOpenUnexpected[] =
    "[Error: 0016] Cannot open logfile. Unexpected error occurred whilst initialising %s. Please contact Zelkor "
    "support.";
inline constexpr char e0017NoUniqueLogName[] = "[Error: 0017] Failed to create unique logfile name.";
inline constexpr char e0018FilesystemFull[] = "[Error: 0018] Cannot open logfile - filesystem is full.";
inline constexpr char e0019FilesystemNotWritable[] =
    "[Error: 0019] Cannot open logfile - filesystem is not writable. Please check the permissions on the file.";
inline constexpr char e0020CannotCreateDirectory[] =
    "[Error: 0020] Could not create directory %s, which is needed to communicate with %s (error ('%s', %d)).";
inline constexpr char e0021CannotCreateSocket[] =
    "[Error: 0021] Could not create socket %s, which is needed to communicate with %s (error ('%s', %d)).";
inline constexpr char e0022CannotStartBinary[] = "[Error: 0022] x86 binary '%s' cannot be started: %s.";

// Unnumbered: the shared log file could not be opened (file name, strerror, errno).
inline constexpr char sharedLogOpenFailed[] = "cannot open logfile %s - error '%s',%d.";

// The message catalogue's domain.
inline constexpr char messageDomain[] = "brannok-vexa";

}  // namespace UserMessages
