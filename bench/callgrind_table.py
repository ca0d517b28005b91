"""The native "where the time goes" table: instructions per piece from
callgrind (callgrind_annotate --inclusive=yes --tree=calling of one run of
each format's delivery), the copies (every memcpy: the engine's read into the
sample and the split's copies) counted apart from the rest."""
import os
import re

from report_util import f

COPY = re.compile(r"memcpy|memmove")

# (label, function name as callgrind prints it, without its arguments)
ROWS = [
    ("the worker's loop once playing (all of the below, and the loop's own)",
     "CKvTracksStream::DoBufferProcessingLoop"),
    ("… the fill (FillBuffer), the engine's Read left out, its stand-in calls included",
     "CKvTracksStream::FillBuffer"),
    ("… the split into pieces and their stamps (DeliverSplit), its stand-in and sink calls "
     "included", "CKvTracksStream::DeliverSplit"),
    ("… samples from the stand-in allocator (GetDeliveryBuffer, the loop's and the split's)",
     "CBaseOutputPin::GetDeliveryBuffer"),
    ("… delivery to the null sink (Deliver)", "CBaseOutputPin::Deliver"),
    ("… samples back to the stand-in allocator (their Release)",
     "kv_posix::CKvPosixSample::Release"),
]


STAND_IN_ROW = ("… the stand-in allocator's and samples' methods, wherever called (test "
                "doubles)")
SINK_ROW = "… the null sink's own work (a test double)"
OURS_ROW = "**ours: the loop without the copies, the stand-ins and the sink**"


def short_name(rest):
    name = re.sub(r"^[^:]*:", "", rest.split(" [")[0], count=1)
    name = name.replace("(anonymous namespace)::", "")
    count = re.search(r"\((\d[\d,]*)x\)\s*$", name)
    name = re.sub(r"\s*\(\d[\d,]*x\)\s*$", "", name)
    return re.sub(r"\(.*$", "", name), (int(count.group(1).replace(",", "")) if count else None)


def parse(path):
    """function -> inclusive instructions; function -> calls (summed over its
    callers); function -> {callee: inclusive instructions of its calls}."""
    inclusive, calls, callees = {}, {}, {}
    pattern = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+([*>])\s+(.*)$")
    current = None
    for line in open(path, errors="replace"):
        m = pattern.match(line)
        if not m:
            continue
        ir = int(m.group(1).replace(",", ""))
        kind = m.group(2)
        name, count = short_name(m.group(3))
        if kind == "*":
            current = name
            inclusive[name] = max(inclusive.get(name, 0), ir)
            callees.setdefault(name, {})
        else:
            if count:
                calls[name] = calls.get(name, 0) + count
            if current is not None:
                callees[current][name] = callees[current].get(name, 0) + ir
    return inclusive, calls, callees


def copies_under(name, callees, depth=0):
    """Instructions of the copies below a function: its memcpy calls, and
    those of the engine's Read it calls (the reader's copy is the engine's)."""
    total = 0
    for callee, ir in callees.get(name, {}).items():
        if COPY.search(callee):
            total += ir
        elif depth < 3 and callee in ("CBenchReader::Read", "Kv::CPlaybackCore::FillFromReaders", "Kv::CPlaybackCore::Fill"):
            total += ir if callee == "CBenchReader::Read" else copies_under(callee, callees,
                                                                             depth + 1)
    return total


# The stand-ins' methods our code and the sink call (each one's inclusive
# count holds what it calls: Release holds the allocator's ReleaseBuffer).
STAND_IN = re.compile(r"^kv_posix::CKvPosix(Sample::(Release|AddRef|SetTime|GetTime|"
                      r"SetActualDataLength|GetActualDataLength|SetSyncPoint|IsSyncPoint|"
                      r"SetDiscontinuity|IsDiscontinuity|GetPointer|GetSize|SetMediaType|"
                      r"GetMediaType|SetPreroll|IsPreroll|GetMediaTime|SetMediaTime)|"
                      r"Allocator::GetBuffer)$")
SINK_RECEIVE = re.compile(r"CBenchSinkPin::Receive$")


def stand_ins_under(name, callees, depth=0):
    total = 0
    for callee, ir in callees.get(name, {}).items():
        if STAND_IN.search(callee):
            total += ir
        elif depth < 4 and callee.startswith("CBenchSink"):
            total += stand_ins_under(callee, callees, depth + 1)
    return total


def figures(path):
    """{label: instructions per piece, copies excluded}, pieces, copies per piece."""
    if not os.path.exists(path):
        return None
    inclusive, calls, callees = parse(path)
    pieces = calls.get("CBaseOutputPin::Deliver")
    if not pieces:
        return None
    start = inclusive.get("CKvTracksStream::OnThreadStartPlay", 0)
    out = {}
    loop = inclusive.get("CKvTracksStream::DoBufferProcessingLoop", 0) - start
    reads = inclusive.get("CBenchReader::Read", 0)
    loop_copies = reads + copies_under("CKvTracksStream::DeliverSplit", callees)
    for label, name in ROWS:
        ir = inclusive.get(name)
        if ir is None:
            continue
        if name == "CKvTracksStream::DoBufferProcessingLoop":
            ir = loop - loop_copies
        elif name == "CKvTracksStream::FillBuffer":
            ir -= reads
        else:
            ir -= copies_under(name, callees)
        out[label] = ir / pieces
    stand_ins = sum(ir for name, ir in inclusive.items() if STAND_IN.search(name))
    # The sink's Receive as our Deliver calls it (a thunk or the method).
    receive = [n for n in inclusive if SINK_RECEIVE.search(n)]
    sink = 0
    if receive:
        top = max(receive, key=lambda n: inclusive[n])
        sink = inclusive[top] - stand_ins_under(top, callees)
    out[STAND_IN_ROW] = stand_ins / pieces
    out[SINK_ROW] = sink / pieces
    out[OURS_ROW] = (loop - loop_copies - stand_ins - sink) / pieces
    return out, pieces, loop_copies / pieces


def section(w, paths):
    """paths: [(format name, callgrind_annotate output)]."""
    rows = [(name, figures(p)) for name, p in paths]
    rows = [(n, r) for n, r in rows if r]
    if not rows:
        return
    w("### Where the time goes natively: instructions per piece")
    w("")
    w("callgrind, one run of each format's delivery (ten minutes of audio, 9,600 pieces), "
      "inclusive instructions per piece with every copy left out (the engine's read into the "
      "sample and the split's copies, shown apart): what is left is our own work and the "
      "native stand-ins' (the platform layer's allocator and media samples, and the null "
      "sink, are test doubles, not what a host runs). Instruction counts do not move with the "
      "machine's load, unlike the times above.")
    w("")
    w("| part | " + " | ".join(n for n, _ in rows) + " |")
    w("|---|" + "---:|" * len(rows))
    w("| the copies (memcpy) | " + " | ".join(f(r[2]) for _, r in rows) + " |")
    for label in [label for label, _ in ROWS] + [STAND_IN_ROW, SINK_ROW, OURS_ROW]:
        w(f"| {label} | " + " | ".join(f(r[0].get(label)) for _, r in rows) + " |")
    w("")
