#!/usr/bin/env python3
"""Turns one bench/run's results into docs/performance.md.

usage: report.py RESULTS_DIR OUT.md COMMAND"""
import datetime
import glob
import json
import os
import platform
import re
import subprocess
import sys


def lines(path):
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


def kvplay(results, name):
    path = os.path.join(results, name + ".txt")
    if not os.path.exists(path):
        return None
    text = open(path).read()
    r = {}
    m = re.search(r"delivered:\s+(\d+) pieces", text)
    r["pieces"] = int(m.group(1)) if m else 0
    m = re.search(r"wall time:\s+([\d.]+) s", text)
    r["seconds"] = float(m.group(1)) if m else 0
    m = re.search(r"audio_seconds (\d+)", text)
    r["audio_seconds"] = float(m.group(1)) if m else 0
    rss = os.path.join(results, name + ".rss")
    if os.path.exists(rss):
        m = re.search(r"maxrss_kb (\d+)", open(rss).read())
        r["maxrss_kb"] = int(m.group(1)) if m else 0
    r["rtf"] = r["audio_seconds"] / r["seconds"] if r["seconds"] else 0
    r["ns_per_piece"] = r["seconds"] * 1e9 / r["pieces"] if r["pieces"] else 0
    return r


def tool_version(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True).stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return "?"


def f(v, digits=0):
    if v is None:
        return "n/a"
    return f"{v:,.{digits}f}"


def verdict(ok):
    return "met" if ok else "**missed**"


def main():
    results, out_path, command = sys.argv[1], sys.argv[2], sys.argv[3]
    native, _ = native_medians(os.path.join(results, "native.json"))
    gst = lines(os.path.join(results, "gst.jsonl"))
    wine = lines(os.path.join(results, "wine.jsonl"))
    wine_scaling = lines(os.path.join(results, "wine_scaling.jsonl"))

    cpu = "?"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    md = []
    w = md.append
    w("# Performance")
    w("")
    w("Figures from one run of `" + command + "`, " +
      datetime.datetime.now().strftime("%Y-%m-%d %H:%M") + ". They vary from run to run "
      "(this is a shared virtual machine); compare figures side by side within one run, "
      "which is what the ratios do. Native figures are medians of repeated runs.")
    w("")
    w("Machine: " + cpu + f", {os.cpu_count()} CPUs, Linux {platform.release()}; "
      + tool_version(["wine", "--version"]) + "; GStreamer "
      + tool_version(["gst-launch-1.0", "--gst-version"]).split()[-1] + ". "
      + "Native build: Release (-O3), GCC; win32 build: mingw-w64 i686, RelWithDebInfo. "
      + "Load average when the report was written: "
      + ", ".join(f"{v:.1f}" for v in os.getloadavg()) + " (other work shares the machine).")
    w("")

    # Native delivery against the copy floor and GStreamer.
    appsrc_copy = by_name(gst, "appsrc_copy")
    appsrc_wrap = by_name(gst, "appsrc_wrap")
    wavparse = by_name(gst, "wavparse")
    w("## Native: the stream's delivery path")
    w("")
    w("The filter on a lean engine (its reader copies from an 8 MiB source, nothing else), "
      "connected through our frame and the platform layer's memory allocator to a null sink, "
      "played as fast as it goes; 60 s of audio per run, default buffers (an eighth of a "
      "second, delivered as two pieces of a sixteenth). The copy floor is one memcpy of a "
      "piece's bytes, cache-resident and streamed from a 256 MiB source.")
    w("")
    w("| format | piece bytes | ns per piece | MB/s | real-time factor | allocations per piece "
      "| memcpy cached ns | memcpy streaming ns | ratio to streaming copy |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    pcm16 = None
    for name in ["pcm16_2ch_48k", "pcm24_6ch_48k", "float32_2ch_96k", "float32_8ch_192k"]:
        b = native.get("Delivery/" + name)
        if b is None:
            continue
        piece = int(round(b["piece_bytes"]))
        cached = native.get(f"CopyCached/{piece}")
        stream = native.get(f"CopyStreaming/{piece}")
        ratio = b["ns_per_piece"] / ns(stream) if stream else None
        if name == "pcm16_2ch_48k":
            pcm16 = (b, ratio)
        w(f"| {name} | {piece:,} | {f(b['ns_per_piece'])} | {f(b['MBps'])} | {f(b['rtf'])} | "
          f"{f(b['allocs_per_piece'], 2)} | {f(ns(cached) if cached else None)} | "
          f"{f(ns(stream) if stream else None)} | {f(ratio, 2)} |")
    w("")
    w("GStreamer, natively, the same pieces (12,000 bytes, 48 kHz stereo 16-bit, an hour of "
      "them), time-stamped, pushed from memory:")
    w("")
    w("| pipeline | ns per buffer | real-time factor | ours (ns per piece) | GStreamer / ours |")
    w("|---|---:|---:|---:|---:|")
    for label, g in [("appsrc ! fakesink, each buffer allocated and filled", appsrc_copy),
                     ("appsrc ! fakesink, buffers wrapping the memory", appsrc_wrap),
                     ("filesrc ! wavparse ! fakesink (hour WAV, %s-byte buffers)" %
                      (f(wavparse["piece_bytes"]) if wavparse else "?"), wavparse)]:
        if g is None:
            continue
        ours = pcm16[0]["ns_per_piece"] if pcm16 else None
        w(f"| {label} | {f(g['ns_per_piece'])} | {f(g['rtf'])} | {f(ours)} | "
          f"{f(g['ns_per_piece'] / ours if ours else None, 2)} |")
    w("")

    # Scaling.
    w("## Native scaling: cost per second of audio")
    w("")
    w("16-bit unless named; ns of wall time per second of audio delivered.")
    w("")
    w("| run | pieces per audio second | ns per piece | ns per audio second | allocations per piece |")
    w("|---|---:|---:|---:|---:|")
    for prefix in ["BufferMs/", "Rate/", "Channels/", "Length/"]:
        for name, b in native.items():
            if name.startswith(prefix) and "ns_per_audio_s" in b:
                w(f"| {name} | {f(b['pieces_per_audio_s'], 1)} | {f(b['ns_per_piece'])} | "
                  f"{f(b['ns_per_audio_s'])} | {f(b['allocs_per_piece'], 2)} |")
    w("")

    # Wine.
    alloc = by_name(wine, "wine_alloc_loop")
    parser_g = by_name(wine, "wine_wave_parser_grabber")
    parser = by_name(wine, "wine_wave_parser")
    play_g = by_name(wine, "wine_play_grabber")
    play = by_name(wine, "wine_play")
    kv_hour = kvplay(results, "kvplay_hour")
    kv_minute = kvplay(results, "kvplay_minute")
    w("## Under Wine: end to end")
    w("")
    w("Everything through Wine's filter graph manager with no reference clock, an hour of "
      "48 kHz stereo 16-bit. Wine's pipeline reads the hour as a WAV file; kvplay --null "
      "plays it through the reference engine, our DLL, Wine's Sample Grabber and Null "
      "Renderer (the session is the one-minute WAV placed to end at the hour: the reference "
      "engine keeps a track in memory twice, which a 32-bit process cannot do for an hour "
      "of audio); the bare DLL run uses the benchmark engine instead of kvplay's. The "
      "allocator loop is GetBuffer, a 12,000-byte copy, Release on Wine's memory allocator.")
    w("")
    w("| pipeline | pieces | ns per piece | real-time factor | RTF / Wine's WAVE pipeline "
      "(same tail) | ns per piece / allocator loop |")
    w("|---|---:|---:|---:|---:|---:|")
    ref_rtf = parser_g["rtf"] if parser_g else None
    ref_rtf_bare = parser["rtf"] if parser else None
    alloc_ns = alloc["ns_per_piece"] if alloc else None

    def row(label, r, ref):
        if r is None:
            return
        w(f"| {label} | {f(r.get('pieces'))} | {f(r.get('ns_per_piece'))} | {f(r.get('rtf'))} | "
          f"{f(r['rtf'] / ref if ref else None, 2)} | "
          f"{f(r['ns_per_piece'] / alloc_ns if alloc_ns and r.get('ns_per_piece') else None, 2)} |")

    if alloc:
        w(f"| Wine allocator loop | {f(alloc['pieces'])} | {f(alloc_ns)} | | | 1.00 |")
    if parser_g:
        w(f"| File Source (Async.) → WAVE Parser → Sample Grabber → Null Renderer | "
          f"{f(parser_g['pieces'])} | {f(parser_g['ns_per_piece'])} | {f(parser_g['rtf'])} | 1.00 | "
          f"{f(parser_g['ns_per_piece'] / alloc_ns if alloc_ns else None, 2)} |")
    if parser:
        w(f"| File Source (Async.) → WAVE Parser → Null Renderer | | | {f(parser['rtf'])} | | |")
    if not parser_g:
        w("| Wine's WAVE pipeline | did not connect (Wine's GStreamer plugins missing?) | | | | |")
    row("kvplay --null (reference engine → KvTrksRd → Sample Grabber → Null Renderer)", kv_hour, ref_rtf)
    row("kvplay --null, one minute of a real WAV (graph set-up included)", kv_minute, ref_rtf)
    row("KvTrksRd on the benchmark engine → Sample Grabber → Null Renderer", play_g, ref_rtf)
    if play:
        w(f"| KvTrksRd on the benchmark engine → Null Renderer | {f(play['pieces'])} | "
          f"{f(play['ns_per_piece'])} | {f(play['rtf'])} | "
          f"{f(play['rtf'] / ref_rtf_bare if ref_rtf_bare else None, 2)} (to the bare WAVE pipeline) | "
          f"{f(play['ns_per_piece'] / alloc_ns if alloc_ns else None, 2)} |")
    w("")
    if wine_scaling:
        w("Under Wine against the buffer duration (KvTrksRd on the benchmark engine → Sample "
          "Grabber → Null Renderer, 10 minutes of audio):")
        w("")
        w("| buffer ms | pieces | ns per piece | real-time factor | µs per audio second |")
        w("|---:|---:|---:|---:|---:|")
        for r in wine_scaling:
            w(f"| {r['buffer_ms']} | {f(r['pieces'])} | {f(r['ns_per_piece'])} | {f(r['rtf'])} | "
              f"{f(r['seconds'] * 1e6 / r['audio_seconds'])} |")
        w("")

    # Memory.
    kv10s = kvplay(results, "kvplay_10s")
    kv10h = kvplay(results, "kvplay_10h")
    w("## Peak memory of kvplay --null")
    w("")
    w("| run length | audio seconds | pieces | peak resident set (KiB) |")
    w("|---|---:|---:|---:|")
    for r in [kv10s, kv_hour, kv10h]:
        if r:
            w(f"| {f(r['audio_seconds'] / 3600, 3)} h | {f(r['audio_seconds'])} | {f(r['pieces'])} | {f(r.get('maxrss_kb'))} |")
    w("")
    w("kvplay --null keeps only totals of what was delivered (a record per piece is kept "
      "for --out and --timeline, which need it), and the filter itself allocates nothing per "
      "piece (the native count above).")
    w("")

    # Seeking.
    seek = native.get("SeekLatency")
    wseek = by_name(wine, "wine_seek")
    w("## Seek latency")
    w("")
    w("SetPositions (start only) while playing flat out, to the first sample of the new "
      "position at the sink; the sink takes no time of its own. Natively on the pin's "
      "IMediaSeeking with the null sink; under Wine on the graph's IMediaSeeking, timed at "
      "Wine's Sample Grabber before the Null Renderer.")
    w("")
    w("| where | seeks | median µs | 99th percentile µs | max µs |")
    w("|---|---:|---:|---:|---:|")
    if seek:
        w(f"| native | {f(seek['seeks'])} | {f(seek['median_us'], 1)} | {f(seek['p99_us'], 1)} | "
          f"{f(seek['max_us'], 1)} |")
    if wseek:
        w(f"| Wine | {wseek['seeks']} | {f(wseek['median_us'], 1)} | {f(wseek['p99_us'], 1)} | "
          f"{f(wseek['max_us'], 1)} |")
    w("")

    # Targets.
    w("## Targets")
    w("")
    w("| target | figure | |")
    w("|---|---|---|")
    if pcm16 and appsrc_copy:
        r = appsrc_copy["ns_per_piece"] / pcm16[0]["ns_per_piece"]
        w(f"| native ≥ 2× faster per piece than appsrc ! fakesink | {f(r, 2)}× "
          f"({f(appsrc_wrap['ns_per_piece'] / pcm16[0]['ns_per_piece'], 2)}× against wrapped buffers) | "
          f"{verdict(r >= 2)} |")
    if pcm16 and pcm16[1]:
        w(f"| native within 3× of the streaming copy floor (12,000-byte piece) | {f(pcm16[1], 2)}× | "
          f"{verdict(pcm16[1] <= 3)} |")
    worst = max((b["ns_per_piece"] / ns(native[f"CopyStreaming/{int(round(b['piece_bytes']))}"])
                 for n, b in native.items() if n.startswith("Delivery/")
                 and f"CopyStreaming/{int(round(b['piece_bytes']))}" in native), default=None)
    if worst:
        w(f"| … for every format | worst {f(worst, 2)}× | {verdict(worst <= 3)} |")
    allocs = max((b.get("allocs_per_piece", 0) for n, b in native.items()
                  if "allocs_per_piece" in b), default=None)
    if allocs is not None:
        w(f"| zero allocations per piece once playing | at most {f(allocs, 3)} | {verdict(allocs == 0)} |")
    lengths = [native.get("Length/60s"), native.get("Length/3600s")]
    if all(lengths):
        g = lengths[1]["ns_per_audio_s"] / lengths[0]["ns_per_audio_s"]
        w(f"| cost per second flat with run length (1 h / 1 min) | {f(g, 2)} | {verdict(g < 1.25)} |")
    for label, r in [("kvplay --null", kv_hour), ("KvTrksRd alone", play_g)]:
        if r and ref_rtf:
            q = r["rtf"] / ref_rtf
            w(f"| Wine: ≥ 3× the RTF of Wine's WAVE pipeline ({label}) | {f(q, 2)}× | {verdict(q >= 3)} |")
        if r and alloc_ns:
            q = r["ns_per_piece"] / alloc_ns
            w(f"| Wine: within 1.5× of the allocator loop ({label}) | {f(q, 2)}× | {verdict(q <= 1.5)} |")
    if seek:
        w(f"| native seek latency < 2 ms median | {f(seek['median_us'], 1)} µs | "
          f"{verdict(seek['median_us'] < 2000)} |")
    if kv10s and kv10h and kv10s.get("maxrss_kb"):
        g = kv10h["maxrss_kb"] / kv10s["maxrss_kb"]
        w(f"| kvplay memory flat from 10 s to 10 h | ×{f(g, 2)} | {verdict(g < 1.1)} |")
    w("")
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
    if os.path.exists(notes):
        w(open(notes).read().rstrip())
        w("")
    w("## How to run")
    w("")
    w("`bench/run` (installs GStreamer's tools, plugins and appsrc development files and Wine's "
      "GStreamer plugins when missing; builds build/bench and build/bench-win32; about ten "
      "minutes). `KV_BENCH_QUICK=1 bench/run` for a shorter pass. CI runs each benchmark once, "
      "briefly, as the CTest cases labelled `bench` (`ctest -L bench`); they never judge a "
      "figure.")
    w("")
    open(out_path, "w").write("\n".join(md))


if __name__ == "__main__":
    main()
