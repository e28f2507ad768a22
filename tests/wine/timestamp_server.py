#!/usr/bin/env python3
"""An RFC 3161 timestamp server on the loopback interface, answering with `openssl ts -reply`.

    timestamp_server.py <folder with tsa.cnf, tsa.key, tsa.pem, ca.pem> <port file>

Writes the port it listens on to <port file> once it listens, and serves until it is ended.
"""
import http.server
import os
import subprocess
import sys
import tempfile

folder, port_file = sys.argv[1], sys.argv[2]


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as scratch:
            query_path = os.path.join(scratch, "query.tsq")
            reply_path = os.path.join(scratch, "reply.tsr")
            with open(query_path, "wb") as out:
                out.write(query)
            done = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                 "-queryfile", query_path, "-inkey", os.path.join(folder, "tsa.key"),
                 "-signer", os.path.join(folder, "tsa.pem"),
                 "-chain", os.path.join(folder, "ca.pem"), "-out", reply_path],
                capture_output=True)
            if done.returncode != 0:
                sys.stderr.write(done.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(reply_path, "rb") as reply_file:
                reply = reply_file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):
        sys.stderr.write("timestamp server: " + (format % args) + "\n")


server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
with open(port_file + ".partial", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".partial", port_file)
server.serve_forever()
