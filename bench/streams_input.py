"""The exec -i half of bench/streams: SIZE bytes into `cat > /dev/null` in the
computer through `velmorane exec -i`, and through curl posting the same bytes
as StreamInput envelopes to a process started the same way (Start held open
here, as exec does)."""
import base64, http.client, json, os, shlex, struct, subprocess, sys, time, urllib.parse

bin, name, size, repeat, work, sandbox, statefile = sys.argv[1:8]
repeat = int(repeat)
known = json.load(open(statefile))["known"][name]
mult = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
nbytes = int(size[:-1]) * mult[size[-1]] if size[-1] in mult else int(size)
url = urllib.parse.urlparse(sandbox)
headers = {"E2b-Sandbox-Id": known["id"], "E2b-Sandbox-Port": "49983", "X-Access-Token": known["token"],
           "Authorization": "Basic " + base64.b64encode(b"user:").decode(), "Connect-Protocol-Version": "1"}


def varint(n):
    out = b""
    while n >= 128:
        out += bytes([n & 127 | 128])
        n >>= 7
    return out + bytes([n])


def field(number, payload):  # a length-delimited field
    return bytes([number << 3 | 2]) + varint(len(payload)) + payload


def envelope(msg):
    return b"\0" + struct.pack(">I", len(msg)) + msg


def read_varint(b, i):
    v = shift = 0
    while True:
        v |= (b[i] & 0x7F) << shift
        shift += 7
        i += 1
        if b[i - 1] < 0x80:
            return v, i


# Frames standard input as StreamInputRequest data messages after a start message.
FRAMER = r"""
import struct, sys
def varint(n):
    out = b""
    while n >= 128:
        out += bytes([n & 127 | 128]); n >>= 7
    return out + bytes([n])
def field(number, payload):
    return bytes([number << 3 | 2]) + varint(len(payload)) + payload
w, r = sys.stdout.buffer, sys.stdin.buffer
start = bytes.fromhex(sys.argv[1])
w.write(b"\0" + struct.pack(">I", len(start)) + start)
while True:
    b = r.read(262144)
    if not b:
        break
    m = field(2, field(2, field(1, b)))
    w.write(b"\0" + struct.pack(">I", len(m)) + m)
"""


def curl_run():
    t = time.perf_counter()
    conn = http.client.HTTPConnection(url.hostname, url.port)
    msg = open(os.path.join(work, "start.msg"), "rb").read()
    conn.request("POST", "/process.Process/Start", envelope(msg),
                 dict(headers, **{"Content-Type": "application/connect+proto"}))
    r = conn.getresponse()
    head = r.read(5)
    body = r.read(struct.unpack(">I", head[1:])[0])
    # StartResponse{event: {start: {pid}}}: two nested fields, then field 1.
    i = 0
    for _ in range(2):
        assert body[i] == 0x0A
        _, i = read_varint(body, i + 1)
    assert body[i] == 0x08
    pid, _ = read_varint(body, i + 1)
    start = field(1, field(1, b"\x08" + varint(pid)))  # StreamInputRequest{start: {process: {pid}}}
    hdrs = " ".join(shlex.quote(f"-H{k}: {v}") for k, v in headers.items())
    cmd = (f"head -c {nbytes} /dev/zero | python3 -c {shlex.quote(FRAMER)} {start.hex()} | "
           f"/usr/bin/time -f %M -o {work}/curl.mem curl -sf -o /dev/null -T - -X POST {hdrs} "
           f"-H 'Content-Type: application/connect+proto' -H 'Expect:' {sandbox}/process.Process/StreamInput")
    subprocess.run(cmd, shell=True, check=True)
    conn.close()
    return time.perf_counter() - t


def exec_run():
    t = time.perf_counter()
    subprocess.run(f"head -c {nbytes} /dev/zero | /usr/bin/time -f %M -o {work}/exec.mem "
                   f"{shlex.quote(bin)} exec -i {name} -- sh -c 'cat > /dev/null'", shell=True, check=True)
    return time.perf_counter() - t


runs = [(exec_run(), curl_run()) for _ in range(repeat)]  # in turns, so outside load falls on both
a, b = min(r[0] for r in runs), min(r[1] for r in runs)
print(f"exec -i input ({size}, best of {repeat}): exec -i {nbytes / a / 1e6:.0f} MB/s, "
      f"curl {nbytes / b / 1e6:.0f} MB/s; exec -i takes {a / b:.2f}x curl's time")
mem = lambda f: int(open(os.path.join(work, f)).read().split()[-1]) / 1024
print(f"peak memory: exec -i {mem('exec.mem'):.1f} MB, curl {mem('curl.mem'):.1f} MB")
