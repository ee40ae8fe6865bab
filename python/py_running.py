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
#                      stderr, the working folder and the call's own socket
# and on the call's own socket the server answers:
#   b"a"           the call was taken (nothing has run if this never comes)
#   b"s" PID       the child runs; a pidfd of it comes along, for the program to kill
#   b"e" ERRNO     no child could be made; the program starts the call the usual way
#   b"x" STATUS    the child ended and was reaped (its raw wait status)
# Closing the call's socket before b"x" kills the child.
_SERVE_FORKS = "--serve-forks"
_PROTOCOL = b"ready 1"


def _serve_forks():
    modules_before = set(sys.modules)
    import _socket
    import select

    control = _socket.socket(fileno=3)
    if sys.implementation.name != "cpython" or not hasattr(os, "fork") or not hasattr(os, "pidfd_open"):
        control.send(b"unsupported " + sys.implementation.name.encode())
        os._exit(0)
    os.set_inheritable(3, False)
    try:
        # A child killed with its server: nobody else could report its end.
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except Exception:
        prctl = None
    server_pid = os.getpid()
    fd_bytes = 4  # a C int
    poller = select.poll()
    poller.register(3, select.POLLIN)
    by_pidfd = {}   # pidfd -> [pid, channel socket or None]
    by_channel = {}  # channel fd -> pidfd
    control.send(_PROTOCOL)

    def received_fds(ancillary):
        fds = []
        for level, kind, data in ancillary:
            if level == _socket.SOL_SOCKET and kind == _socket.SCM_RIGHTS:
                fds += [int.from_bytes(data[i:i + fd_bytes], sys.byteorder, signed=True)
                        for i in range(0, len(data) - fd_bytes + 1, fd_bytes)]
        return fds

    def drop_channel(call):
        channel = call[1]
        call[1] = None
        del by_channel[channel.fileno()]
        poller.unregister(channel.fileno())
        channel.close()

    def start(message, fds):
        script, function = message[1:].split(b"\0")
        channel = _socket.socket(fileno=fds[4])
        try:
            channel.send(b"a")
            pid = os.fork()
        except OSError as error:
            for passed in fds[:4]:
                os.close(passed)
            try:
                channel.send(b"e%d" % (error.errno or 0))
            except OSError:
                pass
            channel.close()
            return False
        if pid == 0:
            # The child: its three streams and nothing else of the server.
            try:
                if prctl is not None:
                    prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
                    if os.getppid() != server_pid:
                        os.kill(os.getpid(), 9)
                control.detach()
                channel.detach()
                for call in by_pidfd.values():
                    if call[1] is not None:
                        call[1].detach()
                os.dup2(fds[0], 0)
                os.dup2(fds[1], 1)
                os.dup2(fds[2], 2)
                os.fchdir(fds[3])
                os.closerange(3, os.sysconf("SC_OPEN_MAX"))
                for name in set(sys.modules) - modules_before:
                    del sys.modules[name]
                arguments = [os.fsdecode(script), os.fsdecode(function)]
                sys.argv[1:] = arguments
                if hasattr(sys, "orig_argv"):
                    sys.orig_argv[-1:] = arguments
            except BaseException:
                os._exit(127)
            return True
        for passed in fds[:4]:
            os.close(passed)
        pidfd = os.pidfd_open(pid)
        call = by_pidfd[pidfd] = [pid, channel]
        by_channel[channel.fileno()] = pidfd
        poller.register(pidfd, select.POLLIN)
        poller.register(channel.fileno(), select.POLLIN)
        try:
            channel.sendmsg([b"s%d" % pid], [(_socket.SOL_SOCKET, _socket.SCM_RIGHTS,
                                              pidfd.to_bytes(fd_bytes, sys.byteorder))])
        except OSError:
            os.kill(pid, 9)
            drop_channel(call)
        return False

    while True:
        for fd, _ in poller.poll():
            if fd == 3:
                try:
                    message, ancillary, _, _ = control.recvmsg(1 << 16, _socket.CMSG_SPACE(8 * fd_bytes))
                except InterruptedError:
                    continue
                if not message:
                    os._exit(0)  # the program is gone
                fds = received_fds(ancillary)
                if message[:1] == b"c" and message.count(b"\0") == 1 and len(fds) == 5:
                    if start(message, fds):
                        return True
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
    os._exit(status)


if __name__ == "__main__":
    forked = sys.argv[1:] == [_SERVE_FORKS] and _serve_forks()
    main()
    if forked:
        _exit_now()
