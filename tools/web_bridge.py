#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves the page's site on the loopback address and, at /serial on the same
origin, a WebSocket that carries the bytes of a tty: the far end of the
stand-in for navigator.serial (tests/web/serial_stand_in.js).

Each WebSocket connection is one open port: the tty is opened raw when it
starts and closed when it ends. When the tty's device goes away (a read
fails), the connection is closed, which the stand-in reports as the device
lost. Python's standard library only."""

import argparse
import base64
import functools
import hashlib
import http.server
import os
import select
import socket
import struct
import sys
import termios
import threading
import tty

WEBSOCKET_GUID = b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11'


def open_tty(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        tty.setraw(fd)
        termios.tcflush(fd, termios.TCIOFLUSH)
    except termios.error:
        pass  # not a terminal: a plain pipe or file still carries bytes
    return fd


def read_exact(sock, count):
    data = b''
    while len(data) < count:
        part = sock.recv(count - len(data))
        if not part:
            raise ConnectionError('closed')
        data += part
    return data


def read_frame(sock):
    """(opcode, payload) of the next WebSocket frame from the browser."""
    first, second = read_exact(sock, 2)
    opcode = first & 0x0F
    length = second & 0x7F
    if length == 126:
        length = struct.unpack('>H', read_exact(sock, 2))[0]
    elif length == 127:
        length = struct.unpack('>Q', read_exact(sock, 8))[0]
    mask = read_exact(sock, 4) if second & 0x80 else b'\0\0\0\0'
    payload = read_exact(sock, length)
    # Unmasked as one big number: a loop over the bytes in Python would delay
    # each firmware block by a noticeable part of a millisecond.
    key = (mask * (length // 4 + 1))[:length]
    unmasked = int.from_bytes(payload, 'big') ^ int.from_bytes(key, 'big')
    return opcode, unmasked.to_bytes(length, 'big')


def frame(opcode, payload):
    length = len(payload)
    if length < 126:
        head = struct.pack('>BB', 0x80 | opcode, length)
    elif length < 65536:
        head = struct.pack('>BBH', 0x80 | opcode, 126, length)
    else:
        head = struct.pack('>BBQ', 0x80 | opcode, 127, length)
    return head + payload


class Bridge:
    """One open port: bytes both ways between a WebSocket and the tty."""

    def __init__(self, sock, tty_path):
        self.sock = sock
        self.fd = open_tty(tty_path)
        self.send_lock = threading.Lock()
        self.closed = threading.Event()

    def send(self, opcode, payload):
        with self.send_lock:
            self.sock.sendall(frame(opcode, payload))

    def tty_to_socket(self):
        try:
            while not self.closed.is_set():
                ready, _, _ = select.select([self.fd], [], [], 0.1)
                if not ready:
                    continue
                try:
                    data = os.read(self.fd, 4096)
                except BlockingIOError:
                    continue
                if not data:
                    break  # end of file: the device's side hung up
                self.send(0x2, data)
        except OSError:
            pass  # EIO: the device went away
        if not self.closed.is_set():
            # The device is gone: the port's connection ends with it.
            self.closed.set()
            try:
                self.send(0x8, struct.pack('>H', 1001))
            except OSError:
                pass

    def write_tty(self, data):
        while data and not self.closed.is_set():
            try:
                written = os.write(self.fd, data)
                data = data[written:]
            except BlockingIOError:
                select.select([], [self.fd], [], 0.1)

    def run(self):
        reader = threading.Thread(target=self.tty_to_socket, daemon=True)
        reader.start()
        try:
            while not self.closed.is_set():
                opcode, payload = read_frame(self.sock)
                if opcode == 0x8:
                    break
                if opcode == 0x9:
                    self.send(0xA, payload)
                elif opcode in (0x0, 0x2):
                    self.write_tty(payload)
        except (ConnectionError, OSError):
            pass
        self.closed.set()
        reader.join()
        os.close(self.fd)


class Handler(http.server.SimpleHTTPRequestHandler):
    tty_path = None

    def log_message(self, format, *args):  # quiet: the driver prints the page's log
        pass

    def end_headers(self):
        # The page's files change with every build: no stale copy from the HTTP cache.
        self.send_header('Cache-Control', 'no-cache')
        super().end_headers()

    def do_GET(self):
        if self.path != '/serial':
            return super().do_GET()
        key = self.headers.get('Sec-WebSocket-Key')
        if key is None or Handler.tty_path is None:
            self.send_error(404)
            return
        try:
            bridge = Bridge(self.connection, Handler.tty_path)
        except OSError as error:
            self.send_error(503, f'{Handler.tty_path}: {error.strerror}')
            return
        accept = base64.b64encode(hashlib.sha1(key.encode() + WEBSOCKET_GUID).digest()).decode()
        self.send_response_only(101)
        self.send_header('Upgrade', 'websocket')
        self.send_header('Connection', 'Upgrade')
        self.send_header('Sec-WebSocket-Accept', accept)
        http.server.BaseHTTPRequestHandler.end_headers(self)
        self.wfile.flush()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        bridge.run()
        self.close_connection = True


def serve(site, tty_path, port=0):
    """Starts the server on a thread; returns it (server.server_port is its port)."""
    Handler.tty_path = tty_path
    handler = functools.partial(Handler, directory=site)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--site', required=True, help='the built site (build-web/site)')
    parser.add_argument('--tty', help='the tty the page\'s port reaches')
    parser.add_argument('--port', type=int, default=8029)
    options = parser.parse_args()
    server = serve(options.site, options.tty, options.port)
    print(f'http://localhost:{server.server_port}/', flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
