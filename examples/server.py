"""A small HTTP API for the example flows: start it, then run a flow against it.

    python3 server.py              # listens on 127.0.0.1:8808, as the flows expect
    tulvar-run chaining.json

--port 0 takes a free port and prints it ("listening on 127.0.0.1:PORT"); the flows
then need their base URL changed to match.
"""
import argparse
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

USERS = {
    "7": {"id": 7, "name": "Ana", "status": "active"},
    "8": {"id": 8, "name": "Bo", "status": "suspended"},
}
ORDERS = {
    "7": [{"id": "o-1", "total": 12.5}, {"id": "o-2", "total": 30}],
    "8": [],
}


class Handler(BaseHTTPRequestHandler):
    server_version = "tulvar-examples/1"
    counts = {}
    lock = threading.Lock()

    def log_message(self, *args):  # quiet: the flows' output is what matters
        pass

    def reply(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return {"text": raw.decode(errors="replace")}

    def count(self, path):
        with self.lock:
            self.counts[path] = self.counts.get(path, 0) + 1

    def do_GET(self):
        url = urlparse(self.path)
        self.count(url.path)
        query = parse_qs(url.query)
        if url.path.startswith("/users/"):
            user = USERS.get(url.path.rsplit("/", 1)[1])
            return self.reply(200, user) if user else self.reply(404, {"error": "no such user"})
        if url.path == "/orders":
            return self.reply(200, {"orders": ORDERS.get(query.get("user", [""])[0], [])})
        if url.path == "/stats":  # how many calls each path had, for checking a bulk test
            with self.lock:
                return self.reply(200, dict(self.counts))
        self.reply(404, {"error": "not found"})

    def do_POST(self):
        url = urlparse(self.path)
        self.count(url.path)
        data = self.body()
        if url.path == "/login":
            user = str(data.get("user", ""))
            answer = {"token": "t-" + user, "userId": 7 if user == "ana" else 8}
            if "attempt" in data:
                answer["attempt"] = data["attempt"]
            return self.reply(200, answer)
        if url.path == "/orders/search":
            if not str(data.get("token", "")).startswith("t-"):
                return self.reply(401, {"error": "no token"})
            return self.reply(200, {"user": data.get("user"), "orders": ORDERS.get(str(data.get("userId")), [])})
        if url.path == "/echo":
            return self.reply(200, data)
        self.reply(404, {"error": "not found"})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8808)
    port = parser.parse_args().port
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
