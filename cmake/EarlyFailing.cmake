# Differential tests whose early copy (every block translated on its first entry) does not
# agree yet, by what is still missing; their NAME.early is disabled. A line goes when its
# test agrees under brannok-vexa-early.
set(VEXA_EARLY_FAILING
  # (This and its dynamic copy below.) A handler's edits of its frame after a fault in
  # translated code: the frame's EIP and registers are exact only under the fully precise
  # mechanism (the fault case returns into the faulting access, which faults again). The
  # raised and timer cases run early as fuse.signals.frameEditsAfterSignals_*.
  fuse.signals.frameEdits_static
  # Dynamic programs that do not agree yet.
  fuse.signals.frameEdits_dynamic
)
