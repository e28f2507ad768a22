#!/usr/bin/python3
"""A scripted HTTPS server on 127.0.0.1 for tests of the HTTPS client and the updater.

Start:  https_server.py --dir DIR [--names IP:127.0.0.1,DNS:localhost] [--max-seconds 900]

It makes a throw-away CA and a server certificate for --names in DIR with the openssl tool,
listens on an ephemeral loopback port and prints one JSON line:
    {"port": 40123, "ca_file": "DIR/ca.pem"}
It is then driven by JSON lines on stdin, each answered by one JSON line on stdout:
    {"op": "route", "path": "/x", ...}   set the answer for a path (fields below)  -> {"ok": true}
    {"op": "requests"}                    the requests received so far  -> {"requests": [...]}
    {"op": "clear"}                       forget the recorded requests  -> {"ok": true}
    {"op": "quit"}                        stop                          -> {"ok": true}
It also stops when stdin closes (so it never outlives the test that started it) and after
--max-seconds in any case.

Route fields (all optional except path):
    status        status code (200)
    reason        reason phrase (the standard one)
    headers       [[name, value], ...] added to the answer
    body_hex      the body as hex text          } at most one of these three;
    body_file     a file whose bytes are the body } without any the body is empty
    body_size     a generated body of this many bytes: byte i is i % 251
    transfer      "length" (Content-Length, default), "chunked", or "close" (ends at close)
    chunk_size    bytes per chunk for "chunked" (4096)
    fault         "none"; "cut": send fault_after body bytes, then close cleanly;
                  "reset": the same but end with a TCP reset; "stall": read the request and send
                  nothing; "stall_after_headers": send the head and fault_after body bytes, then
                  nothing. A stall holds the connection for stall_seconds (60) or until stop.
    fault_after   body bytes sent before the fault (0)
    stall_seconds how long a stalled connection is held open

A path without a route is answered 404. Each answer closes its connection.
"""

import argparse
import http
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

HEAD_LIMIT = 64 * 1024
IO_TIMEOUT = 10


def make_certificates(directory, names):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    with open(os.path.join(directory, "server.ext"), "w") as ext:
        ext.write("basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  f"subjectAltName={names}\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Zentik Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=zentik test server")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")
    return os.path.join(directory, "ca.pem")


class Server:
    def __init__(self, directory, names):
        self.ca_file = make_certificates(directory, names)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(directory, "server.pem"),
                                     os.path.join(directory, "server.key"))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.routes = {}
        self.requests = []

    def serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        tls = None
        try:
            conn.settimeout(IO_TIMEOUT)
            tls = self.context.wrap_socket(conn, server_side=True)
            request = self.read_request(tls)
            if request is None:
                return
            with self.lock:
                self.requests.append(request)
                route = self.routes.get(request["path"].split("?", 1)[0])
            self.answer(tls, route)
        except (ssl.SSLError, ConnectionError, socket.timeout):
            pass  # clients that refuse our certificate or hang up are part of the tests
        except Exception as error:  # noqa: BLE001 - a handler must never take the server down
            print(f"https_server: {error!r}", file=sys.stderr, flush=True)
        finally:
            (tls or conn).close()

    @staticmethod
    def read_request(tls):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = tls.recv(4096)
            if not piece or len(data) > HEAD_LIMIT:
                return None
            data += piece
        lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        method, path, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name.strip(), value.strip()])
        return {"method": method, "path": path, "headers": headers}

    def answer(self, tls, route):
        if route is None:
            route = {"status": 404, "body": b"not found\n"}
        fault = route.get("fault", "none")
        if fault == "stall":
            self.stop.wait(route.get("stall_seconds", 60))
            return

        status = route.get("status", 200)
        reason = route.get("reason")
        if reason is None:
            try:
                reason = http.HTTPStatus(status).phrase
            except ValueError:
                reason = "Unknown"
        body = route.get("body", b"")
        transfer = route.get("transfer", "length")
        head = [f"HTTP/1.1 {status} {reason}", "Connection: close"]
        head += [f"{name}: {value}" for name, value in route.get("headers", [])]
        if transfer == "length":
            head.append(f"Content-Length: {len(body)}")
        elif transfer == "chunked":
            head.append("Transfer-Encoding: chunked")
        tls.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))

        if fault == "none":
            self.send_body(tls, body, transfer, route.get("chunk_size", 4096))
            if transfer == "chunked":
                tls.sendall(b"0\r\n\r\n")
            self.close_cleanly(tls)
            return

        partial = body[:route.get("fault_after", 0)]
        self.send_body(tls, partial, transfer, route.get("chunk_size", 4096))
        if fault == "cut":
            self.close_cleanly(tls)
        elif fault == "reset":
            tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif fault == "stall_after_headers":
            self.stop.wait(route.get("stall_seconds", 60))

    @staticmethod
    def send_body(tls, body, transfer, chunk_size):
        if transfer != "chunked":
            tls.sendall(body)
            return
        for start in range(0, len(body), chunk_size):
            piece = body[start:start + chunk_size]
            tls.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")

    @staticmethod
    def close_cleanly(tls):
        # A TLS close_notify, so a cut-off body is the HTTP layer's to notice, not the TLS layer's.
        try:
            tls.settimeout(2)
            tls.unwrap()
        except (ssl.SSLError, OSError):
            pass

    def command(self, message):
        op = message.get("op")
        if op == "route":
            route = dict(message)
            if "body_hex" in route:
                route["body"] = bytes.fromhex(route["body_hex"])
            elif "body_file" in route:
                with open(route["body_file"], "rb") as file:
                    route["body"] = file.read()
            elif "body_size" in route:
                size = route["body_size"]
                pattern = bytes(range(251))
                route["body"] = (pattern * (size // len(pattern) + 1))[:size]
            with self.lock:
                self.routes[route["path"]] = route
            return {"ok": True}
        if op == "requests":
            with self.lock:
                return {"requests": list(self.requests)}
        if op == "clear":
            with self.lock:
                self.requests.clear()
            return {"ok": True}
        if op == "quit":
            return {"ok": True}
        return {"error": f"unknown op {op!r}"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--names", default="IP:127.0.0.1,DNS:localhost")
    parser.add_argument("--max-seconds", type=float, default=900)
    args = parser.parse_args()

    # Whatever happens to the test that started us, the server does not outlive this bound.
    deadline = threading.Timer(args.max_seconds, lambda: os._exit(3))
    deadline.daemon = True
    deadline.start()

    server = Server(args.dir, args.names)
    threading.Thread(target=server.serve, daemon=True).start()
    print(json.dumps({"port": server.port, "ca_file": server.ca_file}), flush=True)

    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            message = json.loads(line)
            reply = server.command(message)
        except Exception as error:  # noqa: BLE001 - report a bad command, keep serving
            message, reply = {}, {"error": repr(error)}
        print(json.dumps(reply), flush=True)
        if message.get("op") == "quit":
            break

    server.stop.set()
    server.listener.close()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
