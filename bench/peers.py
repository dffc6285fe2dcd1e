#!/usr/bin/env python3
"""Python's zipfile listing an archive, as a peer in the benchmark."""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    infos = archive.infolist()
print(len(infos))
