#!/usr/bin/env python3
"""Local HTTP/HTTPS server for tests: fixed and close-delimited bodies, a slow
trickle, status pages, redirect chains, static files, and a TLS listener that
can drop its first connections. Binds 127.0.0.1 unless --bind names another
loopback address. See README.md."""

import argparse
import http.server
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

DEFAULT_SIZE = 1024


def pattern(offset, length):
    """Deterministic body bytes: byte i of a body is i % 251."""
    return bytes((offset + i) % 251 for i in range(length))


class EventLog:
    """One line per connection and per request, for tests that count tries."""

    def __init__(self, path):
        self._file = open(path, "a", buffering=1) if path else None
        self._lock = threading.Lock()

    def write(self, line):
        if self._file is None:
            return
        with self._lock:
            self._file.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestHttpServer/1"

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            self.request.do_handshake()  # a refused peer ends the connection here
            self.request.settimeout(None)
        super().setup()

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.server.events.write("REQUEST GET " + self.path)
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = [p for p in url.path.split("/") if p != ""]
        route = parts[0] if parts else ""
        try:
            if route == "fixed":
                time.sleep(float(query.get("wait", 0)))
                self.send_fixed(int(query.get("size", DEFAULT_SIZE)), query)
            elif route == "nolength":
                self.send_close_delimited(int(query.get("size", DEFAULT_SIZE)))
            elif route == "slow":
                size = int(query["size"]) if "size" in query else None
                self.send_trickle(size, int(query.get("rate", 10)), query.get("length") != "0",
                                  query)
            elif route == "cut":
                self.send_cut(int(query.get("size", DEFAULT_SIZE)), int(query.get("sent", 0)),
                              float(query.get("hold", 0)))
            elif route == "status" and len(parts) >= 2:
                self.send_status(int(parts[1]))
            elif route == "redirect" and len(parts) >= 3:
                self.send_redirect(int(parts[1]), "/".join(parts[2:]), url.query,
                                   float(query.get("hold", 0)))
            elif route == "files" and self.server.root:
                self.send_static("/".join(parts[1:]))
            elif route == "slowfiles" and self.server.root:
                self.send_static("/".join(parts[1:]), slices=10)
            elif route == "setcookie":
                self.send_set_cookies([v for k, v in urllib.parse.parse_qsl(url.query) if k == "c"])
            elif route == "echocookie":
                self.send_cookie_echo()
            else:
                self.send_status(404)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def send_content_headers(self, query):
        """Content-Type from type= (octet-stream by default); attachment=NAME
        adds Content-Disposition with that file name as given."""
        self.send_header("Content-Type", query.get("type", "application/octet-stream"))
        if "attachment" in query:
            self.send_header("Content-Disposition",
                             'attachment; filename="%s"' % query["attachment"])

    def send_fixed(self, size, query):
        self.send_response(200)
        self.send_content_headers(query)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.write_pattern(size)

    def send_close_delimited(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.write_pattern(size)
        self.close_connection = True

    def send_trickle(self, size, rate, announce, query):
        """rate bytes per second in ten slices; endless when size is None;
        close-delimited when announce is false. With gate=PATH the second
        half of a sized body waits until the file PATH exists."""
        self.send_response(200)
        self.send_content_headers(query)
        if size is None or not announce:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        sent = 0
        gate = query.get("gate")
        while size is None or sent < size:
            while gate and size is not None and sent >= size // 2 and not os.path.exists(gate):
                time.sleep(0.05)
            slice_len = max(1, rate // 10)
            if size is not None:
                slice_len = min(slice_len, size - sent)
            self.wfile.write(pattern(sent, slice_len))
            self.wfile.flush()
            sent += slice_len
            time.sleep(slice_len / rate)

    def send_cut(self, size, sent, hold):
        """Announces size bytes, sends the first sent of them, waits hold
        seconds and drops the connection."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.write_pattern(min(sent, size))
        self.wfile.flush()
        time.sleep(hold)
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def send_status(self, code):
        body = ("status %d body\n" % code).encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_redirect(self, hops, rest, query, hold):
        """hops redirects to /rest; hold seconds between headers and body."""
        target = "/redirect/%d/%s" % (hops - 1, rest) if hops > 1 else "/" + rest
        if query:
            target += "?" + query
        body = b"moved\n"
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if hold > 0:
            self.wfile.flush()
            time.sleep(hold)
        self.wfile.write(body)

    def send_static(self, rel, slices=0):
        """With slices, the body goes out in that many parts a twentieth of
        a second apart, so a client's progress sees it under way."""
        root = os.path.realpath(self.server.root)
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(rel)))
        if os.path.commonpath([root, path]) != root or not os.path.isfile(path):
            self.send_status(404)
            return
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", STATIC_TYPES.get(os.path.splitext(path)[1],
                                                              "application/octet-stream"))
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            if slices:
                part = max(1, -(-size // slices))
                while chunk := f.read(part):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(0.05)
            elif isinstance(self.connection, ssl.SSLSocket):
                while chunk := f.read(1 << 20):
                    self.wfile.write(chunk)
            else:
                self.connection.sendfile(f)

    def send_set_cookies(self, cookies):
        """One Set-Cookie header per value, as given (attributes included)."""
        body = b"cookies set\n"
        self.send_response(200)
        for cookie in cookies:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_cookie_echo(self):
        """The request's Cookie headers: "absent" without one, otherwise
        "cookie=" and each header's text (several joined by a line break)."""
        headers = self.headers.get_all("Cookie")
        text = "absent" if headers is None else "\n".join("cookie=" + h for h in headers)
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def write_pattern(self, size):
        offset = 0
        while offset < size:
            n = min(65536, size - offset)
            self.wfile.write(pattern(offset, n))
            offset += n


# Files of --root that a browser shows rather than downloads.
STATIC_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
                ".txt": "text/plain; charset=utf-8"}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, port, args):
        self.events = EventLog(args.log)
        self.root = args.root
        self.tls = None
        self.drops_left = args.drop_first_tls
        if args.tls:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(args.tls[0], args.tls[1])
        super().__init__((args.bind, port), Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        kind = "tls" if self.tls else "tcp"
        if self.tls and self.drops_left > 0:
            self.drops_left -= 1
            self.events.write("DROP " + kind)
            # Take the client's hello, then close without answering.
            sock.settimeout(2)
            try:
                sock.recv(4096)
            except OSError:
                pass
            sock.close()
            raise OSError("dropped on purpose")
        self.events.write("CONNECT " + kind)
        if self.tls:
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        self.events.write("ERROR " + str(sys.exc_info()[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0, help="port to bind; 0 picks a free one")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS with this PEM pair")
    parser.add_argument("--drop-first-tls", type=int, default=0, metavar="N",
                        help="close the first N TLS connections before the handshake answer")
    parser.add_argument("--root", help="folder served under /files/")
    parser.add_argument("--bind", default="127.0.0.1",
                        help="loopback address to bind (127.0.0.0/8); pages need a second host")
    parser.add_argument("--log", help="append one line per connection and request to this file")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="stop when standard input reaches end of file (the parent is gone)")
    args = parser.parse_args()
    if not args.bind.startswith("127."):
        parser.error("--bind takes a loopback address only")

    server = Server(args.port, args)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("PORT %d" % server.server_address[1], flush=True)
    if args.exit_with_stdin:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
