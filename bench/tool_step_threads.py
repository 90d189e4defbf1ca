#!/usr/bin/env python3
"""The thread count of the real program at the peak of one model step with N tool calls.

A scripted model (a fake OpenAI-style server on 127.0.0.1) asks for N tool calls in one step
(grep calls over a tree, or bash calls that sleep a second), then answers with text; the
program runs headless in yolo mode, and its threads (/proc/PID/task) are counted every
millisecond from the message until the model's second request. Prints the idle count and the
peak.

Usage: bench/tool_step_threads.py [--tool grep|bash] [--calls 20] [--tree /usr/include]
                                  [--program build/quillmere]
"""
import argparse
import http.server
import json
import os
import subprocess
import tempfile
import threading
import time
import urllib.request


def sse(delta, finish=None):
    body = {"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "m",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    return "data: " + json.dumps(body) + "\n\n"


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", choices=["grep", "bash"], default="grep")
    ap.add_argument("--calls", type=int, default=20)
    ap.add_argument("--tree", default="/usr/include")
    ap.add_argument("--program", default=os.path.join(here, "build", "quillmere"))
    a = ap.parse_args()

    if a.tool == "grep":
        args = {"pattern": "[a-z_]+\\s*\\(", "path": a.tree, "output_mode": "count"}
        what = f"grep calls over {a.tree}"
    else:
        args = {"command": "sleep 1"}
        what = "bash calls of sleep 1"
    calls = [{"index": i, "id": f"call_{i}", "type": "function",
              "function": {"name": a.tool, "arguments": json.dumps(args)}}
             for i in range(a.calls)]
    replies = [sse({"tool_calls": calls}) + sse({}, "tool_calls") + "data: [DONE]\n\n",
               sse({"content": "done"}) + sse({}, "stop") + "data: [DONE]\n\n"]
    requests = []

    class Model(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            body = replies[min(len(requests), len(replies) - 1)]
            requests.append(time.monotonic())
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Content-Length", str(len(body.encode())))
            self.end_headers()
            self.wfile.write(body.encode())

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    with tempfile.TemporaryDirectory() as root:
        env = {"HOME": f"{root}/home", "XDG_DATA_HOME": f"{root}/data", "XDG_RUNTIME_DIR": root,
               "QUILLMERE_TEST_MOCK_KEYRING": "1", "NO_COLOR": "1", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        os.makedirs(env["HOME"])
        os.makedirs(env["XDG_DATA_HOME"])
        prog = subprocess.Popen([a.program, "--headless", "--port", "0"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            url = None
            for line in prog.stdout:
                if line.startswith("QUILLMERE_HEADLESS_URL="):
                    url = line.strip().split("=", 1)[1]
                    break
            base, token = url.split("/?token=")

            def call(command, args):
                req = urllib.request.Request(f"{base}/ipc/{command}", data=json.dumps(args).encode(), method="POST",
                                             headers={"Authorization": f"Bearer {token}",
                                                      "Content-Type": "application/json"})
                with urllib.request.urlopen(req, timeout=120) as r:
                    return json.loads(r.read())

            tasks = f"/proc/{prog.pid}/task"
            time.sleep(1.0)  # start-up jobs settle
            conv = call("create_conversation", {"req": {"title": "threads"}})["id"]
            call("update_conversation_settings", {"conversationId": conv, "req": {
                "enabled_mcp_server_ids": [f"builtin-{a.tool}"], "permission_mode": "yolo"}})
            idle = len(os.listdir(tasks))
            call("send_message", {"conversationId": conv, "content": "Search", "provider": "lmstudio",
                                  "model": "m", "baseUrl": f"http://127.0.0.1:{server.server_address[1]}"})
            peak = idle
            deadline = time.monotonic() + 300
            while len(requests) < 2 and time.monotonic() < deadline:
                peak = max(peak, len(os.listdir(tasks)))
                time.sleep(0.001)
            print(f"program: {a.program}")
            print(f"step of {a.calls} {what}: idle {idle} threads, peak {peak}")
        finally:
            prog.terminate()
            prog.wait(timeout=30)
    server.shutdown()


if __name__ == "__main__":
    main()
