#!/usr/bin/env python3
"""The step protocol of app_server.py against polls made here: a poll the engine drops may take
its step along (the server writes the answer into a connection that is already gone), and the
page's next poll must still get that step; a step the page has taken never comes twice."""

import http.client
import json
import os
import socket
import subprocess
import sys
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app_server.py")
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


class StepProtocolTest(unittest.TestCase):
    def setUp(self):
        self.server = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--root", PAGES],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.server.stdout.readline())["listening"]

    def tearDown(self):
        self.server.stdin.close()
        self.server.wait(timeout=10)
        self.server.stdout.close()

    def queue(self, step_id):
        self.server.stdin.write(json.dumps({"page": "p", "id": step_id}) + "\n")
        self.server.stdin.flush()

    def poll(self, after):
        """The id of the step a poll gets; None for 204 (none within the server's ten seconds)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            connection.request("GET", f"/next?page=p&after={after}")
            response = connection.getresponse()
            body = response.read()
            return json.loads(body)["id"] if response.status == 200 else None
        finally:
            connection.close()

    def dropped_poll(self):
        """A poll whose client is gone before its answer: the answer, step and all, goes
        nowhere."""
        with socket.create_connection(("127.0.0.1", self.port)) as dropped:
            dropped.sendall(b"GET /next?page=p&after=0 HTTP/1.0\r\n\r\n")

    def test_a_step_taken_by_a_dropped_poll_comes_again(self):
        self.queue(1)
        self.dropped_poll()
        self.assertEqual(self.poll(after=0), 1)

    def test_a_step_the_page_has_taken_does_not_come_again(self):
        self.queue(1)
        self.queue(2)
        self.assertEqual(self.poll(after=0), 1)
        self.assertEqual(self.poll(after=1), 2)
        self.queue(3)
        self.assertEqual(self.poll(after=2), 3)


if __name__ == "__main__":
    unittest.main()
