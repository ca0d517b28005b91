"""Reading bench/run's results, and the number formats of the report."""
import json
import os
import re


def lines(path):
    """The JSON objects of a file, one a line (other lines are skipped)."""
    out = []
    if os.path.exists(path):
        for line in open(path):
            line = line.strip()
            if line.startswith("{"):
                out.append(json.loads(line))
    return out


def by_name(rows, name):
    for r in rows:
        if r.get("name") == name:
            return r
    return None


def all_named(rows, name):
    return [r for r in rows if r.get("name") == name]


def native_medians(path):
    """name -> entry, from Google Benchmark's JSON (medians when repeated)."""
    if not os.path.exists(path):
        return {}, {}
    doc = json.load(open(path))
    out = {}
    for b in doc.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        # Plain names: no "/manual_time", "/iterations:N" or argument of
        # the seek benchmark.
        name = re.sub(r"/(manual_time|iterations:\d+)", "", name)
        if name.startswith("SeekLatency"):
            name = "SeekLatency"
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        out[name] = b
    return out, doc.get("context", {})


def ns(b):
    """An entry's real time in ns."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def f(v, digits=0):
    if v is None:
        return "n/a"
    return f"{v:,.{digits}f}"


def verdict(ok):
    return "met" if ok else "**missed**"
