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


if __name__ == "__main__":
    main()
