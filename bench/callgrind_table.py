"""The native "where the time goes" table: instruction counts per piece from
callgrind (callgrind_annotate --inclusive=yes --tree=calling of one run of
the 16-bit stereo 48 kHz delivery)."""
import os
import re

from report_util import f

# (label, function name as callgrind prints it, without its arguments)
ROWS = [
    ("the worker's loop once playing (all of the below, and the loop's own)",
     "CKvTracksStream::DoBufferProcessingLoop"),
    ("… the fill (FillBuffer)", "CKvTracksStream::FillBuffer"),
    ("… … of which the engine's Read (its copy into the sample)", "CBenchReader::Read"),
    ("… the split into pieces (DeliverSplit)", "CKvTracksStream::DeliverSplit"),
    ("… samples from the allocator (GetDeliveryBuffer)", "CBaseOutputPin::GetDeliveryBuffer"),
    ("… delivery to the null sink (Deliver)", "CBaseOutputPin::Deliver"),
    ("… samples back to the allocator (Release)", "kv_posix::CKvPosixSample::Release"),
]


def parse(path):
    """function -> inclusive instructions (the '*' lines); function -> calls
    (summed from the '>' lines of its callers)."""
    inclusive, calls = {}, {}
    pattern = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+([*>])\s+(.*)$")
    for line in open(path, errors="replace"):
        m = pattern.match(line)
        if not m:
            continue
        ir = int(m.group(1).replace(",", ""))
        kind, rest = m.group(2), m.group(3)
        name = re.sub(r"^[^:]*:", "", rest.split(" [")[0], count=1)
        name = name.replace("(anonymous namespace)::", "")
        count = re.search(r"\((\d[\d,]*)x\)\s*$", name)
        name = re.sub(r"\s*\(\d[\d,]*x\)\s*$", "", name)
        short = re.sub(r"\(.*$", "", name)
        if kind == "*":
            inclusive[short] = max(inclusive.get(short, 0), ir)
        elif count:
            calls[short] = calls.get(short, 0) + int(count.group(1).replace(",", ""))
    return inclusive, calls


def section(w, path):
    if not os.path.exists(path):
        return
    inclusive, calls = parse(path)
    pieces = calls.get("CBaseOutputPin::Deliver")
    if not pieces:
        return
    w("### Where the time goes natively")
    w("")
    w("Instructions per piece (callgrind, inclusive, one run of the 16-bit stereo 48 kHz "
      f"delivery: {pieces:,} pieces). An instruction is not a nanosecond (a copy of n bytes "
      "counts about n instructions here, whether from cache or from memory), but the shares "
      "show where the work is: the engine's copy is the floor, the split's copy of the second "
      "piece is the one other pass over the bytes, the rest is the allocator and the frame.")
    w("")
    w("| part | instructions per piece | calls per piece |")
    w("|---|---:|---:|")
    loop = inclusive.get("CKvTracksStream::DoBufferProcessingLoop", 0)
    start = inclusive.get("CKvTracksStream::OnThreadStartPlay", 0)
    for label, name in ROWS:
        ir = inclusive.get(name)
        if ir is None:
            continue
        if name == "CKvTracksStream::DoBufferProcessingLoop":
            ir -= start
        n = calls.get(name)
        per = f(n / pieces, 2) if n and n >= pieces / 100 else ""
        w(f"| {label} | {f(ir / pieces)} | {per} |")
    w("")
