#!/usr/bin/env python3
"""Writes the cmd_ack target's seed corpus (corpus/cmd_ack/): one valid request of each command
family, and a few sequences, in the input layout of cmd_ack_body.h (byte 0 the index in its command table, byte 1 0:
Ethernet with the checksum fixed up, bytes 2-5 the packet id, then the request's data words and
bytes). Run it again after a change of that layout."""
import os
import struct

IDS = [1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 1000, 1002, 10001, 10003]


def words(*w):
    return b"".join(struct.pack("<I", x & 0xFFFFFFFF) for x in w)


def req(cmd, pkt_id, data):
    return bytes([IDS.index(cmd), 0]) + struct.pack("<I", pkt_id) + data


SEEDS = {
    "mem_write": req(1, 1, words(0x3F000100, 16) + bytes(range(16))),
    "mem_read": req(3, 2, words(0x3F000040, 16)),
    "mem_read_isp": req(3, 3, words(0x40000000, 64)),
    "sync": req(5, 4, words(0xDDCCBBAA)),
    "reg_read": req(7, 5, words(0x83C000DF, 5)),
    "reg_write": req(9, 6, words(0x83C01010, 8, 0x11111111, 0x22222222)),
    "burst_write_fpga": req(11, 7, words(0x3F002000, 16, 3) + bytes([0xA1] * 16)),
    "burst_write_mem": req(15, 8, words(0x3F002010, 16, 3 | (1 << 16)) + bytes([0xA2] * 16)),
    "burst_read_mem": req(19, 9, words(17, 0x3F000000, 4, 0)),
    "burst_read_fpga": req(19, 10, words(13, 0x3F000000, 2, 0)),
    "burst_reset": req(21, 11, words(15, 0, 500)),
    "file_opendir": req(23, 12, words(1, 7, 0, 0) + b"logs"),
    "file_readdir": req(23, 13, words(3, 0, 0)),
    "file_open_write": req(23, 14, words(5, 7, 1, 0) + b"ok.bin"),
    "file_open_escape": req(23, 15, words(5, 7, 1, 0) + b"../esc"),
    "file_read": req(23, 16, words(7, 0, 0, 100, 0x3F000100, 0x3F000110)),
    "file_write": req(23, 17, words(9, 0, 0, 3000, 0x3F000000, 0x3F000000 + 3000)),
    "file_close": req(23, 18, words(11)),
    "fpga_cfg": req(25, 19, words(1, 5, 6)),
    "reset": req(27, 20, words(7)),
    "m3": req(1000, 21, words(1, 2, 3, 4, 5)),
    "private": req(1002, 22, b"log:showFps=1\0"),
    "print": req(10001, 23, words(100)),
    "key": req(10003, 24, words(0x41)),
    # Byte 0 from 0xF0 on takes bytes 1-4 as the command id: 0x1234, unknown.
    "unknown_id": bytes([0xF0, 0x34, 0x12, 0, 0, 0]) + words(1, 2),
}

# Sequences: requests separated by "NEXT", run in one input on one dispatcher.
SEQUENCES = {
    "seq_file_round_trip": [
        req(15, 30, words(0x3F000000, 16, 1) + bytes(range(16))),
        req(23, 31, words(5, 7, 1, 0) + b"pct.bin"),
        req(23, 32, words(9, 0, 0, 16, 0x3F000000, 0x3F000010)),
        req(23, 33, words(11)),
        req(23, 34, words(5, 7, 0, 0) + b"pct.bin"),
        req(23, 35, words(7, 0, 0, 100, 0x3F000100, 0x3F000200)),
        req(23, 36, words(11)),
        req(23, 36, words(11)),
    ],
    "seq_dir_listing": [
        req(23, 40, words(5, 7, 1, 0) + b"a.bin"),
        req(23, 41, words(11)),
        req(23, 42, words(1, 7, 0, 0) + b"logs"),
        req(23, 43, words(3, 0, 0)),
        req(23, 44, words(3, 0, 1)),
        req(23, 45, words(3, 0, 2)),
        req(23, 46, words(3, 0, 3)),
        req(23, 47, words(11)),
    ],
    "seq_burst_read_repeat_reset": [
        req(19, 50, words(17, 0x3F000000, 4, 0)),
        req(19, 50, words(17, 0x3F000000, 4 | (2 << 16), 1)),
        req(21, 51, words(17, 0, 50)),
    ],
    "seq_burst_write_reset": [
        req(15, 60, words(0x3F002000, 16, 3) + bytes([0xA0] * 16)),
        req(15, 60, words(0x3F002020, 16, 3 | (2 << 16)) + bytes([0xA2] * 16)),
        req(15, 60, words(0x3F002010, 16, 3 | (1 << 16)) + bytes([0xA1] * 16)),
        req(21, 61, words(15, 0, 60)),
    ],
    "seq_repeats_and_sync": [
        req(1, 70, words(0x3F000100, 4) + bytes([1, 2, 3, 4])),
        req(1, 70, words(0x3F000100, 4) + bytes([9, 9, 9, 9])),
        req(1000, 71, words(1, 2, 3, 4, 5)),
        req(1000, 71, words(6, 7, 8, 9, 10)),
        req(5, 72, words(0)),
        req(3, 70, words(0x3F000100, 4)),
    ],
}

if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "cmd_ack")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    for name, reqs in SEQUENCES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"NEXT".join(reqs))
