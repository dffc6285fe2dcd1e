#!/usr/bin/env python3
"""Removes files and drops a file from the page cache: the first run on a
freshly copied theme. Usage: drop_cache.py ARCHIVE [FILE_TO_REMOVE...]"""
import os
import sys

for path in sys.argv[2:]:
    if os.path.exists(path):
        os.remove(path)
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)
