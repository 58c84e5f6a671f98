#!/usr/bin/python3
"""Golden outputs of the filtering kernels, written apart from their implementation.

Run with Debian's python3-scipy from this folder:  /usr/bin/python3 generate_kernel_goldens.py
It writes gctcalc.golden, calculatespeed.golden and veskacounts.golden. Each line is
"<case> <array> <values...>" (Python's shortest round-trip form; nan, inf and -inf as
words). Inputs are rounded to a few digits first, so that both sides start from the same
doubles.

The filters are fed the kernels' stored coefficient tables (not fresh designs, which differ in
the last digits). The frequency responses stated for those tables are checked here before
anything is written.
"""

import math
from fractions import Fraction

import numpy as np
from scipy import signal

# ---------------------------------------------------------------- coefficient tables

GCT_B = [2.4924506902834764e-14, 2.2432056212551288e-13, 8.972822485020515e-13, 2.0936585798381202e-12,
         3.1404878697571803e-12, 3.1404878697571803e-12, 2.0936585798381202e-12, 8.972822485020515e-13,
         2.2432056212551288e-13, 2.4924506902834764e-14]
GCT_A = [1.0, -8.638170761068245, 33.17057831213684, -74.31762635302638, 107.06181512946358,
         -102.84292853607218, 65.87341340442093, -27.129788182619425, 6.519050671921054, -0.696343685143409]

SPEED_B = [2.3409914930890008e-06, 1.1704957465445004e-05, 2.3409914930890008e-05, 2.3409914930890008e-05,
           1.1704957465445004e-05, 2.3409914930890008e-06]
SPEED_A = [1.0, -4.491830965077048, 8.09405541782665, -7.312081280150386, 3.3110475619884006,
           -0.6011158228598389]
SPEED_ZI = [0.9999976589984179, -3.491845010990777, 4.602186996839283, -2.709917693152263, 0.6011181638452673]

HALF_NUM = [
    -0.023556051018875767, -0.0026145117416334906, -0.0027555987228388163, -0.002901144769004259,
    -0.003047965044043353, -0.003199536489462217, -0.0033513921214734996, -0.0035079000801320325,
    -0.003663590524408257, -0.0038239808944238924, -0.003981956909094471, -0.004145827061502942,
    -0.0043053549744526175, -0.004471372164891191, -0.004636972535839581, -0.004802043614734643,
    -0.004968578807333462, -0.005137064378228968, -0.005306277143180265, -0.005475806716657273,
    -0.00564539721647975, -0.005815394616305387, -0.005985291918597834, -0.006155440086882828,
    -0.0063237677191304974, -0.006490429783556082, -0.00665309426030374, -0.006818033220617748,
    -0.006978776218314163, -0.007141188537912381, -0.007302075072507072, -0.007462961921573051,
    -0.007622080794843437, -0.0077763193400370995, -0.00792579865415971, -0.008065647594707364,
    -0.00820573094513221, -0.008344088636856352, -0.00850757629097307, -0.008622306006637206,
    -0.008751323939124908, -0.00888613559290711, -0.009001568723920939, -0.009124727028348049,
    -0.009233419001740344, -0.009346882969531713, -0.009447181422543428, -0.009551326657457868,
    -0.009641411345677746, -0.009736271220759232, -0.009814736074910232, -0.009897358894506584,
    -0.009973591183837588, -0.010038674170784433, -0.010101028201396875, -0.010160872530614392,
    -0.010212942110660322, -0.010258965371845919, -0.010295987908522855, -0.010329351542400637,
    -0.010355337994895571, -0.010379307217748537, -0.010394430300742639, -0.010406735178413931,
    0.9895927062069493]
NUM = HALF_NUM + HALF_NUM[-2::-1]

COUNTS_B = [0.026322080157116706, -0.059520556068408066, -0.021561409941166045, 0.14916586324714823,
            -0.08969318312541544, -0.08658059524249229, 0.1387654973632769, -0.049700258381816985,
            -0.04174494466431896, 0.044539046665446634, 0.002924879613282702, -0.0028279830564098764,
            -0.050435504271554805, 0.048804833939798266, 0.021632585557943004, -0.04635083103764264,
            0.016263497231440067]
COUNTS_A = [1.0, -4.988363675834873, 8.470770562878412, -2.5717924532306684, -8.707353931556629,
            9.249740550488667, -0.20232732882532467, -2.7058075008997644, -1.1363483463044877,
            2.1027037549761465, -0.030881057250623567, -0.8336389456309288, 0.6330001775317023,
            -0.6598928494101074, 0.6456184761310146, -0.3334983659549694, 0.06807629010013413]


# ---------------------------------------------------------------- frequency responses

def gain(b, a, f, fs):
    return np.abs(signal.freqz(b, a, worN=np.atleast_1d(np.asarray(f, dtype=float)), fs=fs)[1])


def check_responses():
    # Ground-contact low-pass: the ninth-order Butterworth at 0.02 of Nyquist. The denominator
    # is the design's; the numerator is slightly off it, so the gain at 0 Hz (summed exactly)
    # stays just below 1.
    b9, a9 = signal.butter(9, 0.02)
    assert np.allclose(GCT_A, a9, rtol=1e-13, atol=0)
    dc = sum(Fraction(v) for v in GCT_B) / sum(Fraction(v) for v in GCT_A)
    assert 0.999 < dc < 1, float(dc)
    assert abs(gain(GCT_B, GCT_A, 0.02, 2.0)[0] - math.sqrt(0.5)) < 2e-3
    assert all(abs(np.roots(GCT_A)) < 1)

    # UWB speed low-pass: butter(5, 0.05), gain 1 at 0 Hz, half power at 0.05 of Nyquist,
    # and zi its steady state for a constant 1.
    b5, a5 = signal.butter(5, 0.05)
    assert np.allclose(SPEED_B, b5, rtol=1e-9, atol=0) and np.allclose(SPEED_A, a5, rtol=1e-13, atol=0)
    assert abs(gain(SPEED_B, SPEED_A, 0.0, 2.0)[0] - 1) < 1e-9
    assert abs(gain(SPEED_B, SPEED_A, 0.05, 2.0)[0] - math.sqrt(0.5)) < 1e-6
    assert np.allclose(signal.lfilter_zi(SPEED_B, SPEED_A), SPEED_ZI, rtol=1e-12, atol=1e-15)

    # Activity counts at 64 samples per second.
    f = np.arange(0, 32.0001, 0.001)
    hp = gain(NUM, [1.0], f, 64.0)
    bp = gain(COUNTS_B, COUNTS_A, f, 64.0)
    at = lambda g, x: g[int(round(x / 0.001))]
    assert abs(at(hp, 0) - 0.032) < 0.001 and abs(at(hp, 0.34) - 0.5) < 0.005
    assert abs(at(hp, 0.44) - 0.707) < 0.005
    assert 0.81 < hp[f >= 0.5].min() and hp[f >= 0.5].max() < 1.045
    # The end taps put a ripple of period 0.5 Hz on the pass band; at whole hertz from 3 Hz
    # up the gain sits at its lower edge, about 0.956.
    assert all(abs(at(hp, x) - 0.956) < 0.003 for x in range(3, 33))
    assert abs(at(bp, 0) - 0.56) < 0.005 and abs(bp[f < 1].min() - 0.50) < 0.005
    assert abs(f[f < 1][bp[f < 1].argmin()] - 0.3) < 0.05
    assert abs(bp.max() - 8.15) < 0.005 and abs(f[bp.argmax()] - 1.2) < 0.01
    half = f[bp >= bp.max() / math.sqrt(2)]
    assert abs(half.min() - 0.88) < 0.005 and abs(half.max() - 1.51) < 0.005
    assert abs(at(bp, 4) - 0.85) < 0.005 and bp[f >= 8].max() < 0.05
    both = hp * bp
    half = f[both >= both.max() / math.sqrt(2)]
    assert abs(both.max() - 7.81) < 0.005 and abs(f[both.argmax()] - 1.23) < 0.01
    assert abs(half.min() - 0.86) < 0.005 and abs(half.max() - 1.79) < 0.005
    assert all(abs(np.roots(COUNTS_A)) < 1)


# ---------------------------------------------------------------- output

def rounded(values, digits=6):
    return [float('%.*g' % (digits, v)) if math.isfinite(v) else float(v) for v in values]


class GoldenFile:
    def __init__(self, name, title):
        self.name = name
        self.lines = ['# ' + title, '# Written by generate_kernel_goldens.py; do not edit.']

    def add(self, case, array, values):
        self.lines.append(' '.join([case, array] + [repr(float(v)) for v in values]))

    def write(self):
        with open(self.name, 'w') as out:
            out.write('\n'.join(self.lines) + '\n')


# ---------------------------------------------------------------- ground contact

def gct_low_pass(x):
    """Direct form I over all ten coefficient pairs, terms added in the stated order."""
    y = []
    for k in range(len(x)):
        acc = 0.0
        for j in range(0, min(k, 9) + 1):
            acc += GCT_B[j] * x[k - j]
        for j in range(1, min(k, 9) + 1):
            acc -= GCT_A[j] * y[k - j]
        y.append(acc)
    return y


def contact_signal(ax, ay, az):
    n = len(ax)
    if n <= 100:
        return [0.0] * 100
    mag = [math.sqrt((ax[k] * ax[k] + ay[k] * ay[k]) + az[k] * az[k]) for k in range(n)]
    low = gct_low_pass(mag)
    z = [0.0] * n
    for k in range(n - 100):
        d = abs(mag[k + 1] - mag[k])
        if d < 0.2:
            d = 0.0
        z[k] = (d + d) + low[k + 100]
    return z


def gct_peaks(z):
    """Peaks (0-based) higher than 0.5, prominence at least 1, then the distance rule of 200.
    NaN samples are borders that end every stretch, so each run between them is searched on
    its own. Within a run without plateaus SciPy's candidates and prominences are the kernel's;
    SciPy applies distance before prominence, so the distance rule is written out here."""
    x = np.asarray(z, dtype=float)
    cand = []
    k = 0
    while k < len(x):
        if math.isnan(x[k]):
            k += 1
            continue
        end = k
        while end < len(x) and not math.isnan(x[end]):
            end += 1
        run = x[k:end]
        found = signal.find_peaks(run)[0]
        assert all(run[p] != run[p - 1] and run[p] != run[p + 1] for p in found), 'plateau'
        found = [p for p in found if run[p] > 0.5]
        prom = signal.peak_prominences(run, found)[0] if found else []
        cand += [k + p for p, q in zip(found, prom) if q >= 1.0]
        k = end
    order = sorted(range(len(cand)), key=lambda i: -x[cand[i]])
    removed = [False] * len(cand)
    for i in order:
        if not removed[i]:
            for j in range(len(cand)):
                if j != i and abs(cand[j] - cand[i]) <= 200:
                    removed[j] = True
    return [p for p, r in zip(cand, removed) if not r]


def gct_steps(t, ax, ay, az, gonio):
    n = len(t)
    z = contact_signal(ax, ay, az)
    steps = []
    if n > 100:
        peaks = gct_peaks(z)
        for i in range(len(peaks) - 1):
            p = peaks[i]
            first, last = max(0, p - 1000), min(n - 1, p + 999)
            s = 0.0
            for v in gonio[first:last + 1]:
                s += v
            hp = gonio[p] - s / (last - first + 1)
            assert abs(hp + 40) > 1e-6, 'angle too close to the limit'
            if hp < -40:
                steps.append((t[p], t[peaks[i + 1]], t[peaks[i + 1]] - t[p]))
    return z, steps


def running_foot(n, rng):
    """A foot sensor at 1000 Hz: each stride of 720 samples has a sharp impact and a softer
    push-off, with noise; the angle swings with the stride on a slow trend."""
    k = np.arange(n)
    phase = (k % 720) / 720.0
    impact = 3.5 * np.exp(-((phase - 0.25) / 0.012) ** 2)
    pushoff = 2.2 * np.exp(-((phase - 0.62) / 0.03) ** 2)
    ax = impact + 0.6 * pushoff + rng.normal(0, 0.06, n)
    ay = 0.4 * pushoff + rng.normal(0, 0.06, n)
    az = 0.8 * impact + 0.5 * pushoff + rng.normal(0, 0.06, n)
    gonio = 10 + 4 * k / n + 60 * np.sin(2 * np.pi * (phase - 0.5)) + rng.normal(0, 0.3, n)
    return rounded(ax, 4), rounded(ay, 4), rounded(az, 4), rounded(gonio, 5)


def write_gct(rng):
    out = GoldenFile('gctcalc.golden', 'gctCalc: inputs t accX accY accZ gonioY; outputs contact tToeOff tImpact gct')
    cases = []
    n = 3600
    t = [20000.0 + k for k in range(n)]
    ax, ay, az, gonio = running_foot(n, rng)
    cases.append(('running', t, ax, ay, az, gonio))
    ax_nan = list(ax)
    ax_nan[2499] = float('nan')
    cases.append(('accelerationNaN', t, ax_nan, ay, az, gonio))
    # Magnitude steps of exactly 0.2 (0.2 -> 0.4) count; 0.19 (0.5 -> 0.69) is dead-banded.
    n = 400
    ax = [0.2] * 100 + [0.4] * 100 + [0.5] * 100 + [0.69] * 100
    cases.append(('deadBand', t[:n], ax, [0.0] * n, [0.0] * n, [0.0] * n))
    for name, t_, ax_, ay_, az_, g_ in cases:
        z, steps = gct_steps(t_, ax_, ay_, az_, g_)
        for array, values in (('t', t_), ('accX', ax_), ('accY', ay_), ('accZ', az_), ('gonioY', g_),
                              ('contact', z), ('tToeOff', [s[0] for s in steps]),
                              ('tImpact', [s[1] for s in steps]), ('gct', [s[2] for s in steps])):
            out.add(name, array, values)
    out.write()
    return cases


# ---------------------------------------------------------------- UWB speed

def filter_pass(x, initial):
    return signal.lfilter(SPEED_B, SPEED_A, x, zi=np.array(SPEED_ZI) * initial)[0]


def zero_phase(x):
    """Forward-backward pass with odd extension of 15 samples, from the stored steady state."""
    x = np.asarray(x, dtype=float)
    e = np.concatenate((2 * x[0] - x[15:0:-1], x, 2 * x[-1] - x[-2:-17:-1]))
    u = filter_pass(e, e[0])
    w = filter_pass(u[::-1], u[-1])[::-1]
    result = w[15:-15]
    reference = signal.filtfilt(SPEED_B, SPEED_A, x, padtype='odd', padlen=15)
    assert np.allclose(result, reference, rtol=1e-9, atol=1e-9 * max(1.0, np.abs(x).max()))
    return result


def speed_and_heading(X, Y, sf):
    n = len(X)
    if n < 17:
        return [], []
    dt = 1.0 / sf
    xf, yf = zero_phase(X), zero_phase(Y)
    vx = (xf[1:] - xf[:-1]) / dt
    vy = (yf[1:] - yf[:-1]) / dt
    V = zero_phase(np.sqrt(vx * vx + vy * vy)) * 3.6
    dx, dy = xf[1:] - xf[:-1], yf[1:] - yf[:-1]
    with np.errstate(divide='ignore', invalid='ignore'):
        A = np.arctan(dy / dx) * 57.29577951308232
    A = np.where((A >= 0) & (dy < 0), A + 180, A)
    A = np.where((A < 0) & (dy <= 0), (A + 90) + 270, A)
    A = np.where((A < 0) & (dy > 0), A + 180, A)
    return list(V), list(A)


def write_speed(rng):
    out = GoldenFile('calculatespeed.golden', 'calculateSpeed: inputs X Y sf; outputs V A')
    n = 600
    k = np.arange(n)
    X = rounded(30 + 20 * np.sin(0.05 * k) + 0.02 * k + rng.normal(0, 0.15, n), 5)
    Y = rounded(20 + 15 * np.sin(0.031 * k + 1) + rng.normal(0, 0.15, n), 5)
    # A player who stands still (identical positions) between two runs.
    m = 240
    k = np.arange(m)
    stand = np.clip(k - 80, 0, 80)
    X2 = rounded(10 + 0.25 * np.minimum(k, 80) + 0.4 * np.maximum(k - 160, 0), 5)
    Y2 = rounded(5 + 0.1 * np.minimum(k, 80) - 0.3 * np.maximum(k - 160, 0) + 0 * stand, 5)
    cases = [('pitch', X, Y, 20.0), ('standing', X2, Y2, 20.0), ('shortest', X[:17], Y[:17], 20.0),
             ('tenHertz', X[:200], Y[:200], 10.0)]
    for name, X_, Y_, sf in cases:
        V, A = speed_and_heading(X_, Y_, sf)
        out.add(name, 'X', X_)
        out.add(name, 'Y', Y_)
        out.add(name, 'sf', [sf])
        out.add(name, 'V', V)
        out.add(name, 'A', A)
    out.write()


# ---------------------------------------------------------------- activity counts

def counts(sample_nr, acc, fs):
    n = len(acc)
    step = 2 * fs
    if n < 1:
        return [], []
    starts = [int(1 + i * step) for i in range(int((n - 1) // step) + 1)]
    if len(starts) < 2:
        return [], []
    hp = signal.lfilter(NUM, [1.0], acc)
    filt = signal.lfilter(COUNTS_B, COUNTS_A, hp)
    out_nr, out_counts = [], []
    for i in range(len(starts) - 1):
        s = 0.0
        for k in range(starts[i], starts[i + 1] + 1):
            s += abs(filt[k - 1])
        out_counts.append(s)
        out_nr.append(sample_nr[starts[i] - 1])
    return out_nr, out_counts


def write_counts(rng):
    out = GoldenFile('veskacounts.golden', 'VeskaCounts: inputs sampleNrIn acc fs; outputs sampleNrOut Counts')
    n = 1500
    t = np.arange(n) / 64.0
    acc = rounded(1 + 0.3 * np.sin(2 * np.pi * 1.8 * t) + 0.15 * np.sin(2 * np.pi * 1.1 * t + 0.4)
                  + 0.1 * np.sin(2 * np.pi * 0.2 * t) + rng.normal(0, 0.05, n))
    # Sample numbers with a gap: the labels follow the samples, not a fixed grid.
    nr = [float(640 + k + (37 if k >= 700 else 0)) for k in range(n)]
    acc_nan = list(acc)
    acc_nan[899] = float('nan')
    cases = [('walking', nr, acc, 64.0), ('epochs129', nr[:129], acc[:129], 64.0),
             ('epochs257', nr[:257], acc[:257], 64.0), ('epochs300', nr[:300], acc[:300], 64.0),
             ('nanInside', nr, acc_nan, 64.0), ('thirtyTwoHertz', nr[:700], acc[:700], 32.0)]
    for name, nr_, acc_, fs in cases:
        o_nr, o_counts = counts(nr_, acc_, fs)
        out.add(name, 'sampleNrIn', nr_)
        out.add(name, 'acc', acc_)
        out.add(name, 'fs', [fs])
        out.add(name, 'sampleNrOut', o_nr)
        out.add(name, 'Counts', o_counts)
    out.write()


if __name__ == '__main__':
    check_responses()
    rng = np.random.default_rng(20)
    write_gct(rng)
    write_speed(rng)
    write_counts(rng)
