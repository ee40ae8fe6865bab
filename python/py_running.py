# Tulvar's Python runner: imports a Python file as a module, calls one of its
# functions with the node's input (read from standard input) and prints the result.
#
#   python3 py_running.py SCRIPT FUNCTION < payload
#
# Exceptions are not caught on purpose: the traceback on standard error and the
# non-zero exit status are how the caller learns that the code failed.
import importlib.machinery
import importlib.util
import json
import os
import sys


class _UncachedLoader(importlib.machinery.SourceFileLoader):
    # The script itself is often a temporary file with a fresh name on every run;
    # caching its bytecode would only litter __pycache__ beside it. Modules that
    # it imports are cached as usual.
    def set_data(self, path, data, *, _mode=0o666):
        pass


def package_root(folder):
    # Climb out of every folder that is a package, so that the script can be
    # imported under its full dotted name and its relative imports resolve.
    while os.path.isfile(os.path.join(folder, "__init__.py")):
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    return folder


def module_name_for(script_path, root):
    relative = os.path.splitext(os.path.relpath(script_path, root))[0]
    return relative.replace(os.sep, ".")


def load_module(script_path):
    root = package_root(os.path.dirname(script_path))
    if root not in sys.path:
        sys.path.insert(0, root)
    name = module_name_for(script_path, root)
    loader = _UncachedLoader(name, script_path)
    spec = importlib.util.spec_from_file_location(name, script_path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    module.__package__ = name.rpartition(".")[0]
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def read_payload(text):
    try:
        return json.loads(text)
    except Exception:
        return text


def print_result(result):
    if isinstance(result, (dict, list)):
        try:
            print(json.dumps(result))
        except Exception:
            print(json.dumps(str(result)))
    else:
        print(result)


def main():
    script_path = os.path.abspath(sys.argv[1])
    function_name = sys.argv[2]
    text = sys.stdin.read()
    module = load_module(script_path)
    payload = read_payload(text)
    function = getattr(module, function_name)
    print_result(function(payload))


# The warm mode. `python3 py_running.py --serve-forks`, with a private socket on
# descriptor 3, loads this file once and then forks a child for each call the
# program sends. The server itself never runs the caller's code: the child leaves
# _serve_forks() set up as if it had been started as `py_running.py SCRIPT FUNCTION`
# (its own standard streams, working folder and arguments, no descriptor or module
# of the server) and carries on below exactly as a fresh interpreter would.
#
# The program speaks on descriptor 3 (a SOCK_SEQPACKET socket, one message each):
#   server -> program  b"ready 1" once loaded, or b"unsupported ..." before exiting
#   program -> server  b"c" SCRIPT NUL FUNCTION with the descriptors stdin, stdout,
#                      stderr, the working folder, the call's own socket and the
#                      call's report socket
# and on the call's own socket the server answers:
#   b"a"           the call was taken (nothing has run if this never comes)
#   b"s" PID       the child runs; a pidfd of it comes along, for the program to kill
#   b"e" ERRNO     no child could be made; the program starts the call the usual way
#   b"x" STATUS    the child ended and was reaped (its raw wait status)
# Closing the call's socket before b"x" kills the child. The report socket goes to
# the child alone: on its way out by _exit_now() it sends b"x" STATUS there once
# its outputs are flushed and closed, so the program need not wait for the kernel
# to take the child's memory down, nor for the server to reap it. Any other end
# (an exception, a signal, a crash) comes from the server only.
#
# A call's cost is mostly the pages its child copies from the server, one fault each
# (every object a child touches, even to count a reference to it, is a write). So
# the server keeps one child forked ahead, which copies in one go the pages children
# were seen to copy (the first child forked reports them), drops what is not its own
# and goes once through the steps of a call on a script of ours, all before the
# call it will run comes: on its link, b"?" (report the copied pages and end) or
# SCRIPT NUL FUNCTION with the descriptors stdin, stdout, stderr, the working
# folder and the call's report socket.
_SERVE_FORKS = "--serve-forks"
_PROTOCOL = b"ready 1"

# What a rehearsal runs: the shape of a small node script, never written anywhere.
_REHEARSAL_SOURCE = b"""import json
LIMIT = 10
def main(payload):
    items = payload.get("items", [])[:LIMIT]
    return {"name": payload.get("name"), "total": sum(i["price"] for i in items), "count": len(items)}
"""
_REHEARSAL_INPUT = '{"name": "rehearsal", "items": [{"id": 1, "price": 1.5}, {"id": 2, "price": 2}]}'


class _RehearsalLoader(_UncachedLoader):
    # The script comes from memory; a cached copy is as missing as it is for the
    # scripts of calls, which are never cached.
    def path_stats(self, path):
        return {"mtime": 0, "size": len(_REHEARSAL_SOURCE)}

    def get_data(self, path):
        if path != self.path:
            raise FileNotFoundError(path)
        return _REHEARSAL_SOURCE


def _rehearse(streams):
    # A call's steps (main() up to _exit_now()'s flush) on a script of ours, without
    # storing the module or changing sys.path. With streams, standard input is read
    # and the result printed, so the caller must have put throwaway pipes on 0, 1, 2.
    script_path = os.path.abspath(__file__)
    root = package_root(os.path.dirname(script_path))
    name = module_name_for(script_path, root)
    added = root not in sys.path
    if added:
        sys.path.insert(0, root)
    loader = _RehearsalLoader(name, script_path)
    spec = importlib.util.spec_from_file_location(name, script_path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    module.__package__ = name.rpartition(".")[0]
    stored = name not in sys.modules
    if stored:
        sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
    finally:
        if stored:
            del sys.modules[name]
        if added:
            sys.path.remove(root)
    _UncachedLoader(name, script_path).get_data(script_path)
    text = sys.stdin.read() if streams else ""
    payload = read_payload(text or _REHEARSAL_INPUT)
    function = getattr(module, "main")
    if streams:
        print_result(function(payload))
        print_result("rehearsal")
        sys.stdout.flush()
        sys.stderr.flush()
    else:
        json.dumps(function(payload))
    module.__dict__.clear()


_FD_BYTES = 4  # a C int
_KEPT = []  # what a child keeps of its server
_REPORT = []  # in a call's child: its report socket and that socket's inode
_REPORT_LIMIT_MS = 5000
_SPARE_NAME = b"tulvar-py-spare"


def _received_fds(ancillary, _socket):
    fds = []
    for level, kind, data in ancillary:
        if level == _socket.SOL_SOCKET and kind == _socket.SCM_RIGHTS:
            fds += [int.from_bytes(data[i:i + _FD_BYTES], sys.byteorder, signed=True)
                    for i in range(0, len(data) - _FD_BYTES + 1, _FD_BYTES)]
    return fds


def _serve_forks():
    # Returns, in a child, the link on which its call will come and the modules it
    # needs for it (no longer in sys.modules); the server itself never returns.
    modules_before = set(sys.modules)
    import _socket
    import gc
    import select

    control = _socket.socket(fileno=3)
    if sys.implementation.name != "cpython" or not hasattr(os, "fork") or not hasattr(os, "pidfd_open"):
        control.send(b"unsupported " + sys.implementation.name.encode())
        os._exit(0)
    os.set_inheritable(3, False)
    try:
        # A child killed with its server: nobody else could report its end.
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        prctl = libc.prctl
        madvise = libc.madvise
        madvise.argtypes = (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
    except Exception:
        prctl = madvise = None
    # Enough rounds for the interpreter to settle the code of a call (its adaptive
    # bytecode rewrites itself over the first runs), so that children do not.
    for _ in range(12):
        _rehearse(False)
    gc.collect()
    # What a child drops from sys.modules, found once: the server imports nothing
    # after this point.
    server_modules = [name for name in sys.modules if name not in modules_before]
    server_pid = os.getpid()
    own_name = None
    try:
        if prctl is not None:
            with open("/proc/self/comm", "rb") as comm:
                own_name = comm.read().rstrip(b"\n")
    except OSError:
        pass
    open_max = os.sysconf("SC_OPEN_MAX")
    poller = select.poll()
    poller.register(3, select.POLLIN)
    by_pidfd = {}   # pidfd -> [pid, channel socket or None]
    by_channel = {}  # channel fd -> pidfd
    spare = None     # [pid, pidfd, link socket] of the child forked ahead
    copied = []      # [start, end) of the pages every child copies, learned below

    def drop_channel(call):
        channel = call[1]
        call[1] = None
        del by_channel[channel.fileno()]
        poller.unregister(channel.fileno())
        channel.close()

    def fork_spare():
        # The next call's child, forked ahead. Returns its link in that child.
        nonlocal spare
        link, child_link = _socket.socketpair(_socket.AF_UNIX, _socket.SOCK_SEQPACKET)
        try:
            # Objects that exist now are never collected by a child: its collections
            # leave their pages alone.
            gc.freeze()
            # Known by its name from birth while it waits (ps, the program's own
            # checks); its call gets the interpreter's name back.
            if own_name is not None:
                prctl(15, _SPARE_NAME)  # PR_SET_NAME
            try:
                pid = os.fork()
            finally:
                if own_name is not None and os.getpid() == server_pid:
                    prctl(15, own_name)
        except OSError:
            link.close()
            child_link.close()
            raise
        if pid == 0:
            link.detach()
            return become_child(child_link)
        child_link.close()
        try:
            pidfd = os.pidfd_open(pid)
        except OSError:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            link.close()
            raise
        spare = [pid, pidfd, link]
        return None

    def become_child(link):
        # Nothing of the server but the link to it.
        try:
            # The pages that the child would copy one fault at a time, copied in
            # one go (MADV_POPULATE_WRITE): a fault costs several times as much.
            for low, high in copied:
                madvise(low, high - low, 23)
            if prctl is not None:
                prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
                if os.getppid() != server_pid:
                    os.kill(os.getpid(), 9)
            keep = link.fileno()
            control.detach()
            for call in by_pidfd.values():
                if call[1] is not None:
                    call[1].detach()
            os.closerange(3, keep)
            os.closerange(keep + 1, open_max)
            # Held on to rather than freed: freeing the server's objects would copy
            # every page they are on, for nothing.
            if len(sys.modules) != len(modules_before) + len(server_modules):
                server_modules[:] = set(sys.modules) - modules_before  # not expected
            _KEPT.extend(sys.modules.pop(name) for name in server_modules)
            _KEPT.extend((control, prctl, poller, by_pidfd, by_channel, drop_channel, fork_spare,
                          become_child, discard_spare, hand_over, start, modules_before))
        except BaseException:
            os._exit(127)
        return link, _socket, prctl, own_name

    def discard_spare():
        nonlocal spare
        pid, pidfd, link = spare
        spare = None
        link.close()
        os.kill(pid, 9)  # not reaped yet, so the pid is still this child's
        os.waitpid(pid, 0)
        os.close(pidfd)

    def hand_over(message, fds):
        # The call's descriptors go to the spare, which is the call's child from
        # then on; a spare that died meanwhile is replaced once. Returns the spare,
        # or the link in a spare forked here.
        nonlocal spare
        for attempt in range(2):
            if spare is None:
                link = fork_spare()
                if link is not None:
                    return link
            try:
                spare[2].sendmsg([message[1:]], [(_socket.SOL_SOCKET, _socket.SCM_RIGHTS,
                                                  b"".join(fd.to_bytes(_FD_BYTES, sys.byteorder) for fd in fds))])
            except OSError:
                discard_spare()
                if attempt == 1:
                    raise
                continue
            taken = spare
            spare = None
            taken[2].close()
            return taken

    def start(message, fds):
        channel = _socket.socket(fileno=fds[4])
        child_fds = fds[:4] + fds[5:]
        try:
            channel.send(b"a")
            taken = hand_over(message, child_fds)
        except OSError as error:
            for passed in child_fds:
                os.close(passed)
            try:
                channel.send(b"e%d" % (error.errno or 0))
            except OSError:
                pass
            channel.close()
            return None
        if not isinstance(taken, list):
            channel.detach()
            return taken
        for passed in child_fds:
            os.close(passed)
        pid, pidfd, _ = taken
        call = by_pidfd[pidfd] = [pid, channel]
        by_channel[channel.fileno()] = pidfd
        poller.register(pidfd, select.POLLIN)
        poller.register(channel.fileno(), select.POLLIN)
        try:
            channel.sendmsg([b"s%d" % pid], [(_socket.SOL_SOCKET, _socket.SCM_RIGHTS,
                                              pidfd.to_bytes(_FD_BYTES, sys.byteorder))])
        except OSError:
            os.kill(pid, 9)
            drop_channel(call)
        return None

    try:
        # A first child, asked which pages it copied on its way to a call.
        link = fork_spare()
        if link is not None:
            return link
        if madvise is not None:
            spare[2].send(b"?")
            answer = select.poll()
            answer.register(spare[2].fileno(), select.POLLIN)
            if answer.poll(_REPORT_LIMIT_MS):
                report = spare[2].recv(1 << 20)
                copied = _page_bounds(report)
        discard_spare()
    except OSError:
        pass
    control.send(_PROTOCOL)
    try:
        link = fork_spare()
        if link is not None:
            return link
    except OSError:
        pass  # the first call tries again
    while True:
        for fd, _ in poller.poll():
            if fd == 3:
                try:
                    message, ancillary, _, _ = control.recvmsg(1 << 16, _socket.CMSG_SPACE(8 * _FD_BYTES))
                except InterruptedError:
                    continue
                if not message:
                    os._exit(0)  # the program is gone
                fds = _received_fds(ancillary, _socket)
                if message[:1] == b"c" and message.count(b"\0") == 1 and len(fds) == 6:
                    link = start(message, fds)
                    if link is not None:
                        return link
                    if spare is None:
                        # The next call's child, forked while this one runs.
                        try:
                            link = fork_spare()
                            if link is not None:
                                return link
                        except OSError:
                            pass
                else:
                    for extra in fds:
                        os.close(extra)
            elif fd in by_pidfd:
                # A descriptor closed and reused within this batch may report an
                # event of its former owner: only a child that has ended counts.
                ended, status = os.waitpid(by_pidfd[fd][0], os.WNOHANG)
                if ended == 0:
                    continue
                call = by_pidfd.pop(fd)
                poller.unregister(fd)
                os.close(fd)
                if call[1] is not None:
                    try:
                        call[1].send(b"x%d" % status)
                    except OSError:
                        pass
                    drop_channel(call)
            elif fd in by_channel:
                # The program closed the call before its end: the child goes.
                call = by_pidfd[by_channel[fd]]
                try:
                    call[1].recv(1, _socket.MSG_DONTWAIT | _socket.MSG_PEEK)
                except BlockingIOError:
                    continue  # an event of the descriptor's former owner
                os.kill(call[0], 9)
                drop_channel(call)


def _copied_pages():
    # The pages this child has made its own since its fork (a page mapped once
    # only, in a writable private mapping), as [start, end) bounds of native
    # 64-bit integers; pages a little apart are joined, copying a few more is cheap.
    page = os.sysconf("SC_PAGE_SIZE")
    gap = 2 * page
    found = []
    with open("/proc/self/maps") as maps:
        lines = maps.read().splitlines()
    with open("/proc/self/pagemap", "rb", buffering=0) as pagemap:
        for line in lines:
            fields = line.split()
            if fields[1][1] != "w" or fields[1][3] != "p" or fields[-1] in ("[vvar]", "[vsyscall]"):
                continue
            low, high = (int(bound, 16) for bound in fields[0].split("-"))
            pagemap.seek(low // page * 8)
            entries = memoryview(pagemap.read((high - low) // page * 8)).cast("Q")
            last = None
            for i, entry in enumerate(entries):
                if entry >> 56 & 1:
                    address = low + i * page
                    if last is not None and address - last[1] <= gap:
                        last[1] = address + page
                    else:
                        last = [address, address + page]
                        found.append(last)
    return b"".join(bound.to_bytes(8, sys.byteorder) for pair in found for bound in pair)


def _rehearse_on_pipes(_socket):
    # Pipes of our own stand for the call's streams (replaced by the call's own).
    stdin_read, stdin_write = os.pipe()
    out_read, out_write = os.pipe()
    os.close(stdin_write)
    os.dup2(stdin_read, 0)
    os.dup2(out_write, 1)
    os.dup2(out_write, 2)
    os.close(stdin_read)
    os.close(out_write)
    _rehearse(True)
    os.close(out_read)
    # And what comes around a call: its message read, the way out.
    _received_fds([(_socket.SOL_SOCKET, _socket.SCM_RIGHTS, bytes(5 * _FD_BYTES))], _socket)
    [os.fsdecode(part) for part in b"script\0function".split(b"\0")]
    import atexit
    del sys.modules["atexit"]


def _page_bounds(report):
    # _copied_pages()'s bounds as (start, end) pairs.
    if len(report) % 16 != 0:
        return []
    bounds = memoryview(report).cast("Q")
    return [(bounds[i], bounds[i + 1]) for i in range(0, len(bounds), 2)]


def _call_waiting(link, _socket):
    # Whether a call came while this child was being set up (calls back to back):
    # it would wait for a rehearsal whose pages it copies anyway.
    try:
        return link.recv(1, _socket.MSG_PEEK | _socket.MSG_DONTWAIT) not in (b"", b"?")
    except OSError:
        return False


def _take_call(link, _socket, prctl, name):
    # In a child forked ahead, with the server's frames gone: one rehearsal (it
    # leaves less to copy and settle than even the pages copied in one go do) unless
    # the call is here already, then the wait for the call, whose streams, working
    # folder and arguments replace ours.
    try:
        if not _call_waiting(link, _socket):
            _rehearse_on_pipes(_socket)
        message, ancillary, _, _ = link.recvmsg(1 << 16, _socket.CMSG_SPACE(5 * _FD_BYTES))
    except BaseException:
        os._exit(127)
    if message == b"?":
        link.send(_copied_pages())
        os._exit(0)
    fds = _received_fds(ancillary, _socket)
    if message.count(b"\0") != 1 or len(fds) != 5:
        os._exit(0)  # not needed after all (nothing came: the server has ended)
    try:
        if prctl is not None and name is not None:
            prctl(15, name)
        link.close()
        os.dup2(fds[0], 0)
        os.dup2(fds[1], 1)
        os.dup2(fds[2], 2)
        os.fchdir(fds[3])
        for passed in fds[:4]:
            if passed > 2:
                os.close(passed)
        # Passed descriptors come without close-on-exec; the call's programs must
        # not get this one.
        os.set_inheritable(fds[4], False)
        _REPORT[:] = [_socket.socket(fileno=fds[4]), os.fstat(fds[4]).st_ino]
        script, function = message.split(b"\0")
        arguments = [os.fsdecode(script), os.fsdecode(function)]
        sys.argv[1:] = arguments
        if hasattr(sys, "orig_argv"):
            sys.orig_argv[-1:] = arguments
    except BaseException:
        os._exit(127)


def _exit_now():
    # What the interpreter does at its end that a caller can see (threads joined,
    # exit functions run, standard streams flushed, status 120 when stdout cannot
    # be written), without tearing down every module: a forked child ends in a
    # fraction of the time. Objects still alive at exit are not finalised, which
    # Python never promises anyway.
    import atexit
    threading = sys.modules.get("threading")
    if threading is not None and hasattr(threading, "_shutdown"):
        threading._shutdown()
    atexit._run_exitfuncs()
    status = 0
    for stream in (sys.stdout, sys.stderr):
        try:
            if stream is not None:
                stream.flush()
        except Exception:
            status = 120
    if _REPORT:
        _report_end(status)
    os._exit(status)


def _report_end(status):
    # The end of a call, told to the program before the exit: standard streams
    # closed first (all the output is in), then the status as a wait status. Only
    # on the call's own socket: the code may have closed it, and its number may
    # belong to something else now.
    channel, inode = _REPORT
    try:
        if os.fstat(channel.fileno()).st_ino != inode:
            return
        for fd in (0, 1, 2):
            try:
                os.close(fd)
            except OSError:
                pass
        channel.send(b"x%d" % ((status & 0xFF) << 8))
    except OSError:
        pass


if __name__ == "__main__":
    forked = sys.argv[1:] == [_SERVE_FORKS]
    if forked:
        _take_call(*_serve_forks())
    main()
    if forked:
        _exit_now()
