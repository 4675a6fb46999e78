# The login records as coreutils reads them.
who
users
