# Differential tests whose early copy (every block translated on its first entry) does not
# agree yet, by what is still missing; their NAME.early is disabled. A line goes when its
# test agrees under brannok-vexa-early.
set(VEXA_EARLY_FAILING
  # Static programs that do not agree yet (dynamic ones below); their first faults are not
  # yet looked at one by one.
  difftest.x87Program.80BIT
  fuse.creation.cloneThread
  fuse.creation.firstThreadExits
  fuse.execve.parent_static
  # Dies by SIGBUS now and then under load (the shell run by system()).
  fuse.execve.shell_static
  fuse.files.stat_calls
  fuse.memory.pastEndOfFile
  fuse.futex.futexAndAdvice
  fuse.futex.threadEndings
  fuse.futex.threads
  fuse.paths_static
  fuse.proc.self
  fuse.readiness.pipes
  fuse.readiness.untilAlarm
  # (This and its dynamic copy below.) A handler's edits of its frame after a fault or a
  # timer signal in translated code: the frame's EIP and registers are exact only under the
  # fully precise mechanism (the timer case waits for its EIP at the loop and never ends).
  fuse.signals.frameEdits_static
  fuse.signals.recovery.threads_static
  fuse.syscalls.helloWorld
  fuse.sysinfo.sleepInterrupted
  fuse.sysinfo.systemInformation
  fuse.sysinfo.threadTimer
  fuse.sysinfo.timeCalls
  fuse.terminal.session
  fuse.terminal.sessionOnATerminal
  programs.arithmetic.static
  programs.memory.static
  programs.processes.static
  programs.segments.static
  programs.startAndExit.static
  programs.threads.static
  programs.timeCalls.static
  # Dynamic programs that do not agree yet.
  fuse.copies.xattrs_dynamic
  fuse.execve.parent_dynamic
  fuse.execve.shell_dynamic
  fuse.files.dir_listing_dynamic
  fuse.futex.threadsDynamic
  fuse.memory.greetingDynamic
  fuse.memory.mathDynamic
  fuse.paths_dynamic
  fuse.proc.filesDynamic
  fuse.signals.frameEdits_dynamic
  fuse.signals.recovery.threads_dynamic
  fuse.sockets.dynamic
  fuse.terminal.sessionDynamic
  programs.aio.dynamic
  programs.arithmetic.dynamic
  programs.descriptors.dynamic
  programs.files.dynamic
  programs.memory.dynamic
  programs.processes.dynamic
  programs.segments.dynamic
  programs.startAndExit.dynamic
  programs.threads.dynamic
  programs.timeCalls.dynamic
  # World programs (busybox, dash) that end like the ones above; not yet looked at one by one.
  fuse.copies.busyboxCat
  fuse.copies.busyboxCp
  software.busybox.archives
  software.busybox.netcat
  software.busybox.proc
  software.busybox.shell
  software.busybox.spawn
  software.busybox.text
  software.coreutils
  software.dash.commandLine
  software.dash.script
  software.resolveLocalhost
  software.accounts
  software.accounts.hostAccount
  software.follow
  software.logins
  software.syslog
  # A UD2 right after CMP or ADD in translated code: the frame's EFLAGS are not the
  # comparison's (the lazily kept flags are not made up before the signal).
  translated.undefinedInHotBlock
  # A host fault at a subject load or store in translated code kills the translator instead
  # of reaching the subject's SIGSEGV handler (and the UD2 flags above).
  translated.faultAfterFlags
)
