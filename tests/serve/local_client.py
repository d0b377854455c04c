#!/usr/bin/env python3
"""A Modbus TCP client on a local (AF_UNIX) stream socket, for the tests of
the logger's line sockets. It speaks MBAP by hand, with nothing of the
program's own code.

  local_client.py PATH read UNIT FUNCTION FIRST COUNT
      prints the values (registers, or bits for function 2), one a line, as
      "[n]: value" with n counted from 1
  local_client.py PATH write UNIT REGISTER VALUE
      writes one holding register (function 6), prints "written"
  local_client.py PATH hold
      connects, prints "connected", and waits until the server closes the
      connection, then prints "closed"

Exit status: 0 done, 2 an exception reply ("exception N" printed), 3 the
connection could not be made or was closed before the reply.
"""
import socket
import struct
import sys


def exchange(conn, tid, unit, pdu):
    conn.sendall(struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu)
    stream = conn.makefile("rb")  # reads whole lengths, short only at the end
    head = stream.read(7)
    if len(head) < 7:
        return None
    got_tid, protocol, length, _ = struct.unpack(">HHHB", head)
    body = stream.read(length - 1)
    if len(body) < length - 1 or got_tid != tid or protocol != 0:
        return None
    return body


def main():
    path, command = sys.argv[1], sys.argv[2]
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.settimeout(10)
    try:
        conn.connect(path)
    except OSError as e:
        print("cannot connect: %s" % e.strerror, flush=True)
        return 3
    if command == "hold":
        print("connected", flush=True)
        try:
            while conn.recv(64):
                pass
        except OSError:
            pass
        print("closed", flush=True)
        return 0
    unit = int(sys.argv[3])
    if command == "read":
        function, first, count = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
        pdu = struct.pack(">BHH", function, first - 1, count)
    else:
        register, value = int(sys.argv[4]), int(sys.argv[5])
        pdu = struct.pack(">BHH", 6, register - 1, value & 0xFFFF)
    try:
        reply = exchange(conn, 0x4242, unit, pdu)
    except OSError:
        reply = None
    if reply is None:
        print("closed", flush=True)
        return 3
    if reply[0] & 0x80:
        print("exception %d" % reply[1], flush=True)
        return 2
    if command == "write":
        print("written", flush=True)
        return 0
    data = reply[2:2 + reply[1]]
    if function == 2:
        values = [(data[i // 8] >> (i % 8)) & 1 for i in range(count)]
    else:
        values = [v for (v,) in struct.iter_unpack(">h", data)]
    for i, v in enumerate(values):
        print("[%d]: %d" % (first + i, v))
    return 0


if __name__ == "__main__":
    sys.exit(main())
