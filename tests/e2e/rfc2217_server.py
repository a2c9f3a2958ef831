#!/usr/bin/python3
"""A second RFC 2217 server beside ser2net, built on pyserial's own PortManager: it serves one
serial line (a pseudo-terminal's slave) on the loopback address, to one client at a time.

usage: rfc2217_server.py LINE PORTFILE
The TCP port it listens on is written to PORTFILE once it listens."""

import os
import socket
import sys
import threading

import serial
import serial.rfc2217


class PtyLine(serial.Serial):
    """A pseudo-terminal has no modem lines: they read off and setting them does nothing."""

    def _modem_line(self, name):
        try:
            return getattr(serial.Serial, name).fget(self)
        except OSError:
            return False

    cts = property(lambda self: self._modem_line("cts"))
    dsr = property(lambda self: self._modem_line("dsr"))
    ri = property(lambda self: self._modem_line("ri"))
    cd = property(lambda self: self._modem_line("cd"))

    def _update_dtr_state(self):
        try:
            super()._update_dtr_state()
        except OSError:
            pass

    def _update_rts_state(self):
        try:
            super()._update_rts_state()
        except OSError:
            pass


def main():
    line, port_file = sys.argv[1], sys.argv[2]
    port = PtyLine()
    port.port = line
    port.timeout = 0.05
    port.open()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(port_file + ".new", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".new", port_file)

    # One client after another, as a device server's port takes them.
    while True:
        client, _ = listener.accept()
        serve(port, client)


def serve(port, client):
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    lock = threading.Lock()

    class Connection:
        def write(self, data):
            with lock:
                client.sendall(data)

    connection = Connection()
    manager = serial.rfc2217.PortManager(port, connection)
    alive = [True]

    def line_to_network():
        while alive[0]:
            try:
                data = port.read(port.in_waiting or 1)
                if data and alive[0]:
                    connection.write(b"".join(manager.escape(data)))
                manager.check_modem_lines()
            except (OSError, serial.SerialException):
                break

    reader = threading.Thread(target=line_to_network, daemon=True)
    reader.start()
    try:
        while True:
            data = client.recv(4096)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    alive[0] = False
    reader.join()
    client.close()


if __name__ == "__main__":
    main()
