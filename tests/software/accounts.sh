# The user and group names of root, as coreutils finds them in the account files.
id
whoami
id -gn
groups
