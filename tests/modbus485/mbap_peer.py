#!/usr/bin/env python3
"""A Modbus TCP peer whose replies carry a wrong MBAP header, for the link
library's tests. It listens on 127.0.0.1 (a free port), prints the port on a
line, and serves one connection at a time until it is killed. Given a path
after the mode, it listens on a local (AF_UNIX) stream socket there instead,
as a running logger serves its lines, and prints the path.

Every reply answers its request's function with the right length; input
register 1 (and every register) holds the number of the request answered,
counted from 1. The mode says what is wrong with the header:

  right        nothing: transaction id and protocol id echoed
  foreign-tid  a transaction id the request did not carry
  protocol     protocol id 0x1234 instead of 0
  behind       before each reply, the reply of the request before it (its
               number one less) with that request's transaction id, as a
               gateway that answers late sends it
  silent-first the first request goes unanswered, the others are answered
               right
"""
import socket
import struct
import sys


def reply_pdu(pdu, number):
    function = pdu[0]
    count = struct.unpack(">H", pdu[3:5])[0]
    if function in (3, 4):
        return bytes([function, 2 * count]) + struct.pack(">H", number & 0xFFFF) * count
    if function == 2:
        bits = (count + 7) // 8
        return bytes([function, bits]) + bytes(bits)
    if function == 6:
        return pdu[:5]
    return bytes([function | 0x80, 1])


def frame(tid, protocol, unit, pdu):
    return struct.pack(">HHHB", tid, protocol, len(pdu) + 1, unit) + pdu


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(conn, mode):
    number = 0
    while True:
        head = read_exactly(conn, 7)
        if head is None:
            return
        tid, protocol, length, unit = struct.unpack(">HHHB", head)
        pdu = read_exactly(conn, length - 1)
        if pdu is None:
            return
        number += 1
        answer = reply_pdu(pdu, number)
        if mode == "silent-first" and number == 1:
            continue
        if mode == "foreign-tid":
            conn.sendall(frame((tid + 1000) & 0xFFFF, 0, unit, answer))
        elif mode == "protocol":
            conn.sendall(frame(tid, 0x1234, unit, answer))
        elif mode == "behind":
            # The reply of the request before, late, then this one's own.
            late = frame((tid - 1) & 0xFFFF, 0, unit, reply_pdu(pdu, number - 1))
            conn.sendall(late + frame(tid, 0, unit, answer))
        else:
            conn.sendall(frame(tid, 0, unit, answer))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "right"
    if len(sys.argv) > 2:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(sys.argv[2])
        listener.listen(4)
        print(sys.argv[2], flush=True)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, mode)
        except OSError:
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
