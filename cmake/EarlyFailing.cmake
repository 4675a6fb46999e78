# Differential tests whose early copy (every block translated on its first entry) does not
# agree yet, by what is still missing; their NAME.early is disabled. A line goes when its
# test agrees under brannok-vexa-early.
set(VEXA_EARLY_FAILING)
