#!/usr/bin/env python3
"""Writes the reverb's expected tap positions and coefficients.

The set-ups compute in single precision step by step; every float step is
emulated here with a struct round trip, and powers are taken in double as
the plug does. Decay, Damp and Diffusion are 0.5 (the plug's start values).
Output, one line per algorithm and internal rate:
  algorithm rate window size feedback diffusion damping | positions...
ReverbPlugTest runs it and compares every value exactly.
"""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def trunc(x):
    return int(math.trunc(x))


def align(p):
    return p & -4


ROOM_A = [31.795645, 46.14467, 33.68631, 48.888573, 35.689404, 51.79564, 37.811607, 54.87557,
          31.74802, 46.213993, 33.635857, 48.962017, 35.635948, 51.87345, 37.754974, 54.95801]
ROOM_B = [11.159383, 10.410482, 16.137794, 16.757023, 21.794815, 27.905098, 35.19907, 38.3042,
          11.215886, 10.385397, 16.168128, 16.651852, 21.883652, 27.791043, 35.299255, 38.3042]
ROOM_N = [9.5512495, 3.578475, 6.980625, 2.696475, 9.1762495, 3.953475, 7.130625, 2.546475]
HALL_A = [160.12186, 179.7307, 195.99771, 201.74089, 213.73703, 157.82503, 167.2098, 177.1526,
          187.68665, 198.84708, 162.45088, 182.34496, 198.84857, 204.67528, 216.8459, 160.12065,
          169.64192, 179.72934, 190.41661, 201.73936]
HALL_B = [192.5, 236.50002, 369.59998, 367.4, 409.2, 169.6, 210.6, 424.5, 405.19998, 579.6,
          192.81, 238.05, 366.5, 371.12, 413.85, 169.6, 210.29001, 423.57, 403.34, 576.5]
HALL_D = [12.235, 4.7713, 9.5075, 12.735, 4.1713, 9.2075]
AMB_TA = [0.01931, 0.00723, 0.01571, 0.03731, 0.02793, 0.0412, 0.05831, 0.05314, 0.05921,
          0.07231, 0.06243, 0.06853, 0.08531, 0.07745, 0.08543, 0.09731, 0.09269, 0.1]
AMB_TB = [0.02031, 0.00731, 0.01511, 0.03931, 0.02693, 0.0422, 0.06031, 0.05414, 0.05821,
          0.07131, 0.06143, 0.06953, 0.08331, 0.07845, 0.08443, 0.09831, 0.09369, 0.099]
AMB_TC = [0.0077044, 0.00544782, 0.0009156407, 0.0076044, 0.00537711, 0.001025651, 0.0087506,
          0.006187594, 0.0009295091, 0.0083506, 0.005904751, 0.001126296, 0.0104698, 0.007403248,
          0.001244299, 0.0100698, 0.007120407, 0.001358174, 0.0073044, 0.005164978, 0.0008681022,
          0.0072044, 0.005094268, 0.0009717007, 0.0077506, 0.005480488, 0.0008232867, 0.0073506,
          0.005197647, 0.0009914195, 0.0114698, 0.008110354, 0.001363145, 0.0110698, 0.007827512,
          0.00149305]
PLATE = ([0.0, 3.364663, 4.983749, 8.120729, 3.314067, 5.009048, 8.146028]
         + [60.0, 1.581139, 61.75813, 1.62747, 63.56779, 1.675158, 65.43047, 1.724244, 67.34772,
            1.774768, 69.32116, 1.826773, 71.35242, 1.880302, 73.44321, 1.935399, 75.59526,
            1.99211, 77.81037, 2.050483, 80.09039, 2.110567, 82.43722, 2.172411]
         + [60.6, 1.59695, 61.15813, 1.611658, 64.16779, 1.69097, 64.83047, 1.708433, 67.94772,
            1.79058, 68.72116, 1.810962, 71.95242, 1.86449, 72.84322, 1.95121, 76.19527, 2.007921,
            77.21037, 2.034672, 80.69039, 2.126379, 81.83722, 2.1566]
         + [1.965, 2.175, 3.315, 3.855, 1.95, 2.19, 3.345, 3.825, 21.4, 6.525, 2.325, 8.4, 2.04,
            0.255, 0.45, 1.71, 11.895, 21.4, 6.6, 2.235, 8.43, 1.95, 0.3, 0.585, 1.5, 12.03])

HALF = f32(0.5)


def damping(rate):
    base = f32(f32(f32(1.0 - HALF) * f32(0.8)) + f32(0.2))
    return f32(math.pow(base, f32(rate * f32(2.2675737e-5))))


def room(rate):
    s = f32(math.pow(4.0, 0.445) * 0.5)
    product = f32(0.9799118079372857 * math.pow(1.0195, math.sqrt(HALF)))
    g = f32(math.pow(product, f32(32.0 * s)))
    k = f32(f32(0.7) * HALF)
    u = f32(f32(rate * s) * f32(0.001))
    p = [0] * 41
    for i in range(16):
        p[i + 1] = align(p[i] - trunc(f32(u * f32(ROOM_A[i]))) - 2)
        p[25 + i] = align(p[i] - trunc(f32(u * f32(ROOM_B[i]))) - 1)
    for j in range(8):
        p[17 + j] = align(p[16 + j] - trunc(f32(u * f32(ROOM_N[j]))))
    return 65536, s, g, k, damping(rate), [x & 0xFFFF for x in p]


def hall(rate):
    s = f32(math.pow(4.0, 0.515) * 0.0625)
    product = f32(f32(0.97991186) * f32(math.pow(1.0198, math.sqrt(HALF))))
    g = f32(math.pow(product, 1.0 / f32(f32(0.25) * s)))
    k = f32(f32(HALF * f32(0.9)) * f32(0.7))
    p = [0] * 47
    for i in range(20):
        p[i + 1] = align(p[i] - trunc(f32(f32(rate / f32(f32(HALL_A[i]) * s)) + 2.0)))
        p[27 + i] = align(p[i] - trunc(f32(f32(rate / f32(f32(HALL_B[i]) * s)) + 1.0)))
    h = f32(f32(f32(rate * 44.1 * 5.0 * 0.5 * 0.7071 * 6.920296933332697e-10) * 32767.0) * 0.75)
    for j in range(6):
        p[21 + j] = align(p[20 + j] - trunc(f32(f32(HALL_D[j]) * h)))
    return 65536, s, g, k, damping(rate), [x & 0xFFFF for x in p]


def ambience(rate):
    s = f32(math.pow(8.0, 0.52) * 0.5 * 1.25)
    rs = f32(rate * s)
    a = trunc(f32(f32(-0.1) * rs))
    p = [0] * 74
    for i in range(6):
        p[1 + 3 * i] = trunc(f32(a - f32(rs * f32(AMB_TB[3 * i]))))
        p[2 + 3 * i] = trunc(f32(-rs * f32(AMB_TA[3 * i + 1])))
        p[3 + 3 * i] = trunc(f32(-rs * f32(AMB_TA[3 * i + 2])))
        p[19 + 3 * i] = trunc(f32(-rs * f32(AMB_TA[3 * i])))
        p[20 + 3 * i] = trunc(f32(a - f32(rs * f32(AMB_TB[3 * i + 1]))))
        p[21 + 3 * i] = trunc(f32(a - f32(rs * f32(AMB_TB[3 * i + 2]))))
    p[37] = trunc(f32(f32(a - f32(rs * f32(0.099))) - 64.0))
    f = f32(2.0 * f32(math.sqrt(f32(HALF * s))))
    for j in range(36):
        p[38 + j] = trunc(f32(p[37 + j] - f32(f32(f * rate) * f32(AMB_TC[j]))))
    return 65536, s, 0.0, 0.0, 1.0, [x & 0xFFFC for x in p]


def plate(rate):
    s = f32(math.pow(4.0, 0.515) * 0.5 * 0.8 * 1.02)
    k = f32(f32(HALF * f32(0.6)) * f32(0.7))
    g = f32(math.pow(0.5882352941176471 * math.pow(1.65, math.sqrt(HALF)), 0.5 * s))
    u = f32(f32(f32(f32(rate * s) * f32(0.001)) * 2.0) * f32(0.2))
    total = 0
    q = []
    for j in range(81):
        total -= trunc(f32(u * f32(PLATE[j])))
        q.append(total + j % 4)
    large = -total + 8 > 32768
    mask = 0xFFFC if large else 0x7FFC
    return (65536 if large else 32768), s, g, k, damping(rate), [x & mask for x in q]


RATES = [19200, 22050, 24000, 32000, 44100, 48000, 51600, 52000, 60000, 64000, 66150]
for number, setup in enumerate([ambience, room, hall, plate]):
    for rate in RATES:
        window, s, g, k, c, positions = setup(float(rate))
        print(number, rate, window, repr(s), repr(g), repr(k), repr(c), '|', ' '.join(map(str, positions)))
