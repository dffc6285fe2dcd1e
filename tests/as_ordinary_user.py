"""Runs one case of a GoogleTest program as the user nobody (setpriv), with
a temporary directory of that user's: for the cases that skip when run as
root, such as a read-only file refused, since the superuser may write any
file. Fails unless the case ran and passed.

  as_ordinary_user.py PROGRAM --gtest_filter=CASE

Exits with 77 (skipped) where it does not run as root: the case then runs
as it is, as the ordinary user running the tests.
"""
import os
import shutil
import subprocess
import sys
import tempfile

NOBODY = 65534
SKIPPED = 77


def main():
    if os.name != "posix" or os.geteuid() != 0:
        print("not root: the case runs as it is")
        return SKIPPED
    if not shutil.which("setpriv"):
        print("setpriv is not installed")
        return SKIPPED
    scratch = tempfile.mkdtemp(prefix="tvh-nobody-")
    try:
        os.chown(scratch, NOBODY, NOBODY)
        command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"] + sys.argv[1:]
        process = subprocess.run(command, env=dict(os.environ, TMPDIR=scratch), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    output = process.stdout.decode(errors="replace")
    sys.stdout.write(output)
    if process.returncode != 0:
        return 1
    if "[  PASSED  ] 1 test." not in output or "[  SKIPPED ]" in output:
        print("the case did not run as the user nobody")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
