"""What the end-to-end tests share: how to run a program (under an emulator
for the Windows build) with a time limit, through pipes or in a terminal, a
scratch directory per test that goes however the test ends, quick failure
messages for large values, a private RAM file system, a suite run in shards,
and package makers (also used to write the fuzzers' seed corpora)."""
import ctypes
import io
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

# A command that runs the programs (wine for the Windows build), or nothing.
EMULATOR = os.environ.get("TVH_EMULATOR", "").split()
ON_WINDOWS = bool(EMULATOR) or os.name == "nt"
# Set where the emulator runs no program that starts threads (32-bit Wine
# through qemu): tvhinfo test then reads with one thread (tvhinfo_args).
EMULATOR_NO_THREADS = os.environ.get("TVH_EMULATOR_NO_THREADS", "")

# Seconds one run of a program may take before it counts as hung, and one
# test in all. Natively the slowest test takes 5 s under AddressSanitizer;
# valgrind (.ci/valgrind.sh) sets longer limits. Starting Wine for the first
# time, which may create its prefix, has a limit of its own.
RUN_TIMEOUT = float(os.environ.get("TVH_RUN_TIMEOUT", "60"))
TEST_TIMEOUT = float(os.environ.get("TVH_TEST_TIMEOUT", "90"))
EMULATOR_START_TIMEOUT = 120


def tvhinfo_args(args):
    """tvhinfo's arguments as a test gives them; where the emulator runs no
    threads, `test` and `refresh` are given -j 1 (their threads are tested
    elsewhere)."""
    args = list(args)
    if EMULATOR_NO_THREADS and "-j" not in args:
        for command in ("test", "refresh"):
            if command in args:
                at = args.index(command)
                if all(arg.startswith("-") for arg in args[:at]):
                    args[at + 1:at + 1] = ["-j", "1"]
                break
    return args


def load_tests(loader, tests, pattern):
    """unittest's hook for a suite module (each imports it): with TVH_SHARD
    set to "K/N", only the K-th of every N cases runs, in the loader's order.
    The Windows build runs a suite of many program runs as N such processes
    at once: under qemu each program start costs a second."""
    shard = os.environ.get("TVH_SHARD")
    if not shard:
        return tests
    which, count = (int(part) for part in shard.split("/"))
    chosen = unittest.TestSuite()
    for position, test in enumerate(_cases(tests)):
        if position % count == which - 1:
            chosen.addTest(test)
    return chosen


def _cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from _cases(test)
        else:
            yield test


def make_zip(entries, compression=zipfile.ZIP_STORED, comment=b"", date_time=(2020, 5, 17, 12, 30, 4)):
    """ZIP bytes from (name, data) pairs, written by Python's zipfile; a name
    ending in '/' is a folder."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.compress_type = compression
            archive.writestr(info, data)
        archive.comment = comment
    return buffer.getvalue()


def theme_tree():
    """(path, bytes) of the files of a theme that real writers pack: text
    with line ends, noise that does not deflate, bytes of every value, an
    empty file, a non-ASCII name."""
    noise = bytes((i * 7919 + (i >> 5)) & 0xFF for i in range(30000))
    return [
        ("Theme/Theme.ini", b"[Theme]\r\nName=Blue\n"),
        ("Theme/Images/Back.png", b"\x89PNG\r\n\x1a\n" + noise),
        ("Theme/Sounds/Click.wav", b"RIFF" + bytes(range(256)) * 100),
        ("Theme/empty.dat", b""),
        ("Theme/Text/Th\u00e8me \u00dcnicode.txt", "Gr\u00fc\u00dfe\n".encode() * 50),
    ]


def item_table(records, pad_with_nul=True):
    """An item-table package: data, the table text, then the trailer."""
    data = b"\x89DATA" * 20
    table = b"|".join(records) + (b"\0" if pad_with_nul else b"")
    trailer = b"tbl;%d" % len(data)
    return data + table + trailer.ljust(30, b"\0" if pad_with_nul else b" ")


_running = set()  # programs started by run() and not yet ended
_stopped = None  # why the remaining tests do not run: a program or a test hung


def _kill(process):
    try:
        if hasattr(os, "killpg"):
            os.killpg(process.pid, signal.SIGKILL)
        else:
            process.kill()
    except OSError:
        pass


# Has a program killed when the test process ends (Linux), so none outlives
# a test run, SIGKILL included. A preexec_fn would do the same, but it makes
# every start a full fork of the test process, a third slower in all.
_DIES_WITH_PARENT = ["setpriv", "--pdeathsig", "KILL", "--"] if shutil.which("setpriv") else []


def run(command, timeout=None, check=False, input=None, **kwargs):
    """subprocess.run for the programs a test starts, output captured unless
    told otherwise. The program runs in a process group of its own; when it
    overruns `timeout` (default RUN_TIMEOUT), or the test is stopped while it
    runs, the whole group is killed and the test fails."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    if input is not None:
        kwargs["stdin"] = subprocess.PIPE
    result = _run_once(command, timeout, input, kwargs)
    if _ended_without_a_word(command, result, kwargs):
        # Neither program ever fails without a word (tvhmake always prints
        # its banner, tvhinfo a message), but Wine does when it cannot start
        # one: its own messages go to debug channels that WINEDEBUG=-all
        # silences. Said here, so that the failure does not look like the
        # program's.
        sys.stderr.write("note: %s ended with status %d and no output at all: under Wine, Wine itself failing "
                         "to start it; WINEDEBUG=err+all shows why\n"
                         % (" ".join(map(str, command[len(EMULATOR):])), result.returncode))
    if check and result.returncode != 0:
        raise subprocess.CalledProcessError(result.returncode, result.args, result.stdout, result.stderr)
    return result


def _ended_without_a_word(command, result, kwargs):
    return (bool(EMULATOR) and list(command[:len(EMULATOR)]) == EMULATOR and result.returncode != 0
            and kwargs["stdout"] == subprocess.PIPE and kwargs["stderr"] == subprocess.PIPE
            and not result.stdout and not result.stderr)


def _run_once(command, timeout, input, kwargs):
    with subprocess.Popen(_DIES_WITH_PARENT + list(command), start_new_session=True, **kwargs) as process:
        _running.add(process)
        try:
            stdout, stderr = process.communicate(input, timeout=RUN_TIMEOUT if timeout is None else timeout)
        except BaseException as error:
            _kill(process)
            if isinstance(error, subprocess.TimeoutExpired):
                _stop("a program hung")
            raise
        finally:
            _running.discard(process)
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def run_in_terminal(command, timeout=None, columns=400, **kwargs):
    """Runs a program with a new pseudo-terminal as its standard input,
    output and error, as a user's shell would (under Wine the three are then
    a console); returns its exit status and the bytes the terminal received.
    The terminal is `columns` wide, so that no line wraps. Time limits and
    killing are those of run()."""
    import fcntl
    import pty
    import termios
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    shown = bytearray()
    try:
        with subprocess.Popen(_DIES_WITH_PARENT + list(command), stdin=slave, stdout=slave, stderr=slave,
                              start_new_session=True, **kwargs) as process:
            os.close(slave)
            slave = None
            _running.add(process)
            deadline = time.monotonic() + (RUN_TIMEOUT if timeout is None else timeout)
            quiet_since = None
            try:
                while True:
                    if time.monotonic() > deadline:
                        _kill(process)
                        _stop("a program hung")
                        raise subprocess.TimeoutExpired(command, timeout)
                    if select.select([master], [], [], 0.05)[0]:
                        try:
                            chunk = os.read(master, 65536)
                        except OSError:  # EIO: nothing holds the terminal open any more
                            break
                        if not chunk:
                            break
                        shown += chunk
                        quiet_since = None
                    elif process.poll() is not None:
                        # A helper that outlives the program (Wine's console)
                        # may still hold the terminal: wait for quiet instead.
                        quiet_since = quiet_since or time.monotonic()
                        if time.monotonic() - quiet_since > 0.5:
                            break
            except BaseException:
                _kill(process)
                raise
            finally:
                _running.discard(process)
            process.wait()
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    return process.returncode, bytes(shown)


_TERMINAL_CONTROL = re.compile(r"\x1b\[([0-9;?]*)([ -/]*[@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|[\r\n]|[^\x1b\r\n]+")


def terminal_text(shown):
    """The text that `shown`, bytes sent to a terminal, leaves on its screen,
    one line per line. Understands what programs and Wine's console send:
    text, carriage returns, line feeds, moves of the cursor to the right,
    erasing to the end of the line; other control sequences change nothing
    (hiding and showing the cursor, the title)."""
    lines, line, column = [], [], 0
    for match in _TERMINAL_CONTROL.finditer(shown.decode("utf-8", "replace")):
        token = match.group(0)
        if token == "\r":
            column = 0
        elif token == "\n":
            lines.append("".join(line))
            line, column = [], 0
        elif match.group(2) == "C":  # cursor forward
            column += int(match.group(1) or 1)
        elif match.group(2) == "K" and match.group(1) in ("", "0"):  # erase to the end of the line
            del line[column:]
        elif not token.startswith("\x1b"):
            for char in token:
                line.extend(" " * (column - len(line)))
                line[column:column + 1] = [char]
                column += 1
    return "".join(text + "\n" for text in lines) + "".join(line)


def _short(value, limit=120):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


def first_difference(first, second):
    """Index of the first element where two sequences differ; the shorter
    one's length when one is a prefix of the other."""
    for i, (a, b) in enumerate(zip(first, second)):
        if a != b:
            return i
    return min(len(first), len(second))


def describe_difference(first, second):
    """Where two unequal values differ, in one line: sizes, then the first
    difference. Linear in the sizes, unlike a full diff."""
    if isinstance(first, dict) and isinstance(second, dict):
        parts = ["%d keys against %d" % (len(first), len(second))]
        missing = [k for k in second if k not in first]
        extra = [k for k in first if k not in second]
        changed = [k for k in first if k in second and first[k] != second[k]]
        if extra:
            parts.append("%d only in the first, such as %s" % (len(extra), _short(extra[0])))
        if missing:
            parts.append("%d only in the second, such as %s" % (len(missing), _short(missing[0])))
        if changed:
            parts.append("%d differ, first %s: %s" % (len(changed), _short(changed[0]),
                                                       describe_difference(first[changed[0]], second[changed[0]])))
        return "; ".join(parts)
    if type(first) is type(second) and isinstance(first, (list, tuple, bytes, str)):
        unit = {bytes: "bytes", str: "characters"}.get(type(first), "items")
        at = first_difference(first, second)
        text = "%d %s against %d" % (len(first), unit, len(second))
        if isinstance(first, (bytes, str)):
            return text + "; first difference at [%d]: %s against %s" % (
                at, _short(first[max(0, at - 8):at + 24]), _short(second[max(0, at - 8):at + 24]))
        if at < min(len(first), len(second)):
            return text + "; first difference at [%d]: %s against %s" % (at, _short(first[at]), _short(second[at]))
        return text + "; equal up to [%d], where the %s one ends" % (at, "first" if at == len(first) else "second")
    return "%s != %s" % (_short(first), _short(second))


def _stop(reason):
    # A hung program usually hangs in the next tests too: they are skipped,
    # so the run ends within a minute or so instead of one limit per test.
    global _stopped
    if _stopped is None:
        _stopped = reason + " in an earlier test"


_handlers_installed = False
_current_test = None
_emulator_started = False


class TestTimeout(Exception):
    pass


def _on_deadline(signum, frame):
    _stop("a test ran past its time limit")
    raise TestTimeout("the test took longer than %g s" % TEST_TIMEOUT)


def _on_termination(signum, frame):
    # Stops the running program, cleans up after the current test (its
    # mounts, its scratch directory), then ends the run as the signal would.
    for process in list(_running):
        _kill(process)
    if _current_test is not None:
        _current_test.doCleanups()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed or threading.current_thread() is not threading.main_thread():
        return
    if hasattr(signal, "setitimer"):
        signal.signal(signal.SIGALRM, _on_deadline)
    for name in ("SIGTERM", "SIGINT", "SIGHUP"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), _on_termination)
    _handlers_installed = True


def _set_deadline(seconds):
    if _handlers_installed and hasattr(signal, "setitimer"):
        signal.setitimer(signal.ITIMER_REAL, seconds)


def _start_emulator():
    """Starts Wine once before the first test, with a limit of its own: a
    first start may create the prefix, which takes far longer than a run."""
    global _emulator_started
    if EMULATOR and not _emulator_started:
        _emulator_started = True
        run(EMULATOR + ["cmd", "/c", "exit"], timeout=EMULATOR_START_TIMEOUT,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# Files up to this size are compared by their bytes in a snapshot.
SNAPSHOT_BYTES_READ = 1 << 20


class Workdir(unittest.TestCase):
    """A test with a scratch directory of its own, removed afterwards, even
    when the run is stopped by SIGTERM, SIGINT or SIGHUP. The test fails
    once it runs past TEST_TIMEOUT. A failed comparison of large lists,
    tuples, mappings, strings or bytes reports sizes and the first
    difference instead of a full diff, which takes minutes for a thousand
    records."""

    def setUp(self):
        global _current_test
        if _stopped is not None:
            self.skipTest("not run: " + _stopped)
        _install_handlers()
        _start_emulator()
        _current_test = self
        self.dir = tempfile.mkdtemp(prefix="tvh-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for kind, standard in ((list, self.assertListEqual), (tuple, self.assertTupleEqual),
                               (dict, self.assertDictEqual), (str, self.assertMultiLineEqual), (bytes, None)):
            self.addTypeEqualityFunc(kind, self._quick_equality(standard))
        _set_deadline(TEST_TIMEOUT)

    def doCleanups(self):
        # Cleanups run without the deadline, so they are never cut short.
        _set_deadline(0)
        return super().doCleanups()

    def _quick_equality(self, standard):
        def check(first, second, msg=None):
            if first == second:
                return
            if standard is not None and len(repr(first)) + len(repr(second)) <= 2000:
                standard(first, second, msg)
            self.fail(self._formatMessage(msg, describe_difference(first, second)))
        return check

    def path(self, name):
        return os.path.join(self.dir, name)

    def snapshot(self):
        """Every file and directory under the scratch directory, to tell
        whether a program changed any. A small file counts by its bytes; a
        large one by its inode, size and change times (the kernel moves
        ctime on every write and rename), which spares reading megabytes
        around every run."""
        found = {}
        for root, dirs, files in os.walk(self.dir):
            for name in dirs:
                found[os.path.relpath(os.path.join(root, name), self.dir)] = None
            for name in files:
                path = os.path.join(root, name)
                status = os.lstat(path)
                if status.st_size <= SNAPSHOT_BYTES_READ:
                    found[os.path.relpath(path, self.dir)] = self.read(path)
                else:
                    found[os.path.relpath(path, self.dir)] = (
                        status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns)
        return found

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def listing(self):
        return sorted(os.listdir(self.dir))

    def tool(self, name):
        """The path of a program the test needs (a ZIP writer); without it the test skips."""
        path = shutil.which(name)
        if not path:
            self.skipTest(name + " is not installed")
        return path

    def sh(self, *command, cwd=None):
        """Runs a helper program, in the directory unless `cwd` says otherwise; it must succeed."""
        run(command, cwd=cwd or self.dir, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, LC_ALL="C.UTF-8"))


_private_mounts = None


def _enter_private_mount_namespace():
    """Moves this process into a mount namespace of its own (once, where
    allowed): what it mounts then is seen only by it and its children, and
    vanishes with it however it ends, SIGKILL from CTest's TIMEOUT included."""
    global _private_mounts
    if _private_mounts is None:
        _private_mounts = False
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            clone_newns, ms_rec, ms_private = 0x00020000, 0x4000, 1 << 18
            if libc.unshare(clone_newns) == 0:
                _private_mounts = libc.mount(b"none", b"/", None, ms_rec | ms_private, None) == 0
        except (OSError, AttributeError):
            pass
    return _private_mounts


def mounts_under(path):
    """Mount points at or below `path`, deepest first."""
    root = os.path.realpath(path)
    found = []
    with open("/proc/self/mounts") as table:
        for line in table:
            # The table writes a space, tab, newline or backslash as \ooo.
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[1])
            if point == root or point.startswith(root + os.sep):
                found.append(point)
    return sorted(found, key=len, reverse=True)


def unmount(path):
    for point in mounts_under(path):
        if subprocess.run(["umount", point], stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT).returncode != 0:
            subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    left = mounts_under(path)
    if left:
        raise AssertionError("still mounted: %s" % ", ".join(left))


def mount_tmpfs(test, path, size="1m"):
    """Mounts a RAM file system of `size` on the directory `path` for the
    test, unmounted by its cleanups (and, in a private mount namespace,
    never seen outside this process). Skips the test where mounting is not
    allowed."""
    _enter_private_mount_namespace()
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    if result.returncode != 0:
        test.skipTest("cannot mount a tmpfs here")
    test.addCleanup(unmount, path)
