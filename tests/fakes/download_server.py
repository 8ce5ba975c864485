#!/usr/bin/env python3
"""A stand-in for the release and model hosts: a real HTTP/1.1 server on 127.0.0.1.

Serves the files of --dir under their relative paths. The query string picks a
behaviour, so one server covers every case of a test:

  (none)       Range honoured with 206 and Content-Range; a strong ETag (the
               file's SHA-256 in quotes) and Last-Modified; If-Range compared
  norange      Range ignored: always 200 with the whole file
  etag=X       the ETag is X instead (a file that changed since the partial)
  redirect=1   a 302 to the same path without "redirect"; the client must keep
               its Range; with linked=HEX the redirect carries X-Linked-Etag
  linked=HEX   X-Linked-Etag on the answer (as a hub publishes a file's digest)
  stall=N      N bytes of the body, then silence with the connection open
  short=N      the full Content-Length announced, N bytes sent, then closed
  drop=N       N bytes sent, then the connection reset (RST)
  nolength     no Content-Length; the end of the body is the closed connection
  wrong=1      every byte of the body is changed
  status=C     answer status C with a short text body
  slow=MS      the body in 64 KiB pieces, MS milliseconds apart

A Range that starts at or past the end is answered 416 with "bytes */SIZE".
GET /_log gives the requests seen so far, one JSON object a line; --make-archives
writes the test archives into --dir first; --slow-ms applies slow=MS to every
file. GET /_set?QUERY applies QUERY to every later file request (with only=TEXT,
only to paths that contain TEXT); GET /_set with no query clears it.

--pack-engine TAG packs the stand-in llama-server (fakes/fake-llama-server) into
archives shaped like that llama.cpp release's, under the paths the release host
uses, with the release listing that publishes their digests:

  ggml-org/llama.cpp/releases/download/TAG/llama-TAG-bin-ubuntu-x64.tar.gz
  ggml-org/llama.cpp/releases/download/TAG/llama-TAG-bin-ubuntu-vulkan-x64.tar.gz
  ggml-org/llama.cpp/releases/download/TAG/llama-TAG-bin-win-cpu-x64.zip
  repos/ggml-org/llama.cpp/releases/tags/TAG

The first line printed is the port.
"""
import argparse
import email.utils
import hashlib
import io
import json
import os
import socket
import struct
import sys
import tarfile
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOG = []
LOG_LOCK = threading.Lock()
STOP = threading.Event()


DIGESTS = {}


def digest_of(path):
    """The file's SHA-256, kept while its size and time stay the same."""
    st = os.stat(path)
    key = (path, st.st_size, st.st_mtime_ns)
    if key not in DIGESTS:
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for piece in iter(lambda: f.read(1 << 20), b""):
                h.update(piece)
        DIGESTS[key] = h.hexdigest()
    return DIGESTS[key]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    slow_ms = 0
    override = {}

    def log_message(self, *args):
        pass

    def finish(self):
        try:
            super().finish()
        except (OSError, ValueError):
            pass  # the connection was reset on purpose

    def do_GET(self):
        url = urlsplit(self.path)
        q = {k: v[-1] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        if self.slow_ms and "slow" not in q:
            q["slow"] = str(self.slow_ms)
        with LOG_LOCK:
            LOG.append({"path": url.path, "query": url.query,
                        "range": self.headers.get("Range", ""),
                        "ifRange": self.headers.get("If-Range", "")})
        if url.path == "/_set":
            with LOG_LOCK:
                Handler.override = {k: v for k, v in parse_qs(url.query).items()}
            return self.plain(200, b"ok")
        with LOG_LOCK:
            override = dict(Handler.override)
        only = override.pop("only", [""])[-1]
        if only in url.path:
            for k, v in override.items():
                q.setdefault(k, v[-1])
        if url.path == "/_log":
            with LOG_LOCK:
                body = "".join(json.dumps(e) + "\n" for e in LOG).encode()
            return self.plain(200, body)
        if "status" in q:
            return self.plain(int(q["status"]), b"  the host is having a bad day  \n")
        path = os.path.normpath(os.path.join(self.root, url.path.lstrip("/")))
        if not path.startswith(os.path.abspath(self.root)) or not os.path.isfile(path):
            return self.plain(404, b"not found")
        if q.get("redirect"):
            rest = "&".join(f"{k}={v}" for k, v in q.items() if k != "redirect")
            self.send_response(302)
            self.send_header("Location", url.path + ("?" + rest if rest else ""))
            if q.get("linked"):
                self.send_header("X-Linked-Etag", '"%s"' % q["linked"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.serve_file(path, q)

    def plain(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve_file(self, path, q):
        size = os.path.getsize(path)
        etag = q.get("etag") or '"%s"' % digest_of(path)
        start, status = 0, 200
        rng = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        honour = rng.startswith("bytes=") and "norange" not in q and (if_range is None or if_range == etag)
        if honour:
            start = int(rng[6:].split("-")[0])
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                if q.get("linked"):
                    self.send_header("X-Linked-Etag", '"%s"' % q["linked"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        count = size - start
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", email.utils.formatdate(os.path.getmtime(path), usegmt=True))
        if q.get("linked"):
            self.send_header("X-Linked-Etag", '"%s"' % q["linked"])
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        if "nolength" in q:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(count))
        self.end_headers()
        self.wfile.flush()
        try:
            self.send_body(path, start, count, q)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client went away (a cancelled download)

    def send_body(self, path, start, count, q):
        limit = count
        for key in ("stall", "short", "drop"):
            if key in q:
                limit = min(count, int(q[key]))
        plain = not (q.get("wrong") or q.get("slow"))
        with open(path, "rb") as f:
            if plain:
                sent = 0
                while sent < limit:
                    n = self.connection.sendfile(f, start + sent, limit - sent)
                    if n <= 0:
                        break
                    sent += n
            else:
                f.seek(start)
                left = limit
                while left > 0:
                    piece = f.read(min(65536, left))
                    if not piece:
                        break
                    if q.get("wrong"):
                        piece = bytes(b ^ 0x5A for b in piece)
                    self.wfile.write(piece)
                    self.wfile.flush()
                    left -= len(piece)
                    if q.get("slow"):
                        time.sleep(int(q["slow"]) / 1000.0)
        if "stall" in q:
            STOP.wait()  # silent, connection open, until the server stops
        elif "drop" in q:
            # Let the client take what was sent, then reset the connection (RST, no FIN).
            time.sleep(0.2)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif "short" in q:
            self.close_connection = True


def tar_bytes(members):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        for name, kind, data in members:
            info = tarfile.TarInfo(name)
            info.mode = 0o755
            if kind == "file":
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.type = tarfile.SYMTYPE if kind == "symlink" else tarfile.LNKTYPE
                info.linkname = data
                tar.addfile(info)
    return buf.getvalue()


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, kind, data in members:
            if kind == "file":
                z.writestr(name, data)
            elif kind == "dir":
                z.writestr(name.rstrip("/") + "/", b"")
            elif kind == "symlink":
                info = zipfile.ZipInfo(name)
                info.external_attr = (0o120777 << 16)
                z.writestr(info, data)
    return buf.getvalue()


def make_archives(root):
    """Archives shaped like a build's, and hostile ones. Padding makes each pass the
    1 MiB least size of an engine archive."""
    server = b"#!/bin/sh\necho llama-server stand-in\n"
    pad = os.urandom(1100000)
    good = [("build/", "dir", b""), ("build/bin/llama-server", "file", server),
            ("build/bin/libggml-base.so", "file", b"base"), ("build/bin/libllama.so.0", "file", b"llama"),
            ("build/bin/libllama.so", "symlink", "libllama.so.0"),
            ("build/bin/libggml.so", "hardlink", "build/bin/libggml-base.so"),
            ("build/bin/llama-cli", "file", b"cli"), ("build/README.md", "file", b"readme"),
            ("build/bin/padding.bin", "file", pad)]
    sets = {
        "good": good,
        "vulkan": good + [("build/bin/libggml-vulkan.so", "file", b"vulkan")],
        "noexe": [m for m in good if not m[0].endswith("llama-server")],
        "dotdot": [("build/bin/llama-server", "file", server), ("../evil.so", "file", b"x"),
                   ("build/bin/padding.bin", "file", pad)],
        "absolute": [("build/bin/llama-server", "file", server), ("/tmp/dovaren-evil.so", "file", b"x"),
                     ("build/bin/padding.bin", "file", pad)],
        "linkout": [("build/bin/llama-server", "file", server),
                    ("build/bin/libevil.so", "symlink", "../../../../etc/passwd"),
                    ("build/bin/padding.bin", "file", pad)],
        "linkover": [("build/bin/libx.so", "symlink", "/etc/passwd"), ("build/bin/llama-server", "file", server),
                     ("build/bin/padding.bin", "file", pad)],
        "oversized": [("build/bin/llama-server", "file", server), ("build/bin/libbig.so", "file", b"\0" * 300000),
                      ("build/bin/padding.bin", "file", pad)],
    }
    for name, members in sets.items():
        with open(os.path.join(root, name + ".tar.gz"), "wb") as f:
            f.write(tar_bytes(members))
        with open(os.path.join(root, name + ".zip"), "wb") as f:
            f.write(zip_bytes(members))


def pack_engine(root, tag):
    """The stand-in server in release-shaped archives. Marker libraries stand beside it
    as in upstream's builds (the graphics build carries libggml-vulkan.so); one of them
    is incompressible padding so each archive passes the 1 MiB least size."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fake-llama-server"), "rb") as f:
        server = f.read()
    pad = os.urandom(1100000)
    linux = [("build/", "dir", b""), ("build/bin/", "dir", b""),
             ("build/bin/llama-server", "file", server),
             ("build/bin/libggml-base.so", "file", b"\x7fELF marker: ggml base"),
             ("build/bin/libggml-cpu.so", "file", pad),
             ("build/bin/libllama.so", "file", b"\x7fELF marker: llama"),
             ("build/bin/libmtmd.so", "symlink", "libllama.so"),
             ("build/bin/llama-cli", "file", b"not wanted"),
             ("build/LICENSE", "file", b"MIT")]
    vulkan = linux + [("build/bin/libggml-vulkan.so", "file", b"\x7fELF marker: vulkan")]
    windows = [("llama-server", "file", server), ("ggml-base.dll", "file", b"MZ marker"),
               ("ggml-cpu.dll", "file", pad), ("llama.dll", "file", b"MZ marker"),
               ("llama-cli.exe", "file", b"not wanted")]
    download = os.path.join(root, "ggml-org", "llama.cpp", "releases", "download", tag)
    os.makedirs(download, exist_ok=True)
    assets = []
    for asset, data in (("llama-%s-bin-ubuntu-x64.tar.gz" % tag, tar_bytes(linux)),
                        ("llama-%s-bin-ubuntu-vulkan-x64.tar.gz" % tag, tar_bytes(vulkan)),
                        ("llama-%s-bin-win-cpu-x64.zip" % tag, zip_bytes(windows))):
        with open(os.path.join(download, asset), "wb") as f:
            f.write(data)
        assets.append({"name": asset, "size": len(data),
                       "digest": "sha256:" + hashlib.sha256(data).hexdigest()})
    tags = os.path.join(root, "repos", "ggml-org", "llama.cpp", "releases", "tags")
    os.makedirs(tags, exist_ok=True)
    with open(os.path.join(tags, tag), "w") as f:
        json.dump({"tag_name": tag, "assets": assets}, f, indent=2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--make-archives", action="store_true")
    ap.add_argument("--slow-ms", type=int, default=0)
    ap.add_argument("--pack-engine", metavar="TAG")
    args = ap.parse_args()
    Handler.root = os.path.abspath(args.dir)
    Handler.slow_ms = args.slow_ms
    if args.make_archives:
        make_archives(Handler.root)
    if args.pack_engine:
        pack_engine(Handler.root, args.pack_engine)
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    print(httpd.server_address[1], flush=True)
    try:
        httpd.serve_forever()
    finally:
        STOP.set()


if __name__ == "__main__":
    main()
