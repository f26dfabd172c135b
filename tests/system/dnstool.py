#!/usr/bin/python3
"""DNS and socket probes for the system test (standard library only; run inside the test machine).

  serve ADDR:PORT ANSWER          a resolver that answers every A query with ANSWER (UDP and TCP)
  query ADDR NAME [--tcp] [--port P] [--type A]   prints "RCODE ADDRESS..." or "timeout" (exit 1)
  stream ADDR NAME SECONDS RATE   one query every 1/RATE s, each from a fresh socket, for at most SECONDS or
                                  until the file in env STOP_FILE exists; prints the count of queries,
                                  answers by address, losses and the longest gap between answers (JSON)
  first-answer ADDR NAME ANSWER   polls every 10 ms until NAME is answered with ANSWER; prints the seconds
                                  since the monotonic time given in env START (or since its own start)
  connect ADDR PORT [--udp]       prints "connected", "refused" or "timeout" and the seconds it took
  listen ADDR PORT                accepts TCP connections and closes them; echoes UDP datagrams
"""
import json
import os
import random
import selectors
import socket
import struct
import sys
import threading
import time

RCODES = {0: "NOERROR", 1: "FORMERR", 2: "SERVFAIL", 3: "NXDOMAIN", 4: "NOTIMP", 5: "REFUSED"}
TYPES = {"A": 1, "AAAA": 28, "TXT": 16, "HTTPS": 65}


def family(address):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def split_hostport(text):
    host, _, port = text.rpartition(":")
    return host.strip("[]"), int(port)


def encode_query(name, qtype=1, qid=None):
    qid = random.randrange(65536) if qid is None else qid
    wire = b"".join(bytes([len(label)]) + label.encode() for label in name.rstrip(".").split(".")) + b"\0"
    return qid, struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0) + wire + struct.pack(">HH", qtype, 1)


def skip_name(message, offset):
    while True:
        length = message[offset]
        if length == 0:
            return offset + 1
        if length & 0xC0 == 0xC0:
            return offset + 2
        offset += length + 1


def decode_answer(message):
    """(id, rcode name, [A/AAAA addresses])"""
    qid, flags, qdcount, ancount = struct.unpack(">HHHH", message[:8])
    offset = 12
    for _ in range(qdcount):
        offset = skip_name(message, offset) + 4
    addresses = []
    for _ in range(ancount):
        offset = skip_name(message, offset)
        rtype, _, _, length = struct.unpack(">HHIH", message[offset:offset + 10])
        offset += 10
        data = message[offset:offset + length]
        if rtype == 1 and length == 4:
            addresses.append(socket.inet_ntop(socket.AF_INET, data))
        elif rtype == 28 and length == 16:
            addresses.append(socket.inet_ntop(socket.AF_INET6, data))
        offset += length
    return qid, RCODES.get(flags & 0xF, str(flags & 0xF)), addresses


def exchange(server, port, name, qtype=1, tcp=False, timeout=2.0):
    qid, query = encode_query(name, qtype)
    kind = socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM
    with socket.socket(family(server), kind) as s:
        s.settimeout(timeout)
        if tcp:
            s.connect((server, port))
            s.sendall(struct.pack(">H", len(query)) + query)
            data = b""
            while len(data) < 2 or len(data) < 2 + struct.unpack(">H", data[:2])[0]:
                chunk = s.recv(65535)
                if not chunk:
                    raise ConnectionError("closed")
                data += chunk
            reply = data[2:]
        else:
            s.sendto(query, (server, port))
            while True:
                reply, _ = s.recvfrom(65535)
                if reply[:2] == query[:2]:
                    break
    got, rcode, addresses = decode_answer(reply)
    return rcode, addresses


def answer_for(query, address):
    qid, flags, qdcount = struct.unpack(">HHH", query[:6])
    end = skip_name(query, 12)
    qtype = struct.unpack(">H", query[end:end + 2])[0]
    question = query[12:end + 4]
    records = b""
    if qtype == 1:
        records = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton(address)
    header = struct.pack(">HHHHHH", qid, 0x8180 | (flags & 0x0100), 1, 1 if records else 0, 0, 0)
    return header + question + records


def serve(listen, address):
    host, port = split_hostport(listen)
    udp = socket.socket(family(host), socket.SOCK_DGRAM)
    udp.bind((host, port))
    tcp = socket.socket(family(host), socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((host, port))
    tcp.listen(64)

    def tcp_loop():
        while True:
            conn, _ = tcp.accept()
            with conn:
                try:
                    conn.settimeout(2)
                    length = struct.unpack(">H", conn.recv(2))[0]
                    query = b""
                    while len(query) < length:
                        query += conn.recv(length - len(query))
                    reply = answer_for(query, address)
                    conn.sendall(struct.pack(">H", len(reply)) + reply)
                except (OSError, struct.error):
                    pass

    threading.Thread(target=tcp_loop, daemon=True).start()
    print("ready", flush=True)
    while True:
        query, peer = udp.recvfrom(65535)
        try:
            udp.sendto(answer_for(query, address), peer)
        except (OSError, struct.error, IndexError):
            pass


def stream(server, name, seconds, rate):
    """Fresh socket (fresh source port) per query, as stub resolvers do: each is a new flow for the table."""
    selector = selectors.DefaultSelector()
    pending = {}
    answers = {}
    sent = 0
    lost = []
    last_answer = None
    longest_gap = 0.0
    start = time.monotonic()
    deadline = start + seconds
    next_send = start
    timeout = 3.0
    stop_file = os.environ.get("STOP_FILE")
    while True:
        now = time.monotonic()
        if stop_file and os.path.exists(stop_file):
            deadline = min(deadline, now)
        if now >= next_send and now < deadline:
            s = socket.socket(family(server), socket.SOCK_DGRAM)
            s.setblocking(False)
            qid, query = encode_query(name)
            try:
                s.sendto(query, (server, 53))
            except OSError:
                pass
            selector.register(s, selectors.EVENT_READ, (qid, now))
            pending[s] = now
            sent += 1
            next_send += 1.0 / rate
        for key, _ in selector.select(timeout=0.002):
            s = key.fileobj
            try:
                reply = s.recv(65535)
                _, rcode, addresses = decode_answer(reply)
                label = rcode + ":" + ",".join(addresses)
                answers[label] = answers.get(label, 0) + 1
                t = time.monotonic()
                if last_answer is not None:
                    longest_gap = max(longest_gap, t - last_answer)
                last_answer = t
            except OSError as error:
                lost.append(str(error))
            selector.unregister(s)
            del pending[s]
            s.close()
        now = time.monotonic()
        for s, t in list(pending.items()):
            if now - t > timeout:
                lost.append("timeout")
                selector.unregister(s)
                del pending[s]
                s.close()
        if now >= deadline and not pending:
            break
    print(json.dumps({"sent": sent, "answers": answers, "lost": len(lost),
                      "lostReasons": sorted(set(lost)), "longestGapSeconds": round(longest_gap, 3)}))
    return 0 if not lost else 1


def first_answer(server, name, expected):
    start = float(os.environ.get("START", time.monotonic()))
    while time.monotonic() - start < 30:
        try:
            rcode, addresses = exchange(server, 53, name, timeout=0.05)
            if expected in addresses or expected == rcode:
                print("%.3f" % (time.monotonic() - start))
                return 0
        except OSError:
            pass
        time.sleep(0.01)
    print("none within 30 s")
    return 1


def connect(address, port, udp):
    start = time.monotonic()
    with socket.socket(family(address), socket.SOCK_DGRAM if udp else socket.SOCK_STREAM) as s:
        s.settimeout(3)
        try:
            if udp:
                s.connect((address, port))
                s.send(b"\0" * 32)
                s.recv(512)
            else:
                s.connect((address, port))
            verdict = "connected"
        except ConnectionRefusedError:
            verdict = "refused"
        except PermissionError:
            # A datagram rejected on this machine's own way out fails at the send.
            verdict = "refused-at-send"
        except socket.timeout:
            verdict = "timeout"
    print("%s %.3f" % (verdict, time.monotonic() - start))
    return 0


def listen(address, port):
    udp = socket.socket(family(address), socket.SOCK_DGRAM)
    udp.bind((address, port))

    def echo():
        while True:
            data, peer = udp.recvfrom(65535)
            udp.sendto(data, peer)

    threading.Thread(target=echo, daemon=True).start()
    s = socket.socket(family(address), socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(16)
    print("ready", flush=True)
    while True:
        conn, _ = s.accept()
        conn.close()


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "serve":
        serve(args[0], args[1])
    elif command == "query":
        tcp = "--tcp" in args
        port = int(args[args.index("--port") + 1]) if "--port" in args else 53
        qtype = TYPES[args[args.index("--type") + 1]] if "--type" in args else 1
        try:
            rcode, addresses = exchange(args[0], port, args[1], qtype, tcp)
        except (OSError, ConnectionError) as error:
            print("timeout" if isinstance(error, socket.timeout) else "error " + str(error))
            return 1
        print(" ".join([rcode] + addresses))
        return 0
    elif command == "stream":
        return stream(args[0], args[1], float(args[2]), float(args[3]))
    elif command == "first-answer":
        return first_answer(args[0], args[1], args[2])
    elif command == "connect":
        return connect(args[0], int(args[1]), "--udp" in args)
    elif command == "listen":
        listen(args[0], int(args[1]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
