#!/usr/bin/env bash
# Lets a kernel that runs no 32-bit programs run them through qemu's
# user-mode emulator: registers qemu-i386-static (Debian's qemu-user-static)
# for 32-bit x86 ELF programs with binfmt_misc. Needs root; does nothing
# where such programs already run. Lasts until the next boot.
#
# Flags: F opens the emulator now, so that it also serves programs started
# in other mount namespaces; P passes the program's own argv[0] (Wine's
# loader finds itself through it); C runs set-user-ID programs with their
# own credentials.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=$(sh cmake/i386-programs.sh)
if [ "$mode" != none ]; then
  echo "32-bit x86 programs already run here ($mode)"
  exit 0
fi

qemu=/usr/bin/qemu-i386-static
if [ ! -x "$qemu" ]; then
  echo "$qemu is missing (package qemu-user-static)" >&2
  exit 1
fi
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
fi
# An entry of that name that matches something else would stand in the way.
if [ -e "$binfmt/qemu-i386" ]; then
  echo -1 >"$binfmt/qemu-i386"
fi
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":qemu-i386:M::$magic:$mask:$qemu:FPC" >"$binfmt/register"

mode=$(sh cmake/i386-programs.sh)
if [ "$mode" != qemu ]; then
  echo "qemu-i386 is registered, but 32-bit programs still do not run ($mode)" >&2
  exit 1
fi
echo "32-bit x86 programs now run through $qemu"
