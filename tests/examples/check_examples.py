"""Every example flow runs with tulvar-run against the examples' own server, started
here on a free port: the flows name http://127.0.0.1:8808, and each is run from a
copy whose base URL points at this server instead.

    check_examples.py TULVAR_RUN SOURCE_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

TULVAR_RUN, SOURCE = sys.argv[1], sys.argv[2]
EXAMPLES = os.path.join(SOURCE, "examples")
BASE = "http://127.0.0.1:8808"


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen([sys.executable, os.path.join(EXAMPLES, "server.py"), "--port", "0"],
                                      stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        match = re.fullmatch(r"listening on (127\.0\.0\.1:\d+)\n", line)
        if not match:
            cls.server.kill()
            raise AssertionError(f"the example server said {line!r}")
        cls.base = "http://" + match.group(1)
        cls.tmp = tempfile.mkdtemp(prefix="tulvar-examples-")

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_example(self, name, *options):
        with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
            text = f.read()
        flow = os.path.join(self.tmp, name)
        with open(flow, "w", encoding="utf-8") as f:
            f.write(text.replace(BASE, self.base))
        home = os.path.join(self.tmp, "home-" + name)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = home
        # The Python nodes start the interpreter the settings name; the default is "python".
        settings = os.path.join(home, ".config", "MervaleTulvar", "config.json")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            json.dump({"ConfigPython": {"PathInterpret": "/usr/bin/python3", "FunctionExecute": "main"}}, f)
        proc = subprocess.run([TULVAR_RUN, "--quiet", *options, flow], capture_output=True, text=True,
                              env=env, timeout=120, cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout

    def stats(self):
        with urllib.request.urlopen(self.base + "/stats") as r:
            return json.load(r)

    def test_every_flow_names_the_servers_base_url_and_nothing_else(self):
        for name in sorted(os.listdir(EXAMPLES)):
            if not name.endswith(".json") or name == "hello.json":
                continue
            with self.subTest(example=name), open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
                urls = re.findall(r'https?://[^/"]+', f.read())
                self.assertTrue(urls)
                self.assertEqual(set(urls), {BASE})

    def test_hello(self):
        self.assertEqual(json.loads(self.run_example("hello.json")),
                         {"welcome": {"name": "Ana", "role": "admin", "roles": ["admin", "dev"]}})

    def test_chaining_builds_the_second_body_from_two_earlier_answers(self):
        self.assertEqual(json.loads(self.run_example("chaining.json")),
                         {"user": "ana", "orders": [{"id": "o-1", "total": 12.5}, {"id": "o-2", "total": 30}]})

    def test_routing_takes_the_route_of_an_active_user(self):
        self.assertEqual(json.loads(self.run_example("routing.json")),
                         {"orders": [{"id": "o-1", "total": 12.5}, {"id": "o-2", "total": 30}]})

    def test_parallel_joins_both_answers(self):
        self.assertEqual(json.loads(self.run_example("parallel.json")), {"fork": {
            "orders": {"orders": [{"id": "o-1", "total": 12.5}, {"id": "o-2", "total": 30}]},
            "user": {"id": 7, "name": "Ana", "status": "active"}}})

    def test_bulk_test_calls_once_per_range_value_with_the_list_cycling(self):
        before = self.stats().get("/login", 0)
        summary = json.loads(self.run_example("bulk-test.json"))["loop"]
        self.assertEqual(self.stats().get("/login", 0) - before, 6)
        answers = {n: record["RESULTADO"] for n, record in summary["login"].items()}
        # The range numbers the attempts; the user list cycles under it.
        self.assertEqual(answers, {str(n): {"token": "t-" + ["ana", "bo", "cy"][(n - 1) % 3],
                                            "userId": 7 if n % 3 == 1 else 8, "attempt": str(n)} for n in range(1, 7)})
        self.assertEqual(summary["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"]["CANTIDAD_DE_ITERACIONES_PRINCIPALES"], 6)

    def test_python_adds_up_the_totals(self):
        self.assertEqual(json.loads(self.run_example("python.json")), {"orders": 2, "total": 42.5})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
