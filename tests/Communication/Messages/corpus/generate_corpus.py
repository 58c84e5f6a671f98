#!/usr/bin/env python3
"""Writes the hostile reply-frame corpus: one .bin file per input and corpus.tsv, which names
for each file the query it is offered to (message number 0), the outcome a sound parser must
reach (done, failed or pending) and, for done, the decoded value.

Queries: GetState (value: state in decimal), GetSerial (serial in hex), GetFirmware (text),
GetFeatures (word in hex), Setter ("<OK>", no data), PageRead ("<SndFlashPage>", 2048 bytes),
AnyLength ("<Push>", any length); for the last three the value is the data length.

Run it from anywhere; it rewrites the files beside itself.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
S = b"<msg>"
E = b"</msg>\r\n"


def frame(number, token, data=b""):
    return S + bytes([number]) + token + data + E


def noise(length, seed):
    """Deterministic bytes that hold no start token."""
    out = bytearray()
    x = seed
    while len(out) < length:
        x = (1103515245 * x + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    data = bytes(out)
    return data.replace(S, b"<msx>")


def page_data():
    """2048 bytes with frame tokens inside, also right before the end."""
    body = bytearray(noise(2048, 7))
    for at, token in ((0, S), (100, E), (1000, b"<NOK>\xfa"), (1500, S + b"\x00<SndFlashPage>")):
        body[at:at + len(token)] = token
    body[2048 - len(E):] = E
    return bytes(body)


GOOD_STATE = frame(0, b"<SndState>", b"\x02")
PAGE = page_data()

CASES = [
    # name, query, outcome, value, bytes
    ("empty", "GetState", "pending", "", b""),
    ("start_token_only", "GetState", "pending", "", S),
    ("start_and_number_only", "GetState", "pending", "", S + b"\x00"),
    ("no_end_token", "GetState", "pending", "", S + b"\x00<SndState>\x02"),
    ("end_token_cut_short", "GetState", "pending", "", S + b"\x00<SndState>\x02</msg>\r"),
    ("end_before_start", "GetState", "pending", "", E + S + b"\x00<SndState>\x02"),
    ("no_number_byte", "Setter", "pending", "", S + E),
    ("number_then_end", "Setter", "pending", "", S + b"\x00" + E),
    ("nested_start_tokens", "GetState", "pending", "", S + GOOD_STATE),
    ("junk_before_good_reply", "GetState", "done", "2", b"\x00\xff<ms>\r\n</ms" + GOOD_STATE),
    ("nul_bytes_before_good_reply", "GetState", "done", "2", bytes(50) + GOOD_STATE),
    ("wrong_number", "GetState", "pending", "", frame(1, b"<SndState>", b"\x02")),
    ("number_255", "GetState", "pending", "", frame(255, b"<SndState>", b"\x02")),
    ("state_byte_255", "GetState", "done", "255", frame(0, b"<SndState>", b"\xff")),
    ("state_two_bytes", "GetState", "failed", "", frame(0, b"<SndState>", b"\x02\x02")),
    ("state_no_bytes", "GetState", "failed", "", frame(0, b"<SndState>")),
    ("refusal_with_code", "GetState", "failed", "", frame(0, b"<NOK>", b"\xfa")),
    ("refusal_without_code", "Setter", "failed", "", frame(0, b"<NOK>")),
    ("refusal_with_long_tail", "Setter", "failed", "", frame(0, b"<NOK>", b"\xfa" * 100)),
    ("refusal_of_page_read", "PageRead", "failed", "", frame(0, b"<NOK>", b"\xf8")),
    ("refusal_of_firmware_query", "GetFirmware", "failed", "", frame(0, b"<NOK>", b"\xf7")),
    ("refusal_numbered_for_another", "PageRead", "pending", "", frame(3, b"<NOK>", b"\xf8")),
    ("token_only_in_later_frame", "GetState", "done", "2", frame(0, b"<Junk>") + GOOD_STATE),
    ("token_only_in_later_frame_other_number", "GetState", "pending", "",
     frame(0, b"<Junk>") + frame(1, b"<SndState>", b"\x02")),
    ("good_reply_then_refusal", "GetState", "done", "2", GOOD_STATE + frame(0, b"<NOK>", b"\xfa")),
    ("refusal_then_good_reply", "GetState", "failed", "", frame(0, b"<NOK>", b"\xfa") + GOOD_STATE),
    ("token_split_by_end_token", "GetState", "pending", "", S + b"\x00<SndSt" + E + b"ate>\x02" + E),
    ("reply_without_start_token", "GetState", "pending", "", b"\x00<SndState>\x02" + E),
    ("start_token_at_the_very_end", "GetState", "pending", "",
     frame(1, b"<SndState>", b"\x02") + S),
    ("serial_holding_end_token", "GetSerial", "done", "3c2f6d73673e0d0a",
     frame(0, b"<SndSerial>", E)),
    ("serial_zero", "GetSerial", "done", "0", frame(0, b"<SndSerial>", bytes(8))),
    ("serial_wrong_number", "GetSerial", "pending", "", frame(1, b"<SndSerial>", bytes(8))),
    ("serial_seven_bytes", "GetSerial", "failed", "", frame(0, b"<SndSerial>", bytes(7))),
    ("firmware_all_ff", "GetFirmware", "done", "\u00ff" * 16, frame(0, b"<SndFirmware>", b"\xff" * 16)),
    ("firmware_nul_first", "GetFirmware", "done", "", frame(0, b"<SndFirmware>", bytes(16))),
    ("firmware_fifteen_bytes", "GetFirmware", "failed", "",
     frame(0, b"<SndFirmware>", b"180926000000M1Q")),
    ("features_nine_bytes", "GetFeatures", "failed", "", frame(0, b"<SndFeatures>", bytes(9))),
    ("features_holding_refusal_token", "GetFeatures", "done", "3c4e4f4b3efa0000",
     frame(0, b"<SndFeatures>", b"<NOK>\xfa\x00\x00")),
    ("setter_ok_and_one_byte", "Setter", "failed", "", frame(0, b"<OK>", b"\x00")),
    ("many_ok_frames", "Setter", "done", "0", frame(0, b"<OK>") * 2000),
    ("many_start_tokens", "GetState", "pending", "", S * 5000),
    ("large_noise_then_good_reply", "GetState", "done", "2", noise(100000, 3) + GOOD_STATE),
    ("page_with_tokens_inside", "PageRead", "done", "2048", frame(0, b"<SndFlashPage>", PAGE)),
    ("page_one_byte_short", "PageRead", "failed", "", frame(0, b"<SndFlashPage>", PAGE[1:])),
    ("page_cut_off", "PageRead", "pending", "", (S + b"\x00<SndFlashPage>" + PAGE)[:1200]),
    ("any_length_empty", "AnyLength", "done", "0", frame(0, b"<Push>")),
    ("any_length_all_byte_values", "AnyLength", "done", "256", frame(0, b"<Push>", bytes(range(256)))),
]


def main():
    for old in os.listdir(HERE):
        if old.endswith(".bin"):
            os.remove(os.path.join(HERE, old))
    lines = ["# file\tquery\toutcome\tvalue"]
    for name, query, outcome, value, data in CASES:
        with open(os.path.join(HERE, name + ".bin"), "wb") as f:
            f.write(data)
        lines.append("\t".join((name + ".bin", query, outcome, value)))
    with open(os.path.join(HERE, "corpus.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
