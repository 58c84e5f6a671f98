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

    damaged = os.path.join(HERE, 'damaged')
    if os.path.isdir(damaged):
        for old in os.listdir(damaged):
            os.remove(os.path.join(damaged, old))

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


if __name__ == '__main__':
    main()
    device_records()
