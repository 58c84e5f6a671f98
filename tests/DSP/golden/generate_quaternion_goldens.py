#!/usr/bin/python3
"""Golden orientations of the Madgwick and Mahony filters, written apart from their implementation.

Run with plain python3 from this folder:  python3 generate_quaternion_goldens.py
It writes quaternion.golden in the format of the kernel goldens: one line per array,
"<case> <array> <values...>" in Python's shortest round-trip form.

Case "recording" holds an IMU sequence as the sensor stores it (gyroscope in degrees per second,
acceleration in g, magnetometer in microtesla, rounded to the sensor's resolution) with its
sampling rate and first sample number. It is made here from a known motion: a sensor swinging
and turning on a moving limb, with gyroscope bias and noise, limb acceleration and field noise.

Cases "madgwick_marg", "madgwick_imu", "mahony_marg" and "mahony_imu" hold the four stored
quaternion columns w, x, y, z after each sample, that is (q0, q1, -q2, -q3) of the filter state.
The filters are written here from their published equations in vector and matrix form
(objective function and Jacobian for Madgwick, cross-product error for Mahony), not from the
expanded expressions of the reference code. Like the reference code, the Madgwick field
reference is b = (|h_xy| / 2, 0, h_z / 2) for the measured field h in the earth frame.
"""

import math
import random

RATE = 100.0
FIRST = 1000
COUNT = 500
BETA = math.sqrt(3.0 / 4.0) * (math.pi / 3.0)
TWO_KP = 20.0
TWO_KI = 10.0


# ---------------------------------------------------------------- quaternion algebra

def qmul(a, b):
    a0, a1, a2, a3 = a
    b0, b1, b2, b3 = b
    return (a0 * b0 - a1 * b1 - a2 * b2 - a3 * b3,
            a0 * b1 + a1 * b0 + a2 * b3 - a3 * b2,
            a0 * b2 - a1 * b3 + a2 * b0 + a3 * b1,
            a0 * b3 + a1 * b2 - a2 * b1 + a3 * b0)


def qconj(q):
    return (q[0], -q[1], -q[2], -q[3])


def normalised(v):
    n = math.sqrt(sum(x * x for x in v))
    return tuple(x / n for x in v)


def rotate(q, v):
    """q (x) (0, v) (x) q*: sensor frame to earth frame."""
    return qmul(qmul(q, (0.0,) + tuple(v)), qconj(q))[1:]


def rotate_back(q, v):
    """Earth frame to sensor frame."""
    return rotate(qconj(q), v)


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def is_zero(v):
    return all(x == 0.0 for x in v)


# ---------------------------------------------------------------- filters

class Madgwick:
    def __init__(self):
        self.q = (1.0, 0.0, 0.0, 0.0)

    def update(self, g, a, m):
        q = self.q
        q_dot = tuple(0.5 * x for x in qmul(q, (0.0,) + tuple(g)))
        if not is_zero(a):
            a = normalised(a)
            q0, q1, q2, q3 = q
            # Gravity term: f_g = R^T (0, 0, 1) - a and its Jacobian.
            f = [2 * (q1 * q3 - q0 * q2) - a[0], 2 * (q0 * q1 + q2 * q3) - a[1], 2 * (0.5 - q1 * q1 - q2 * q2) - a[2]]
            jac = [[-2 * q2, 2 * q3, -2 * q0, 2 * q1],
                   [2 * q1, 2 * q0, 2 * q3, 2 * q2],
                   [0.0, -4 * q1, -4 * q2, 0.0]]
            if not is_zero(m):
                m = normalised(m)
                h = rotate(q, m)
                bx = math.hypot(h[0], h[1]) / 2
                bz = h[2] / 2
                f += [2 * bx * (0.5 - q2 * q2 - q3 * q3) + 2 * bz * (q1 * q3 - q0 * q2) - m[0],
                      2 * bx * (q1 * q2 - q0 * q3) + 2 * bz * (q0 * q1 + q2 * q3) - m[1],
                      2 * bx * (q0 * q2 + q1 * q3) + 2 * bz * (0.5 - q1 * q1 - q2 * q2) - m[2]]
                jac += [[-2 * bz * q2, 2 * bz * q3, -4 * bx * q2 - 2 * bz * q0, -4 * bx * q3 + 2 * bz * q1],
                        [-2 * bx * q3 + 2 * bz * q1, 2 * bx * q2 + 2 * bz * q0, 2 * bx * q1 + 2 * bz * q3,
                         -2 * bx * q0 + 2 * bz * q2],
                        [2 * bx * q2, 2 * bx * q3 - 4 * bz * q1, 2 * bx * q0 - 4 * bz * q2, 2 * bx * q1]]
            step = [sum(jac[r][c] * f[r] for r in range(len(f))) for c in range(4)]
            if not is_zero(step):
                step = normalised(step)
                q_dot = tuple(q_dot[i] - BETA * step[i] for i in range(4))
        self.q = normalised(tuple(q[i] + q_dot[i] / RATE for i in range(4)))


class Mahony:
    def __init__(self):
        self.q = (1.0, 0.0, 0.0, 0.0)
        self.integral = (0.0, 0.0, 0.0)

    def update(self, g, a, m):
        q = self.q
        if not is_zero(a):
            a = normalised(a)
            # Estimated gravity in the sensor frame; error = measured x estimated.
            v = rotate_back(q, (0.0, 0.0, 1.0))
            e = cross(a, v)
            if not is_zero(m):
                m = normalised(m)
                h = rotate(q, m)
                w = rotate_back(q, (math.hypot(h[0], h[1]), 0.0, h[2]))
                e = tuple(e[i] + cross(m, w)[i] for i in range(3))
            half_e = tuple(x / 2 for x in e)
            self.integral = tuple(self.integral[i] + TWO_KI * half_e[i] / RATE for i in range(3))
            g = tuple(g[i] + self.integral[i] + TWO_KP * half_e[i] for i in range(3))
        q_dot = qmul(q, (0.0,) + tuple(g))
        self.q = normalised(tuple(q[i] + 0.5 * q_dot[i] / RATE for i in range(4)))


# ---------------------------------------------------------------- the recording

def axis_angle(axis, angle):
    axis = normalised(axis)
    s = math.sin(angle / 2)
    return (math.cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s)


def recording():
    rnd = random.Random(20261214)
    # Tilted start, so that both filters have to find gravity first.
    q = axis_angle((1.0, 0.4, 0.0), math.radians(35.0))
    field = (22.0, 0.0, -41.0)  # microtesla, earth frame
    bias = (0.8, -0.5, 0.3)  # deg/s
    steps = 20  # finer integration of the true motion
    rows = []
    for k in range(COUNT):
        t = k / RATE
        # Body rates in rad/s: a swing about x, a slower turn about z, a little about y.
        w = (2.0 * math.sin(2 * math.pi * 0.7 * t), 0.6 * math.sin(2 * math.pi * 0.3 * t + 0.5),
             1.2 * math.cos(2 * math.pi * 0.2 * t))
        gyro = tuple(round(math.degrees(w[i]) + bias[i] + rnd.gauss(0.0, 0.4), 2) for i in range(3))
        lin = (0.15 * math.sin(2 * math.pi * 1.4 * t), 0.1 * math.cos(2 * math.pi * 0.9 * t), 0.0)
        acc = tuple(round(x + rnd.gauss(0.0, 0.01), 4) for x in rotate_back(q, tuple(
            (0.0, 0.0, 1.0)[i] + lin[i] for i in range(3))))
        mag = tuple(round(x + rnd.gauss(0.0, 0.3), 2) for x in rotate_back(q, field))
        rows.append((gyro, acc, mag))
        for _ in range(steps):
            half = tuple(x / (2 * RATE * steps) for x in w)
            q = normalised(qmul(q, (1.0,) + half))
    return rows


def run(filter_type, rows, with_mag):
    f = filter_type()
    out = [[], [], [], []]
    for gyro, acc, mag in rows:
        g = tuple(math.radians(x) for x in gyro)
        f.update(g, acc, mag if with_mag else (0.0, 0.0, 0.0))
        q0, q1, q2, q3 = f.q
        for col, value in enumerate((q0, q1, -q2, -q3)):
            out[col].append(value)
    return out


def line(case, name, values):
    return case + " " + name + " " + " ".join(repr(float(v)) for v in values)


def main():
    rows = recording()
    lines = ["# Madgwick and Mahony orientations of one IMU recording; stored columns w x y z",
             "# Written by generate_quaternion_goldens.py; do not edit.",
             line("recording", "rate", [RATE]),
             line("recording", "first", [FIRST])]
    for i, name in enumerate(("gx", "gy", "gz")):
        lines.append(line("recording", name, [r[0][i] for r in rows]))
    for i, name in enumerate(("ax", "ay", "az")):
        lines.append(line("recording", name, [r[1][i] for r in rows]))
    for i, name in enumerate(("mx", "my", "mz")):
        lines.append(line("recording", name, [r[2][i] for r in rows]))
    for case, filter_type, with_mag in (("madgwick_marg", Madgwick, True), ("madgwick_imu", Madgwick, False),
                                        ("mahony_marg", Mahony, True), ("mahony_imu", Mahony, False)):
        out = run(filter_type, rows, with_mag)
        for col, name in enumerate(("w", "x", "y", "z")):
            lines.append(line(case, name, out[col]))
    with open("quaternion.golden", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
