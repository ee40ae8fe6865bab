#!/usr/bin/env python3
"""Checks deploy/kubernetes/bulk-test.yaml: the fields a cluster acts on, and the
shell commands of its pods run for real against the built tulvar-run, with the
volume paths moved into a temporary folder. No cluster is needed.

usage: check_manifest.py MANIFEST TULVAR_RUN
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import yaml

MANIFEST, TULVAR_RUN = sys.argv[1], sys.argv[2]


def load():
    with open(MANIFEST, encoding="utf-8") as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def by_kind_and_name(docs):
    return {(d["kind"], d["metadata"]["name"]): d for d in docs}


def script(container):
    command = container["command"]
    assert command[:2] == ["sh", "-c"], command
    return command[2]


class Manifest(unittest.TestCase):
    def setUp(self):
        self.docs = by_kind_and_name(load())
        self.shards = self.docs[("Job", "tulvar-bulk-test")]
        self.merge = self.docs[("Job", "tulvar-bulk-merge")]
        self.pvc = self.docs[("PersistentVolumeClaim", "tulvar-results")]
        self.n = self.shards["spec"]["completions"]

    def test_shards_are_an_indexed_job_of_n_pods_at_once(self):
        spec = self.shards["spec"]
        self.assertEqual(self.shards["apiVersion"], "batch/v1")
        self.assertEqual(spec["completionMode"], "Indexed")
        self.assertGreaterEqual(self.n, 2)
        self.assertEqual(spec["parallelism"], self.n)
        self.assertEqual(spec["template"]["spec"]["restartPolicy"], "Never")
        # A usage error is final: no retries of a bad flow.
        rule = spec["podFailurePolicy"]["rules"][0]
        self.assertEqual(rule["action"], "FailJob")
        self.assertEqual(rule["onExitCodes"], {"containerName": "shard", "operator": "In", "values": [2]})
        (container,) = spec["template"]["spec"]["containers"]
        self.assertEqual(container["name"], "shard")
        text = script(container)
        self.assertIn('--shard "${JOB_COMPLETION_INDEX}/%d"' % self.n, text)
        self.assertIn('--report "/results/shard-${JOB_COMPLETION_INDEX}.json"', text)
        self.assertIn("/flow/flow.json", text)
        # Secrets come from a mounted Secret, as a file of sensitive variables.
        self.assertIn("--secret-file /secrets/secrets.env", text)
        self.assertIn("--strict-vars", text)
        volume = {v["name"]: v for v in spec["template"]["spec"]["volumes"]}["secrets"]["secret"]
        self.assertEqual(volume["secretName"], "tulvar-secrets")
        self.assertEqual(volume["defaultMode"], 0o400)
        mounts = {m["name"]: m for m in container["volumeMounts"]}
        self.assertEqual(mounts["secrets"]["mountPath"], "/secrets")
        self.assertTrue(mounts["secrets"]["readOnly"])

    def test_volumes_join_the_flow_the_shards_and_the_merge(self):
        self.assertEqual(self.pvc["spec"]["accessModes"], ["ReadWriteMany"])
        for job in (self.shards, self.merge):
            pod = job["spec"]["template"]["spec"]
            volumes = {v["name"]: v for v in pod["volumes"]}
            self.assertEqual(volumes["results"]["persistentVolumeClaim"]["claimName"], "tulvar-results")
            for c in pod["containers"] + pod.get("initContainers", []):
                mounts = {m["name"]: m["mountPath"] for m in c["volumeMounts"]}
                self.assertEqual(mounts["results"], "/results")
        pod = self.shards["spec"]["template"]["spec"]
        self.assertEqual({v["name"]: v for v in pod["volumes"]}["flow"]["configMap"]["name"], "tulvar-flow")
        self.assertEqual({m["name"]: m["mountPath"] for m in pod["containers"][0]["volumeMounts"]}["flow"], "/flow")

    def test_merge_waits_for_every_shard(self):
        pod = self.merge["spec"]["template"]["spec"]
        self.assertEqual(pod["restartPolicy"], "Never")
        (wait,) = pod["initContainers"]
        self.assertRegex(script(wait), r"-ge %d\b" % self.n)
        self.assertIn("tulvar-run merge /results/shard-*.json", script(pod["containers"][0]))

    def test_the_pod_commands_run_as_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, HOME=os.path.join(tmp, "home"), XDG_CONFIG_HOME=os.path.join(tmp, "xdg"),
                       PATH=os.path.dirname(os.path.abspath(TULVAR_RUN)) + os.pathsep + os.environ["PATH"])
            os.makedirs(os.path.join(tmp, "flow"))
            os.makedirs(os.path.join(tmp, "results"))
            flow = {"name": "K", "nodes": [{"id": "s", "type": "Start", "config": {"payload": "7"}},
                                           {"id": "e", "type": "End"}],
                    "edges": [{"id": "se", "from": "s", "to": "e"}]}
            with open(os.path.join(tmp, "flow", "flow.json"), "w") as f:
                json.dump(flow, f)

            def run(text, **extra):
                text = text.replace("/results", os.path.join(tmp, "results")).replace("/flow/", os.path.join(tmp, "flow") + "/")
                text = text.replace("/secrets/", os.path.join(tmp, "secrets") + "/")
                return subprocess.run(["sh", "-c", text], env=dict(env, **extra), timeout=120,
                                      capture_output=True, text=True)

            shard = script(self.shards["spec"]["template"]["spec"]["containers"][0])
            for i in range(self.n):
                done = run(shard, JOB_COMPLETION_INDEX=str(i))
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(tmp, "results", "shard-%d.out" % i)) as f:
                    self.assertEqual(f.read(), "7\n")
            pod = self.merge["spec"]["template"]["spec"]
            self.assertEqual(run(script(pod["initContainers"][0])).returncode, 0)
            merged = run(script(pod["containers"][0]))
            # This flow has no loop, so the manifest's thresholds have nothing to pass on.
            self.assertEqual(merged.returncode, 3, merged.stderr)
            self.assertIn("threshold errors==0 broken: no measured EndPoint in the run", merged.stderr)
            with open(os.path.join(tmp, "results", "merged.json")) as f:
                report = json.load(f)
            self.assertEqual(report["shards"], list(range(self.n)))
            self.assertEqual(report["outcome"], "passed")
            self.assertTrue(os.path.exists(os.path.join(tmp, "results", "junit.xml")))

            # A run that fails still leaves its report and lets the pod succeed; bad
            # input fails the pod with 2, which the failure policy makes final.
            with open(os.path.join(tmp, "flow", "flow.json"), "w") as f:
                json.dump(dict(flow, edges=[]), f)
            self.assertEqual(run(shard, JOB_COMPLETION_INDEX="0").returncode, 0)
            with open(os.path.join(tmp, "flow", "flow.json"), "w") as f:
                f.write("not json")
            self.assertEqual(run(shard, JOB_COMPLETION_INDEX="0").returncode, 2)

            # With the Secret mounted, its values reach the requests and no file of
            # the results; a name nothing defines stops the shard with 2.
            secret = "s3cret-from-the-cluster"
            with open(os.path.join(tmp, "flow", "flow.json"), "w") as f:
                json.dump(self.secret_flow(), f)
            self.assertEqual(run(shard, JOB_COMPLETION_INDEX="0").returncode, 2)
            os.makedirs(os.path.join(tmp, "secrets"))
            with open(os.path.join(tmp, "secrets", "secrets.env"), "w") as f:
                f.write("# mounted from tulvar-secrets\nTOKEN=%s\n" % secret)
            done = run(shard, JOB_COMPLETION_INDEX="0")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertNotIn(secret, done.stderr)
            for name in os.listdir(os.path.join(tmp, "results")):
                with open(os.path.join(tmp, "results", name), errors="replace") as f:
                    self.assertNotIn(secret, f.read(), name)
            with open(os.path.join(tmp, "results", "shard-0.json")) as f:
                self.assertIn("/***", json.dumps(json.load(f)))  # the URL as the error writes it

    @staticmethod
    def secret_flow():
        # A request to a port nobody listens on: its error describes the request.
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        endpoint = {"id": "call", "type": "EndPoint", "name": "call",
                    "config": {"method": "GET", "url": "http://127.0.0.1:%d/{{TOKEN}}" % port,
                               "auth": {"type": "bearer", "bearerToken": "{{TOKEN}}"}}}
        return {"name": "S", "nodes": [{"id": "s", "type": "Start", "config": {"payload": "{}"}}, endpoint,
                                       {"id": "e", "type": "End"}],
                "edges": [{"id": "a", "from": "s", "to": "call"}, {"id": "b", "from": "call", "to": "e"}]}


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
