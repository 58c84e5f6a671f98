#!/usr/bin/env python3
"""Writes the hostile corpus of the flash-structure and live-stream parsers: one .bin file per
input and corpus.tsv, which names for each file the parser it is given to and the outcome a
sound parser must reach:

  mat         allocation-table page walk; outcome: the measurements found, "id:start-stop" (hex)
  header      header search; outcome: "sets=<headers announced> tracks=<tracks announced>"
  records     sample records with record CRC (tracks below); outcome: the samples stored
  records-old the same without record CRC
  eventlog    event-log page; outcome: "entries=<valid entries>"
  live        live packets in one chunk; outcome: "parsed=<p> errors=<e>; " and the samples
  liveheader  live header search for measurement 0x1ee of device 0xabc; outcome: "found=true|false"
  datapage    a reply frame offered to a data-page upload that asked for one page (number 0);
              outcome: "done|pending|failed; " and the samples

Tracks of the record parsers, by index: 0 two bytes (MS5637_TEMP), 1 one byte (GPIO_FRQ_CH0),
2 three two-byte columns (MPU9250_ACC_XYZ_RAW), 3 three bytes (a width no track decodes).
Samples are written "index: number=value ..." in number order, vector columns joined by "/";
"*" as outcome means the outcome is not fixed (noise without CRCs). The value of a sample is a
fixed function of its index and number (value() below), so a replay can also check that every
stored sample is the one that belongs to its track and number.

Run it from anywhere; it rewrites the files beside itself.
"""

import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
SERIAL = 0xABC
LIVE = 0x1EE
WIDTHS = [2, 1, 6, 3]


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def be(value, width):
    return value.to_bytes(width, "big")


def with_crc(data):
    return data + be(crc16(data), 2)


def value(index, number):
    """Raw sample of track `index` at `number` (a list of columns)."""
    if index == 0:
        return [(number * 7 + 100) % 30000]
    if index == 1:
        return [(number * 3 + 1) % 100]
    if index == 2:
        return [number % 1000, (number * 2) % 1000, (number * 5) % 1000]
    return [0x7F7F7F]


def sample_bytes(index, number):
    cols = value(index, number)
    if index == 0:
        return be(cols[0], 2)
    if index == 1:
        return be(cols[0], 1)
    if index == 2:
        return b"".join(be(c, 2) for c in cols)
    return be(cols[0], 3)


def record(flags, number, crc=True, samples=None):
    out = with_crc(be(flags, 2))
    if samples is None:
        samples = b"".join(sample_bytes(i, number) for i in range(16) if flags >> i & 1)
    counted = be(number, 4) + samples
    out += counted
    if crc:
        out += be(crc16(counted), 2)
    return out


def describe(stored):
    """stored: {index: {number: columns}} -> outcome text."""
    parts = []
    for index in sorted(stored):
        if not stored[index]:
            continue
        items = " ".join("%d=%s" % (n, "/".join(str(c) for c in stored[index][n]))
                         for n in sorted(stored[index]))
        parts.append("%d: %s" % (index, items))
    return "; ".join(parts)


def expect(records):
    """Outcome of whole, sound records: (flags, number) pairs; index 3 stores nothing."""
    stored = {}
    for flags, number in records:
        for i in range(16):
            if flags >> i & 1 and i != 3:
                stored.setdefault(i, {})[number] = value(i, number)
    return describe(stored)


def mat_entry(mid, start, stop, closed=True):
    out = with_crc(be(mid, 8) + be(start, 4))
    if closed:
        out += with_crc(be(stop, 4))
    else:
        out += b"\xff" * 6
    return out


def header(measurement=LIVE, serial=SERIAL, tracks=((0x211, 2, 1, 0),), devices=None, dynamic=None):
    static = with_crc(be(0xDD88, 2) + be(len(dynamic or [0]) if devices is None else devices, 2)
                      + be(100, 2) + be(measurement, 8) + be(0, 4))
    if dynamic is None:
        dynamic = [(serial, tracks)]
    body = b""
    for s, ts in dynamic:
        body += be(s, 8) + be(len(ts), 2)
        for tid, width, ds, cfg in ts:
            body += be(tid, 2) + be(width, 1) + be(ds, 2) + be(cfg, 1)
    return static + with_crc(body)


def event(rtc, eid, arg):
    return with_crc(be(rtc, 4) + be(eid, 2) + be(arg, 2))


def packet(payload):
    return b"\xaa\x55" + bytes([len(payload)]) + payload + b"\xbb\x66"


def page(content, fill=b"\xff"):
    return (content + fill * 2048)[:2048]


def frame(number, token, data):
    return b"<msg>" + bytes([number]) + token + data + b"</msg>\r\n"


def noise(length, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(length))


def full_page_of_records(crc=True, first=0):
    out = b""
    recs = []
    n = first
    while True:
        flags = [0x0007, 0x0001, 0x0003, 0x0005][n % 4]
        r = record(flags, n, crc)
        if len(out) + len(r) > 2048:
            break
        out += r
        recs.append((flags, n))
        n += 1
    return page(out), recs


CASES = []


def case(name, parser, outcome, data):
    CASES.append((name, parser, outcome, data))


# Allocation table.
D = 0x00000300  # (0,3,0)
good_mat = mat_entry(0x11, D, D + 5) + mat_entry(0x12, D + 9, 0, closed=False)
case("mat_good_page", "mat", "11:300-305 12:309-10fff3f", page(good_mat))
case("mat_erased_page", "mat", "", page(b""))
case("mat_zero_page", "mat", "", bytes(2048))
case("mat_empty", "mat", "", b"")
case("mat_one_entry_and_a_cut_one", "mat", "11:300-305", mat_entry(0x11, D, D + 5) + mat_entry(0x13, D, D)[:15])
case("mat_entry_cut_short", "mat", "", mat_entry(0x11, D, D + 5)[:19])
case("mat_past_the_page_end", "mat", "14:310-310",
     page(mat_entry(0x14, D + 16, D + 16)) + mat_entry(0x15, D, D) * 10)
case("mat_slot_2040_is_no_entry", "mat", "", page(b"")[:2040] + mat_entry(0x16, D, D)[:8])
case("mat_outside_the_flash", "mat", "",
     page(mat_entry(0x17, 0x02000000, 0x02000001) + mat_entry(0x18, D, 0xFFFFFFFF)
          + mat_entry(0x19, 0x00000100, 0x00000101) + mat_entry(0x1A, D + 8, D + 1)))
case("mat_all_crc_broken", "mat", "",
     page(b"".join(bytes([b ^ 0x01 if i == 12 else b for i, b in enumerate(mat_entry(k, D, D))])
                   for k in range(1, 100))))
case("mat_duplicates", "mat", "20:320-321", page(mat_entry(0x20, D, D) + mat_entry(0x20, D + 32, D + 33)))
case("mat_noise", "mat", "", noise(2048, 11))

# Measurement header.
two = header(dynamic=[(0x1111, [(0x110, 2, 1, 0)] * 3), (SERIAL, [(0x211, 2, 1, 0), (0x212, 4, 1, 0)])])
case("header_good", "header", "sets=1 tracks=1", header())
case("header_two_devices", "header", "sets=1 tracks=2", two)
case("header_twice", "header", "sets=2 tracks=2", header() + noise(50, 3) + header())
case("header_zero_tracks", "header", "sets=1 tracks=0", header(tracks=()))
case("header_devices_65535", "header", "sets=0 tracks=0", header(devices=0xFFFF) + bytes(3000))
case("header_tracks_65535", "header", "sets=0 tracks=0",
     with_crc(be(0xDD88, 2) + be(1, 2) + be(100, 2) + be(LIVE, 8) + be(0, 4)) + be(SERIAL, 8) + be(0xFFFF, 2)
     + bytes(4000))
case("header_counts_one_too_many", "header", "sets=0 tracks=0",
     with_crc(be(0xDD88, 2) + be(1, 2) + be(100, 2) + be(LIVE, 8) + be(0, 4)) + be(SERIAL, 8) + be(2, 2)
     + be(0x211, 2) + b"\x02" + be(1, 2) + b"\x00" + be(0, 2))
case("header_static_only", "header", "sets=0 tracks=0", header()[:20])
case("header_patterns_only", "header", "sets=0 tracks=0", b"\xdd\x88" * 3000)
case("header_inside_noise", "header", "sets=1 tracks=1", noise(700, 5) + header() + noise(700, 6))
case("header_in_page", "header", "sets=1 tracks=1", page(header()))
case("header_empty", "header", "sets=0 tracks=0", b"")

# Sample records.
good, good_recs = full_page_of_records(True)
case("records_full_page", "records", expect(good_recs), good)
old, old_recs = full_page_of_records(False)
case("records_old_full_page", "records-old", expect(old_recs), old)
case("records_erased", "records", "", page(b""))
case("records_zero", "records", "", bytes(2048))
case("records_noise", "records", "", noise(2048, 21))
case("records_old_noise", "records-old", "*", noise(2048, 22))
case("records_unknown_index_ends", "records", expect([(1, 1)]),
     record(1, 1) + record(0x0011, 2, samples=b"\x00\x01\x02\x03") + record(1, 3))
case("records_crc_wrong_then_good", "records", expect([(1, 5)]),
     record(1, 4)[:-1] + b"\x00" + record(1, 5))
case("records_cut_in_sample", "records", "", record(0x0004, 6)[:12])
case("records_old_cut_in_sample", "records-old", expect([(1, 7)]), record(0x0005, 7, crc=False)[:13])
case("records_undecodable_skipped", "records", expect([(0x0009, 8), (0x0002, 9)]),
     record(0x0009, 8) + record(0x0002, 9))
case("records_all_indexes", "records", "", record(0xFFFF, 10, samples=bytes(200)))
case("records_flags_only", "records", "", with_crc(be(1, 2)))
case("records_counter_cut", "records", "", with_crc(be(1, 2)) + b"\x00\x00")
case("records_empty", "records", "", b"")
case("records_max_numbers", "records", expect([(1, 0xFFFFFFFF), (2, 0)]),
     record(1, 0xFFFFFFFF) + record(2, 0))

# Event log.
case("eventlog_three", "eventlog", "entries=3", page(event(1, 1, 0) + event(2, 8, 3) + event(3, 64, 9)))
case("eventlog_erased", "eventlog", "entries=0", page(b""))
case("eventlog_zero_entries_pass", "eventlog", "entries=204", bytes(2048))
case("eventlog_short", "eventlog", "entries=1", event(4, 4, 1) + b"\x00" * 5)
case("eventlog_noise", "eventlog", "entries=0", noise(2048, 31))
case("eventlog_last_slot", "eventlog", "entries=1", page(b"\xff" * 2030 + event(5, 2, 0)))

# Live stream.
p1 = packet(record(1, 1) + record(2, 2))
case("live_two_packets", "live", "parsed=2 errors=0; " + expect([(1, 1), (2, 2), (0x0005, 3)]),
     p1 + packet(record(0x0005, 3)))
case("live_start_pairs_only", "live", "parsed=0 errors=0; ", b"\xaa\x55" * 2000)
case("live_length_255_no_end", "live", "parsed=0 errors=0; ", b"\xaa\x55\xff" + bytes(300))
case("live_packet_in_payload", "live", "parsed=1 errors=0; " + expect([(2, 12)]),
     packet(record(2, 12) + packet(b"")[:4]))
case("live_zero_lengths", "live", "parsed=0 errors=100; ", packet(b"") * 100)
case("live_noise", "live", "*", noise(5000, 41))
case("live_many_packets", "live",
     "parsed=400 errors=0; " + expect([(1, n) for n in range(400)]),
     b"".join(packet(record(1, n)) for n in range(400)))
case("live_end_markers_everywhere", "live", "parsed=0 errors=0; ", b"\xbb\x66" * 1000)

# Live header.
case("liveheader_own", "liveheader", "found=true", noise(100, 51) + header())
case("liveheader_other_measurement", "liveheader", "found=false", header(measurement=LIVE + 1))
case("liveheader_other_device", "liveheader", "found=false", header(serial=SERIAL + 1))
case("liveheader_noise", "liveheader", "found=false", noise(4000, 52))

# Data page in a reply frame.
case("datapage_good", "datapage", "done; " + expect(good_recs), frame(0, b"<SndFlashPage>", good))
case("datapage_one_byte_short", "datapage", "pending; ", frame(0, b"<SndFlashPage>", good[:-1]))
case("datapage_refusal", "datapage", "failed; ", frame(0, b"<NOK>", b"\xf8"))
case("datapage_other_number", "datapage", "pending; ", frame(1, b"<SndFlashPage>", good))
case("datapage_noise_page", "datapage", "done; ", frame(0, b"<SndFlashPage>", noise(2048, 61)))


def main():
    for old_file in os.listdir(HERE):
        if old_file.endswith(".bin"):
            os.remove(os.path.join(HERE, old_file))
    lines = ["# file\tparser\toutcome"]
    for name, parser, outcome, data in CASES:
        with open(os.path.join(HERE, name + ".bin"), "wb") as f:
            f.write(data)
        lines.append("\t".join((name + ".bin", parser, outcome)))
    with open(os.path.join(HERE, "corpus.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
