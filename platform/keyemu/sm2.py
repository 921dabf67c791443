"""SM2 on the emulated card: key pairs, signatures over e, encryption, Z.

Plain integer arithmetic over the curve of GB/T 32918 with SM3 from
OpenSSL (hashlib). Points are (x, y) tuples; None is the point at infinity.
Byte strings are big-endian.
"""

import hashlib
import os

P = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF
A = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC
B = 0x28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93
N = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123
G = (0x32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7,
     0xBC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0)

DEFAULT_ID = b"1234567812345678"


def sm3(data):
    return hashlib.new("sm3", data).digest()


def i2b(value, size=32):
    return value.to_bytes(size, "big")


def b2i(data):
    return int.from_bytes(data, "big")


# ---- curve arithmetic (Jacobian coordinates) -----------------------------

def _double(pt):
    x, y, z = pt
    if y == 0:
        return (0, 1, 0)
    yy = y * y % P
    s = 4 * x * yy % P
    zz = z * z % P
    m = (3 * x * x + A * zz * zz) % P
    x3 = (m * m - 2 * s) % P
    y3 = (m * (s - x3) - 8 * yy * yy) % P
    z3 = 2 * y * z % P
    return (x3, y3, z3)


def _add(p1, p2):
    if p1[2] == 0:
        return p2
    if p2[2] == 0:
        return p1
    x1, y1, z1 = p1
    x2, y2, z2 = p2
    z1z1 = z1 * z1 % P
    z2z2 = z2 * z2 % P
    u1 = x1 * z2z2 % P
    u2 = x2 * z1z1 % P
    s1 = y1 * z2 * z2z2 % P
    s2 = y2 * z1 * z1z1 % P
    if u1 == u2:
        return _double(p1) if s1 == s2 else (0, 1, 0)
    h = (u2 - u1) % P
    r = (s2 - s1) % P
    hh = h * h % P
    hhh = h * hh % P
    v = u1 * hh % P
    x3 = (r * r - hhh - 2 * v) % P
    y3 = (r * (v - x3) - s1 * hhh) % P
    z3 = z1 * z2 * h % P
    return (x3, y3, z3)


def _affine(pt):
    if pt[2] == 0:
        return None
    zi = pow(pt[2], -1, P)
    zi2 = zi * zi % P
    return (pt[0] * zi2 % P, pt[1] * zi2 * zi % P)


def multiply(k, point):
    result = (0, 1, 0)
    addend = (point[0], point[1], 1)
    while k:
        if k & 1:
            result = _add(result, addend)
        addend = _double(addend)
        k >>= 1
    return _affine(result)


def add(p1, p2):
    j1 = (0, 1, 0) if p1 is None else (p1[0], p1[1], 1)
    j2 = (0, 1, 0) if p2 is None else (p2[0], p2[1], 1)
    return _affine(_add(j1, j2))


def on_curve(point):
    if point is None:
        return False
    x, y = point
    return 0 <= x < P and 0 <= y < P and (y * y - x * x * x - A * x - B) % P == 0


# ---- keys -------------------------------------------------------------------

def random_scalar():
    while True:
        k = b2i(os.urandom(32))
        if 1 <= k <= N - 2:
            return k


def generate():
    """A new key pair: (d, (x, y))."""
    d = random_scalar()
    return d, multiply(d, G)


def point_bytes(point):
    return i2b(point[0]) + i2b(point[1])


def point_from_bytes(data):
    if len(data) != 64:
        return None
    point = (b2i(data[:32]), b2i(data[32:]))
    return point if on_curve(point) else None


def z_value(point, user_id=DEFAULT_ID):
    entl = (len(user_id) * 8).to_bytes(2, "big")
    return sm3(entl + user_id + i2b(A) + i2b(B) + i2b(G[0]) + i2b(G[1]) + point_bytes(point))


# ---- signatures -------------------------------------------------------------

def sign(d, e):
    """r || s over the 32-byte value e."""
    ev = b2i(e)
    while True:
        k = random_scalar()
        x1 = multiply(k, G)[0]
        r = (ev + x1) % N
        if r == 0 or r + k == N:
            continue
        s = pow(1 + d, -1, N) * (k - r * d) % N
        if s != 0:
            return i2b(r) + i2b(s)


def verify(point, e, signature):
    if len(signature) != 64:
        return False
    r, s = b2i(signature[:32]), b2i(signature[32:])
    if not (1 <= r < N and 1 <= s < N):
        return False
    t = (r + s) % N
    if t == 0:
        return False
    x1 = add(multiply(s, G), multiply(t, point))
    return x1 is not None and (b2i(e) + x1[0]) % N == r


# ---- encryption: ciphertext x1 || y1 || C3 || C2, the key's order ---------------

def _kdf(z, length):
    out = b""
    counter = 1
    while len(out) < length:
        out += sm3(z + counter.to_bytes(4, "big"))
        counter += 1
    return out[:length]


def encrypt(point, message):
    while True:
        k = random_scalar()
        c1 = multiply(k, G)
        x2, y2 = multiply(k, point)
        t = _kdf(i2b(x2) + i2b(y2), len(message))
        if message and not any(t):
            continue
        c2 = bytes(a ^ b for a, b in zip(message, t))
        c3 = sm3(i2b(x2) + message + i2b(y2))
        return point_bytes(c1) + c3 + c2


def decrypt(d, ciphertext):
    """The message, or None when the ciphertext does not check."""
    if len(ciphertext) < 96:
        return None
    c1 = point_from_bytes(ciphertext[:64])
    if c1 is None:
        return None
    c3, c2 = ciphertext[64:96], ciphertext[96:]
    x2, y2 = multiply(d, c1)
    t = _kdf(i2b(x2) + i2b(y2), len(c2))
    if c2 and not any(t):
        return None
    message = bytes(a ^ b for a, b in zip(c2, t))
    if sm3(i2b(x2) + message + i2b(y2)) != c3:
        return None
    return message
