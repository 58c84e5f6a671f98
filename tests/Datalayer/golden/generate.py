#!/usr/bin/env python3
"""Writes the golden records and the damaged-file corpus of the stored-record tests.

Written apart from the program: it encodes Qt's data stream (version 19, big-endian,
64-bit doubles) by hand. Run it from anywhere; it rewrites the files next to itself:

    python3 tests/Datalayer/golden/generate.py

Files:
  vectorindex_<version>.bin        one vector column record per version gate
  vectorindex_list_20190107.bin    a column list (32-bit count + records)
  testitem_<version>.tsx           the test kind's record (tests/support/TestItem.h)
  damaged/*.tsx                    the current test-kind record cut at every field
                                   boundary and inside fields, and hostile variants
  devicerecords/                   sensor device, heart-rate belt and calibration records
                                   (see the device-record section below)
  chunk_<version>.tstc             a track chunk per version gate (variant-map samples from
                                   20170928, capacity from 20171005)
  damaged_chunk/*.tstc             the current chunk record cut and made hostile
  track_<version>.tsst             a track record per version gate (columns from 20160613,
                                   measurement id and device serial from 20170410)
  damaged_track/*.tsst             the current track record cut and made hostile
  measurement/, tracklists/        measurement records and track lists (see the measurement
                                   and track-list section below)
"""
import datetime
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CURRENT = 20190107

# QMetaType ids of the values used below.
T_BOOL, T_INT, T_ULONGLONG, T_DOUBLE = 1, 2, 5, 6
T_VARIANTLIST, T_STRING, T_STRINGLIST = 9, 10, 11
T_IMAGE, T_USER = 70, 127


def i64(v): return struct.pack('>q', v)
def u64(v): return struct.pack('>Q', v)
def i32(v): return struct.pack('>i', v)
def u32(v): return struct.pack('>I', v)
def u8(v): return struct.pack('>B', v)
def i8(v): return struct.pack('>b', v)
def boolean(v): return u8(1 if v else 0)
def f64(v): return struct.pack('>d', v)


def qstring(s):
    if s is None:
        return u32(0xFFFFFFFF)
    data = s.encode('utf-16-be')
    return u32(len(data)) + data


def qbytearray(b):
    return u32(len(b)) + b


def variant(type_id, payload):
    return u32(type_id) + u8(0) + payload


def v_int(v): return variant(T_INT, i32(v))
def v_bool(v): return variant(T_BOOL, boolean(v))
def v_double(v): return variant(T_DOUBLE, f64(v))
def v_ulonglong(v): return variant(T_ULONGLONG, u64(v))
def v_string(s): return variant(T_STRING, qstring(s))
def v_stringlist(items): return variant(T_STRINGLIST, u32(len(items)) + b''.join(qstring(s) for s in items))
def v_list(items): return variant(T_VARIANTLIST, u32(len(items)) + b''.join(items))


def variant_map(pairs):
    # Qt writes a map from its highest key down to its lowest.
    ordered = sorted(pairs.items(), key=lambda kv: kv[0], reverse=True)
    return u32(len(ordered)) + b''.join(qstring(k) + v for k, v in ordered)


class Record:
    """Bytes of one record with the offset at which every field ends."""

    def __init__(self):
        self.data = b''
        self.fields = []  # (name, start, end)

    def add(self, name, raw):
        start = len(self.data)
        self.data += raw
        self.fields.append((name, start, len(self.data)))


def column_fields(version, width, signed, scale, label, unit):
    fields = [('version', i64(version)), ('width', u8(width)), ('signed', boolean(signed)),
              ('scale', f64(scale)), ('label', qstring(label))]
    if version > 20161211:
        fields.append(('unit', qstring(unit)))
    return fields


def column(*args):
    return b''.join(raw for _, raw in column_fields(*args))


# The columns and attributes of the test kind's golden record; the tests expect exactly these.
COLUMNS = [
    (CURRENT, 2, True, 1.0, 'X', 'g'),
    (CURRENT, 2, True, 0.01, 'Temp °C', 'celsius'),
]
ATTRIBUTES = {
    'Active': v_bool(True),
    'Count': v_int(42),
    'Name': v_string('Kit A'),
    'Nested': v_list([v_int(1), v_string('x')]),
    'Ratio': v_double(0.15),
    'Serial': v_ulonglong(0x0123456789ABCDEF),
    'Tags': v_stringlist(['a', 'b']),
}


def test_item(version):
    rec = Record()
    rec.add('version', i64(version))
    rec.add('id', u64(0x1A2B3C4D5E6F))
    rec.add('label', qstring('Läufer 7'))
    rec.add('attributes count', u32(len(ATTRIBUTES)))
    for key in sorted(ATTRIBUTES, reverse=True):  # Qt writes a map from its highest key down
        rec.add('attributes %s' % key, qstring(key) + ATTRIBUTES[key])
    if version > 20170409:
        rec.add('note', qstring('Notiz'))
    rec.add('column count', u32(len(COLUMNS)))
    for n, c in enumerate(COLUMNS):
        for part, raw in column_fields(*c):
            rec.add('column %d %s' % (n, part), raw)
    return rec


# The track chunk of the golden files: chunk 7 of track 0x110 of device 0xabc in measurement
# 0x5e, scalar samples at 100, 101 and 103, and samples of the two other kinds, which a scalar
# chunk keeps but does not count.
CHUNK_SCALARS = {100: 1.5, 101: -2.25, 103: 1e300}
CHUNK_VECTORS = {100: [1.0, 2.0, 3.0], 102: []}
CHUNK_VARIANTS = {7: {'length': v_int(64), 'text': v_string('Tor')}, 9: {}}


def chunk(version, scalar_pairs=None):
    rec = Record()
    rec.add('version', i64(version))
    rec.add('measurement id', u64(0x5e))
    rec.add('device serial', u64(0xabc))
    rec.add('track id', u32(0x110))
    rec.add('chunk number', u32(7))
    rec.add('min sample', u32(100))
    rec.add('max sample', u32(103))
    rec.add('min value', f64(-2.25))
    rec.add('max value', f64(1e300))
    rec.add('sample count', u32(3))
    rec.add('type', i8(0))
    # Every map from its highest sample number down, as Qt writes a map.
    pairs = scalar_pairs or [(k, CHUNK_SCALARS[k]) for k in sorted(CHUNK_SCALARS, reverse=True)]
    rec.add('scalar count', u32(len(pairs)))
    for n, (k, v) in enumerate(pairs):
        rec.add('scalar %d %d' % (n, k), u32(k) + f64(v))
    rec.add('vector count', u32(len(CHUNK_VECTORS)))
    for k in sorted(CHUNK_VECTORS, reverse=True):
        values = CHUNK_VECTORS[k]
        rec.add('vector %d' % k, u32(k) + u32(len(values)) + b''.join(f64(v) for v in values))
    if version > 20170927:
        rec.add('variant count', u32(len(CHUNK_VARIANTS)))
        for k in sorted(CHUNK_VARIANTS, reverse=True):
            rec.add('variant %d' % k, u32(k) + variant_map(CHUNK_VARIANTS[k]))
    if version > 20171004:
        rec.add('capacity', u32(99968))
    return rec


# The track of the golden files: acceleration X (0x110) with the values of the program's track
# settings table and the scale of its sampling mode 5 (2^-14), so that the current record is
# written back byte for byte; older records carry other texts, sign and scale, which the table
# and the mode replace when they are read.
def track(version, track_id=0x110, columns=None):
    current = version == CURRENT
    rec = Record()
    rec.add('version', i64(version))
    rec.add('type', i8(1 if columns is not None else 0))
    rec.add('track id', u32(track_id))
    rec.add('down-sampling', struct.pack('>H', 4))
    rec.add('signed', boolean(current))
    rec.add('width', u8(2))
    rec.add('config index', u8(5))
    rec.add('scale', f64(2.0 ** -14 if current else 2.5))
    rec.add('unit', qstring('g' if current else 'old unit'))
    rec.add('label', qstring('Acc. X' if current else 'Old label'))
    rec.add('var name', qstring('AccX' if current else 'OldName'))
    if version > 20160612:
        cols = columns or []
        rec.add('column count', u32(len(cols)))
        for n, c in enumerate(cols):
            rec.add('column %d' % n, column(*c))
    if version > 20170409:
        rec.add('measurement id', u64(0x5e))
        rec.add('device serial', u64(0xabc))
    rec.add('chunk files', u32(0))
    return rec


def write(name, data):
    path = os.path.join(HERE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def replace_field(rec, name, raw):
    """Replaces a field, or the group of fields whose names start with `name` + " "."""
    spans = [(start, end) for field, start, end in rec.fields
             if field == name or field.startswith(name + ' ')]
    if not spans:
        raise KeyError(name)
    return rec.data[:spans[0][0]] + raw + rec.data[spans[-1][1]:]


def main():
    write('vectorindex_20161211.bin', column(20161211, 2, True, 0.15, 'X', None))
    write('vectorindex_20161212.bin', column(20161212, 4, False, 0.01, 'RX Power', 'dBm'))
    write('vectorindex_20190107.bin', column(CURRENT, 5, False, 0.000286102294921875, 'Höhe ü. M.', 'm asl'))
    write('vectorindex_list_20190107.bin', u32(3)
          + column(CURRENT, 2, True, 1.0, 'X', 'g')
          + column(CURRENT, 3, True, 1.0, 'Sensor7', '-')
          + column(CURRENT, 8, True, 1.0, 'quatShinZ', ' - '))

    write('testitem_20170409.tsx', test_item(20170409).data)
    current = test_item(CURRENT)
    write('testitem_20190107.tsx', current.data)

    for folder in ('damaged', 'damaged_chunk', 'damaged_track'):
        path = os.path.join(HERE, folder)
        if os.path.isdir(path):
            for old in os.listdir(path):
                os.remove(os.path.join(path, old))

    for version in (20170927, 20171004, CURRENT):
        write('chunk_%d.tstc' % version, chunk(version).data)
    for version in (20160612, 20170409, 20180530, CURRENT):
        write('track_%d.tsst' % version, track(version).data)
    # A vector track whose stored columns replace the table's (versions above 20160612).
    stored_columns = [(CURRENT, 4, False, 0.5, 'Col A', 'u1'), (CURRENT, 1, True, 2.0, 'Col B', 'u2')]
    for version in (20160612, 20170409):
        write('track_vector_%d.tsst' % version, track(version, 0x113, stored_columns).data)

    # The current track record (with two columns) cut at every field boundary, and hostile.
    current_track = track(CURRENT, 0x110, [(CURRENT, 2, True, 1.0, 'X', 'g'), (CURRENT, 2, True, 1.0, 'Y', 'g')])
    data = current_track.data
    for field, start, end in current_track.fields:
        tag = field.replace(' ', '_').lower()
        if end < len(data) and field not in ('device serial',):
            write('damaged_track/cut_after_%s.tsst' % tag, data[:end])
    write('damaged_track/type_unknown.tsst', replace_field(current_track, 'type', i8(7)))
    write('damaged_track/version_future.tsst', replace_field(current_track, 'version', i64(CURRENT + 1)))
    write('damaged_track/column_count_huge.tsst', replace_field(current_track, 'column count', u32(0xFFFFFFF0)))
    write('damaged_track/label_length_huge.tsst', replace_field(current_track, 'label', u32(0x7FFFFFFE) + b'\0L'))

    # Pairs in no particular order and a number twice: the one read last counts.
    write('chunk_unsorted_20190107.tstc',
          chunk(CURRENT, [(101, 7.0), (100, 1.5), (103, 1e300), (101, -2.25)]).data)

    # The current chunk record cut at every field boundary and inside fields, and hostile.
    current_chunk = chunk(CURRENT)
    data = current_chunk.data
    for field, start, end in current_chunk.fields:
        tag = field.replace(' ', '_').lower()
        if end - start > 1:
            write('damaged_chunk/cut_inside_%s.tstc' % tag, data[:start + (end - start) // 2])
        if end < len(data):
            write('damaged_chunk/cut_after_%s.tstc' % tag, data[:end])
    write('damaged_chunk/type_unknown.tstc', replace_field(current_chunk, 'type', i8(9)))
    write('damaged_chunk/version_future.tstc', replace_field(current_chunk, 'version', i64(CURRENT + 1)))
    write('damaged_chunk/scalar_count_huge.tstc', replace_field(current_chunk, 'scalar count', u32(0xFFFFFFFF)))
    write('damaged_chunk/scalar_count_one_too_many.tstc', replace_field(current_chunk, 'scalar count', u32(4)))
    write('damaged_chunk/vector_count_huge.tstc', replace_field(current_chunk, 'vector count', u32(0x7FFFFFFF)))
    write('damaged_chunk/vector_length_huge.tstc',
          replace_field(current_chunk, 'vector 102', u32(102) + u32(0x7FFFFFFF)))
    write('damaged_chunk/variant_count_huge.tstc', replace_field(current_chunk, 'variant count', u32(0x10000000)))
    write('damaged_chunk/variant_value_image.tstc',
          replace_field(current_chunk, 'variant 9', u32(9) + variant_map({'Bad': variant(T_IMAGE, u32(0))})))

    # Cut at every field boundary and halfway into every field.
    data = current.data
    write('damaged/cut_empty.tsx', b'')
    for field, start, end in current.fields:
        tag = field.replace(' ', '_').lower()
        if end - start > 1:
            write('damaged/cut_inside_%s.tsx' % tag, data[:start + (end - start) // 2])
        if end < len(data):
            write('damaged/cut_after_%s.tsx' % tag, data[:end])

    # Unknown versions.
    for name, version in (('future', CURRENT + 1), ('zero', 0), ('negative', -1),
                          ('huge', 0x7FFFFFFFFFFFFFFF)):
        write('damaged/version_%s.tsx' % name, replace_field(current, 'version', i64(version)))
    write('damaged/column_version_future.tsx',
          replace_field(current, 'column 1', column(CURRENT + 1, 2, True, 0.01, 'Temp °C', 'celsius')))

    # Counts and lengths that no file of this size can hold.
    write('damaged/label_length_huge.tsx', replace_field(current, 'label', u32(0x7FFFFFFE) + b'\0L'))
    write('damaged/label_length_odd.tsx', replace_field(current, 'label', u32(3) + b'\0L\0'))
    write('damaged/column_count_huge.tsx', replace_field(current, 'column count', u32(0xFFFFFFFF)))
    write('damaged/column_count_large.tsx', replace_field(current, 'column count', u32(0x00FFFFFF)))
    write('damaged/column_count_one_too_many.tsx', replace_field(current, 'column count', u32(3)))
    write('damaged/attribute_count_huge.tsx',
          replace_field(current, 'attributes', u32(0x7FFFFFFF) + variant_map(ATTRIBUTES)[4:]))
    for name, value in (('list_count_huge', variant(T_VARIANTLIST, u32(0x7FFFFFFF))),
                        ('stringlist_count_huge', variant(T_STRINGLIST, u32(0x10000000))),
                        ('image_type', variant(T_IMAGE, u32(0))),
                        ('unknown_user_type', variant(T_USER, qbytearray(b'NoSuchType\0'))),
                        ('type_out_of_range', variant(0x7FFF0000, b''))):
        write('damaged/attribute_%s.tsx' % name,
              replace_field(current, 'attributes', variant_map({'Bad': value})))
    nested = v_int(0)
    for _ in range(200):
        nested = v_list([nested])
    write('damaged/attribute_nested_deeply.tsx',
          replace_field(current, 'attributes', variant_map({'Deep': nested})))


# ---------------------------------------------------------------------------------------------
# Device records: sensor device (.tsd), heart-rate belt (.hrb), calibration matrix (.tscdm).
#
#   devicerecords/device_<version>.tsd       one sensor record per version gate of its reader
#   devicerecords/belt_<version>.hrb         the belt record (no gates: every version is whole)
#   devicerecords/calibration_20190107.tscdm the calibration record (216 bytes)
#   devicerecords/damaged/*                  each current record cut at every field boundary
#                                            and inside fields, and with a future version
# The values below are what tests/Datalayer/tst_devicerecords.cpp expects.
# ---------------------------------------------------------------------------------------------

def i8(v): return struct.pack('>b', v)


def qdatetime_utc(dt):
    """QDateTime in UTC: Julian day (qint64), msecs since midnight (quint32), time kind 1 (Qt::UTC)."""
    julian_day = dt.date().toordinal() + 1721425
    msecs = ((dt.hour * 60 + dt.minute) * 60 + dt.second) * 1000 + dt.microsecond // 1000
    return i64(julian_day) + u32(msecs) + i8(1)


DEVICE = {
    'serial': 0x1A2B3C,
    'address': 'A1:B2:C3:D4:E5:F6',
    'port': '/dev/ttyACM0',
    'firmware': '180227103500V1QE',
    'label': 'Hüfte links',
    'hr label': 'Polar H7',
    'hr address': '00:22:D0:11:22:33',
    'nid': 0x0000DECA00000001,
    'eui': 0x1122334455667788,
    'position': 3,                 # right foot
    'location': (1.5, -2.25, 0.125),
    'role': 1,                     # anchor
    'modified': datetime.datetime(2019, 1, 7, 13, 45, 30, 250000),
}

# The reader reads a field when the stored version is above its gate; one file per gate.
DEVICE_VERSIONS = [20161025, 20161026, 20161050, 20161101, 20161114, 20170500, 20190106, CURRENT]


def device_record(version):
    d = DEVICE
    rec = Record()
    rec.add('version', i64(version))
    rec.add('serial', u64(d['serial']))
    rec.add('address', qstring(d['address']))
    rec.add('port', qstring(d['port']))
    # Old writers left out what their readers did not know yet.
    if version > 20161100:
        rec.add('firmware', qstring(d['firmware']))
        rec.add('placeholder', qstring('please recycle'))
    if version > 20161025:
        rec.add('label', qstring(d['label']))
    if version > 20161027:
        rec.add('hr_label', qstring(d['hr label']))
    if version > 20161101:
        rec.add('hr_address', qstring(d['hr address']))
    if version > 20161114:
        rec.add('nid', u64(d['nid']))
        rec.add('eui', u64(d['eui']))
    if version > 20170500:
        rec.add('position', i8(d['position']))
        rec.add('location', b''.join(f64(v) for v in d['location']))
        rec.add('reserved', i8(0))
        rec.add('role', i8(d['role']))
    if version > 20190106:
        rec.add('modified', qdatetime_utc(d['modified']))
    return rec


BELT = {
    'address': 0xA4C138F2B1D0,
    'rssi': -67,
    'type': 'Belt T2',
    'name': 'Polar H10 1A2B3C4D',
    'seen': datetime.datetime(2018, 11, 23, 8, 15, 0, 500000),
}


def belt_record(version):
    b = BELT
    rec = Record()
    rec.add('version', i64(version))
    rec.add('address', u64(b['address']))
    rec.add('rssi', i8(b['rssi']))
    rec.add('type', qstring(b['type']))
    rec.add('name', qstring(b['name']))
    rec.add('seen', qdatetime_utc(b['seen']))
    return rec


CALIBRATION = {
    'measurement': 0x1F,
    'serial': 0xAB12,
    'center': [12.5, -7.25, 3.0],
    'radii': [41.0, 39.5, 40.25],
    'eigenvecs': [1.0, 0.0, 0.0, 0.0, 0.6, -0.8, 0.0, 0.8, 0.6],
    'algebraic': [1e-3, 2e-3, 3e-3, -0.1, 0.2, -0.3, 1.0, -1.0, 0.1],
}


def calibration_record(version):
    c = CALIBRATION
    rec = Record()
    rec.add('version', i64(version))
    rec.add('measurement', u64(c['measurement']))
    rec.add('serial', u64(c['serial']))
    for part in ('center', 'radii', 'eigenvecs', 'algebraic'):
        rec.add(part, b''.join(f64(v) for v in c[part]))
    return rec


def write_cuts(prefix, rec, ending):
    data = rec.data
    write('devicerecords/damaged/%s_cut_empty.%s' % (prefix, ending), b'')
    for field, start, end in rec.fields:
        if end - start > 1:
            write('devicerecords/damaged/%s_cut_inside_%s.%s' % (prefix, field, ending),
                  data[:start + (end - start) // 2])
        if end < len(data):
            write('devicerecords/damaged/%s_cut_after_%s.%s' % (prefix, field, ending), data[:end])
    write('devicerecords/damaged/%s_version_future.%s' % (prefix, ending),
          replace_field(rec, 'version', i64(CURRENT + 1)))


def device_records():
    damaged = os.path.join(HERE, 'devicerecords', 'damaged')
    if os.path.isdir(damaged):
        for old in os.listdir(damaged):
            os.remove(os.path.join(damaged, old))

    for version in DEVICE_VERSIONS:
        write('devicerecords/device_%d.tsd' % version, device_record(version).data)
    for version in (20161020, CURRENT):
        write('devicerecords/belt_%d.hrb' % version, belt_record(version).data)
    write('devicerecords/calibration_%d.tscdm' % CURRENT, calibration_record(CURRENT).data)

    write_cuts('device', device_record(CURRENT), 'tsd')
    write_cuts('belt', belt_record(CURRENT), 'hrb')
    write_cuts('calibration', calibration_record(CURRENT), 'tscdm')

# --- end of the device-record section ---------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# Measurements (.tsm) and track lists (.tst).
#
#   measurement/measurement_<version>.tsm    one record per side of every version gate of the
#                                            reader (a field is read when the stored version is
#                                            above its gate; from the Bluetooth identifications on,
#                                            an older record simply ends)
#   measurement/measurement_sets_20190107.tsm the current record with sets of several elements
#   measurement/damaged/*.tsm                the current record cut at every field boundary and
#                                            inside fields, and with hostile counts
#   tracklists/tracklist_<version>.tst       a track list of the new layout (device 0xabc,
#                                            measurement 0x5e, tracks 0x110 and 0x801)
#   tracklists/tracklist_zero_serial_20180530.tst  a list that names no device
#   tracklists/old/Data/5e/...               a session tree with a track list of version
#                                            20170319 that embeds its two tracks, and their chunk
#                                            files with the samples
#   tracklists/damaged/*.tst                 the old list cut and with hostile counts
# The values below are what tests/Datalayer/tst_measurementrecord.cpp and tst_tracklist.cpp expect.
# ---------------------------------------------------------------------------------------------

T_VARIANTMAP = 8

MEASUREMENT = {
    'id': 0x1F2E3D4C5B6A,
    'start addresses': {0xabc: 0x01000A05, 0xdef: 0x00000100},
    'stop addresses': {0xabc: 0x0100FF3F},
    'app': 'Corven VESKA',
    'setup': 'Hüfte + Rucksack',
    'label': 'Lauf 3 – Test',
    'user': 'Jürgen',
    'start': datetime.datetime(2019, 1, 7, 10, 0, 0),
    'stop': datetime.datetime(2019, 1, 7, 12, 30, 15, 500000),
    'rate': 40000,                 # above 32767: stored as a negative 16-bit value
    'last upload': {0xabc: 0x0100FF3F, 0xdef: 0x00000140},
    'attributes': {
        '0': v_int(3),
        '1': v_string('Sprint'),
        'DevicePlotters': variant(T_VARIANTMAP, variant_map(
            {'abc': variant(T_VARIANTMAP, variant_map({'line': v_bool(True)}))})),
    },
    'devices': [0xabc],
    'uploaded': [0xabc],
    'kits': [0x77],
    'bt': ['A1:B2:C3:D4:E5:F6', 'Polar H7'],
    'type': 1,
    # Qt keeps a URL in its encoded form.
    'videos': [(b'file:///home/user/Videos/lauf%203.mp4', 1500), (b'file:///tmp/b.mp4', -250)],
    'modified': datetime.datetime(2019, 1, 8, 8, 0, 0),
    'status': 2,
}
MEASUREMENT_SETS = {'devices': [0xabc, 0xdef, 0x123], 'uploaded': [0xdef, 0xabc], 'kits': [0x77, 0x78]}

MEASUREMENT_GATES = [20140409, 20160623, 20160705, 20160706, 20161103, 20170200, 20170705,
                     20170825, 20171219, 20180605]
MEASUREMENT_VERSIONS = sorted(set([g for g in MEASUREMENT_GATES] + [g + 1 for g in MEASUREMENT_GATES]
                                  + [CURRENT]))


def u16(v): return struct.pack('>H', v)
def i16(v): return struct.pack('>h', v)


def address_map(entries):
    return u32(len(entries)) + b''.join(u64(k) + u32(entries[k]) for k in sorted(entries, reverse=True))


def id_set(ids):
    return u32(len(ids)) + b''.join(u64(i) for i in ids)


def measurement_record(version, values=MEASUREMENT):
    m = dict(MEASUREMENT, **values)
    rec = Record()
    rec.add('version', i64(version))
    rec.add('id', u64(m['id']))
    rec.add('start_addresses', address_map(m['start addresses']))
    rec.add('stop_addresses', address_map(m['stop addresses']))
    rec.add('app_name', qstring(m['app']))
    rec.add('setup_name', qstring(m['setup']))
    if version > 20140409:
        rec.add('label', qstring(m['label']))
    rec.add('user_name', qstring(m['user']))
    rec.add('start_time', qdatetime_utc(m['start']))
    if version > 20160706:
        rec.add('stop_time', qdatetime_utc(m['stop']))
    rec.add('sampling_rate', i16(m['rate'] - 0x10000 if m['rate'] > 0x7FFF else m['rate']))
    rec.add('last_upload_addresses', address_map(m['last upload']))
    if version > 20140409:
        rec.add('attributes', variant_map(m['attributes']))
        if version > 20160623:
            rec.add('devices', id_set(m['devices']))
            if version > 20170705:
                rec.add('uploaded', id_set(m['uploaded']))
    if version > 20170200:
        rec.add('kits', id_set(m['kits']))
    # From here on an older record ends before the first field it lacks.
    if version <= 20160705:
        return rec
    rec.add('bt_identifications', u32(len(m['bt'])) + b''.join(qstring(t) for t in m['bt']))
    if version <= 20161103:
        return rec
    rec.add('type', i32(m['type']))
    if version <= 20170825:
        return rec
    rec.add('video_count', i32(len(m['videos'])))
    for n, (url, offset) in enumerate(m['videos']):
        rec.add('video_%d' % n, i64(version) + u64(m['id']) + qbytearray(url) + i32(offset))
    if version > 20171219:
        rec.add('modified', qdatetime_utc(m['modified']))
    if version > 20180605:
        rec.add('status', i8(m['status']))
    return rec


def track_list_record(version, serial=0xabc, measurement=0x5e, tracks=(0x110, 0x801)):
    rec = Record()
    rec.add('version', i64(version))
    rec.add('device_serial', u64(serial))
    rec.add('measurement_id', u64(measurement))
    names = sorted(tracks, reverse=True)
    rec.add('track_files', u32(len(names)) + b''.join(
        u64(t) + qstring('%x_%x_%x.tsst' % (measurement, serial, t)) for t in names))
    return rec


def embedded_track(track_id, kind):
    """A track record as old lists embed it: the fields its reader reads, no chunk names."""
    rec = track(20170319, track_id)
    start = [s for name, s, e in rec.fields if name == 'chunk files'][0]
    return replace_field(rec, 'type', i8(kind))[:start]


# The old list embeds acceleration X (scalar) and the first user tag (annotations), the tag
# first in the device's slot order.
OLD_LIST_TRACKS = [(0x110, 0), (0x801, 3)]
OLD_LIST_ORDER = [0x801, 0x110]
OLD_LIST_SCALARS = [{0: 0.5, 1: 1.0, 2: 1.5, 3: 2.0, 4: 2.5}, {5: 3.0, 6: 3.5, 7: -4.0}]
OLD_LIST_ANNOTATIONS = {10: {'title': v_string('Start'), 'color': v_string('red')},
                        20: {'title': v_string('Ziel')}}


def old_track_list_record():
    rec = Record()
    rec.add('version', i64(20170319))
    rec.add('device_serial', u64(0xabc))
    rec.add('measurement_id', u64(0x5e))
    rec.add('track_count', u32(len(OLD_LIST_TRACKS)))
    for track_id, kind in OLD_LIST_TRACKS:
        rec.add('track_%x' % track_id, u16(track_id) + embedded_track(track_id, kind))
    rec.add('order_count', u32(len(OLD_LIST_ORDER)))
    rec.add('order', b''.join(u16(t) for t in OLD_LIST_ORDER))
    return rec


def chunk_file(track_id, number, kind, scalars=None, variants=None):
    scalars = scalars or {}
    variants = variants or {}
    numbers = sorted(scalars if kind == 0 else variants)
    values = list(scalars.values())
    data = i64(CURRENT) + u64(0x5e) + u64(0xabc) + u32(track_id) + u32(number)
    data += u32(numbers[0]) + u32(numbers[-1])
    data += f64(min(values) if values else 1.7976931348623157e308)
    data += f64(max(values) if values else 2.2250738585072014e-308)
    data += u32(len(numbers)) + i8(kind)
    data += u32(len(scalars)) + b''.join(u32(k) + f64(scalars[k]) for k in sorted(scalars, reverse=True))
    data += u32(0)
    data += u32(len(variants)) + b''.join(u32(k) + variant_map(variants[k]) for k in sorted(variants, reverse=True))
    return data + u32(99968)


def clear_folder(folder):
    path = os.path.join(HERE, folder)
    if os.path.isdir(path):
        for root, dirs, files in os.walk(path, topdown=False):
            for name in files:
                os.remove(os.path.join(root, name))
            for name in dirs:
                os.rmdir(os.path.join(root, name))


def measurements_and_track_lists():
    for folder in ('measurement', 'tracklists'):
        clear_folder(folder)

    for version in MEASUREMENT_VERSIONS:
        write('measurement/measurement_%d.tsm' % version, measurement_record(version).data)
    write('measurement/measurement_sets_%d.tsm' % CURRENT, measurement_record(CURRENT, MEASUREMENT_SETS).data)

    current = measurement_record(CURRENT)
    data = current.data
    write('measurement/damaged/cut_empty.tsm', b'')
    for field, start, end in current.fields:
        if end - start > 1:
            write('measurement/damaged/cut_inside_%s.tsm' % field, data[:start + (end - start) // 2])
        if end < len(data):
            write('measurement/damaged/cut_after_%s.tsm' % field, data[:end])
    write('measurement/damaged/version_future.tsm', replace_field(current, 'version', i64(CURRENT + 1)))
    write('measurement/damaged/address_count_huge.tsm',
          replace_field(current, 'start_addresses', u32(0x7FFFFFFF)))
    write('measurement/damaged/device_count_huge.tsm', replace_field(current, 'devices', u32(0xFFFFFFFF)))
    write('measurement/damaged/bt_count_huge.tsm', replace_field(current, 'bt_identifications', u32(0x10000000)))
    write('measurement/damaged/video_count_huge.tsm', replace_field(current, 'video_count', i32(0x7FFFFFFF)))
    write('measurement/damaged/video_count_negative.tsm', replace_field(current, 'video_count', i32(-1)))
    write('measurement/damaged/attribute_image.tsm',
          replace_field(current, 'attributes', variant_map({'Bad': variant(T_IMAGE, u32(0))})))

    for version in (20180530, CURRENT):
        write('tracklists/tracklist_%d.tst' % version, track_list_record(version).data)
    write('tracklists/tracklist_zero_serial_20180530.tst', track_list_record(20180530, serial=0).data)

    old = old_track_list_record()
    write('tracklists/old/Data/5e/5e_abc.tst', old.data)
    for number, scalars in enumerate(OLD_LIST_SCALARS):
        write('tracklists/old/Data/5e/abc/110/5e_abc_110_%d.tstc' % number, chunk_file(0x110, number, 0, scalars))
    write('tracklists/old/Data/5e/abc/801/5e_abc_801_0.tstc',
          chunk_file(0x801, 0, 3, variants=OLD_LIST_ANNOTATIONS))

    data = old.data
    for field, start, end in old.fields:
        if end - start > 1:
            write('tracklists/damaged/cut_inside_%s.tst' % field, data[:start + (end - start) // 2])
    write('tracklists/damaged/track_count_huge.tst', replace_field(old, 'track_count', u32(0x7FFFFFFF)))
    write('tracklists/damaged/order_count_huge.tst', replace_field(old, 'order_count', u32(0xFFFFFFF0)))

# --- end of the measurement and track-list section --------------------------------------------


if __name__ == '__main__':
    main()
    device_records()
    measurements_and_track_lists()


# ---------------------------------------------------------------------------------------------
# Kit records: activity kit (.tsk), running kit (.drk), raw-data kit (.tsmk).
#
#   kitrecords/veska_<version>.tsk   the kit format per version gate: processed versions from
#                                    20180226, modification time from 20190107
#   kitrecords/drim_<version>.drk    the same format for a running kit
#   kitrecords/merka_<version>.tsmk  the raw-data format (no gates) with three device records,
#                                    each of its own version
#   kitrecords/damaged/*             each current record cut at every field boundary and inside
#                                    fields, and with hostile versions, counts and values
# The values below are what tests/Datalayer/tst_kitrecords.cpp expects.
# ---------------------------------------------------------------------------------------------

T_VARIANTMAP = 8

KIT_ID = 0x1F2E3D4C5B6A
KIT_MODIFIED = datetime.datetime(2019, 1, 7, 9, 30, 0, 125000)

VESKA_ATTRIBUTES = {
    '0': v_int(5),                       # processed
    '1': v_string('Anna Berg'),
    '2': v_string('1a2b3c'),
    '3': v_string('2B3C4D'),
    '4': v_string('A4C138F2B1D0'),
    '5': v_string('Polar H10 1A2B3C4D'),
    '6': v_string('Belt T2'),
    '7': v_double(55.6),                 # system values are numbers
    '8': v_string(''),                   # cleared by the user
    '9': v_string('34'),
    '10': v_string('female'),
    '11': v_string('61'),
    '12': v_string('168'),
    '13': v_double(1432.5),
    '14': v_double(187.2),
    '15': v_string(''),
}
DRIM_ATTRIBUTES = {
    '1': v_string('Läufer 7'),
    '2': v_string('A1B2'),
    '3': v_string('c3d4'),
}
MERKA_ATTRIBUTES = {
    '0': v_int(2),                       # stopped
    '1': v_string('true'),
}


def base_attributes(kit_attributes):
    # The kit's numbered attributes sit under "KitsMap" beside the base's other attributes.
    return {'KitsMap': variant(T_VARIANTMAP, variant_map(kit_attributes)),
            'Owner': v_string('Team Nord')}


def add_map(rec, name, pairs):
    """A Qt map as fields: the count, then each entry from the highest key down."""
    rec.add('%s count' % name, u32(len(pairs)))
    for key in sorted(pairs, reverse=True):
        rec.add('%s %s' % (name, key), pairs[key])


def kit_record(version, kit_attributes, processed):
    rec = Record()
    rec.add('version', i64(version))
    rec.add('id', u64(KIT_ID))
    add_map(rec, 'attributes', {k: qstring(k) + v for k, v in base_attributes(kit_attributes).items()})
    if version > 20180225:
        add_map(rec, 'processed', {k: struct.pack('>H', k) + f64(v) for k, v in processed.items()})
    if version > 20190106:
        rec.add('modified', qdatetime_utc(KIT_MODIFIED))
    return rec


def device_with(record_version, **changes):
    """A device record of the device-record section with some fields replaced."""
    rec = device_record(record_version)
    return b''.join(changes.get(name, rec.data[start:end]) for name, start, end in rec.fields)


# (version, serial, position) of the raw-data kit's records in list order.
MERKA_DEVICES = {
    CURRENT: [(CURRENT, 0x3C4D5E, 1), (CURRENT, 0x1A2B3C, 6), (CURRENT, 0x5E6F70, 0)],
    20180101: [(20180101, 0x3C4D5E, 1), (20161114, 0x1A2B3C, 6), (CURRENT, 0x5E6F70, 0)],
}


def merka_record(version):
    rec = Record()
    rec.add('version', i64(version))
    rec.add('id', u64(KIT_ID))
    add_map(rec, 'attributes', {k: qstring(k) + v for k, v in base_attributes(MERKA_ATTRIBUTES).items()})
    devices = MERKA_DEVICES[version]
    rec.add('device count', u32(len(devices)))
    for n, (device_version, serial, position) in enumerate(devices):
        changes = {'serial': u64(serial)}
        if device_version > 20170500:
            changes['position'] = i8(position)
        rec.add('device %d' % n, device_with(device_version, **changes))
    return rec


def write_kit_damage(prefix, rec, ending):
    path = 'kitrecords/damaged/%s_%%s.%s' % (prefix, ending)
    data = rec.data
    write(path % 'cut_empty', b'')
    for field, start, end in rec.fields:
        tag = field.replace(' ', '_').lower()
        if end - start > 1:
            write(path % ('cut_inside_' + tag), data[:start + (end - start) // 2])
        if end < len(data):
            write(path % ('cut_after_' + tag), data[:end])
    for name, version in (('future', CURRENT + 1), ('zero', 0), ('negative', -1)):
        write(path % ('version_' + name), replace_field(rec, 'version', i64(version)))
    write(path % 'attribute_count_huge', replace_field(rec, 'attributes count', u32(0x7FFFFFFF)))
    write(path % 'attribute_count_one_too_many', replace_field(rec, 'attributes count', u32(3)))
    write(path % 'kitsmap_count_huge',
          replace_field(rec, 'attributes KitsMap', qstring('KitsMap') + variant(T_VARIANTMAP, u32(0x10000000))))
    write(path % 'kitsmap_value_image',
          replace_field(rec, 'attributes KitsMap',
                        qstring('KitsMap') + variant(T_VARIANTMAP, variant_map({'0': variant(T_IMAGE, u32(0))}))))
    write(path % 'kitsmap_key_length_huge',
          replace_field(rec, 'attributes KitsMap', qstring('KitsMap') + variant(T_VARIANTMAP, u32(1) + u32(0x7FFFFFFE))))


def kit_records():
    damaged = os.path.join(HERE, 'kitrecords', 'damaged')
    if os.path.isdir(damaged):
        for old in os.listdir(damaged):
            os.remove(os.path.join(damaged, old))

    veska_processed = {257: 1.024, 1536: 1.012}
    for version in (20180225, 20180226, 20190106, CURRENT):
        write('kitrecords/veska_%d.tsk' % version, kit_record(version, VESKA_ATTRIBUTES, veska_processed).data)
    for version in (20180225, CURRENT):
        write('kitrecords/drim_%d.drk' % version, kit_record(version, DRIM_ATTRIBUTES, {257: 1.024}).data)
    for version in (20180101, CURRENT):
        write('kitrecords/merka_%d.tsmk' % version, merka_record(version).data)

    veska = kit_record(CURRENT, VESKA_ATTRIBUTES, veska_processed)
    write_kit_damage('veska', veska, 'tsk')
    write('kitrecords/damaged/veska_processed_count_huge.tsk', replace_field(veska, 'processed count', u32(0xFFFFFFFF)))
    write('kitrecords/damaged/veska_processed_count_one_too_many.tsk',
          replace_field(veska, 'processed count', u32(3)))

    merka = merka_record(CURRENT)
    write_kit_damage('merka', merka, 'tsmk')
    write('kitrecords/damaged/merka_device_count_huge.tsmk', replace_field(merka, 'device count', u32(0xFFFFFFFF)))
    write('kitrecords/damaged/merka_device_count_one_too_many.tsmk', replace_field(merka, 'device count', u32(4)))
    write('kitrecords/damaged/merka_device_version_future.tsmk',
          replace_field(merka, 'device 1', device_with(CURRENT, version=i64(CURRENT + 1))))
    write('kitrecords/damaged/merka_device_label_length_huge.tsmk',
          replace_field(merka, 'device 2', device_with(CURRENT, label=u32(0x7FFFFFFE) + b'\0L')))


if __name__ == '__main__':
    kit_records()

# --- end of the kit-record section ------------------------------------------------------------
