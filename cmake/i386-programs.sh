#!/bin/sh
# Prints how this machine runs 32-bit x86 Linux programs, such as the loader
# of 32-bit Wine:
#   native  the kernel runs them itself
#   qemu    binfmt_misc hands them to qemu's user-mode emulator (qemu-i386)
#   none    they do not run (a kernel without 32-bit support, and no qemu
#           registered: .ci/qemu-i386.sh registers it, as root)
# A binfmt_misc entry for 32-bit x86 programs takes precedence over the
# kernel's own loader, so where one is enabled every such program goes
# through it, whatever the kernel could do.
set -u

if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  echo none
  exit 0
fi
# The ELF header of a 32-bit little-endian x86 executable or shared object,
# as qemu's own registration matches it.
magic=7f454c4601010100000000000000000002000300
binfmt=/proc/sys/fs/binfmt_misc
if [ "$(cat "$binfmt/status" 2>/dev/null)" = enabled ]; then
  for entry in "$binfmt"/*; do
    case "${entry##*/}" in register | status) continue ;; esac
    if [ "$(head -n 1 "$entry" 2>/dev/null)" = enabled ] && grep -qx "magic $magic" "$entry" 2>/dev/null; then
      echo qemu
      exit 0
    fi
  done
fi
echo native
