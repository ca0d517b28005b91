"""The sections of docs/performance.md under Wine, one per Windows build."""
import math
import os
import re
import statistics

import report_mf
from report_util import all_named, by_name, f, lines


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
    if not r["pieces"]:
        last = [l for l in text.splitlines() if l.strip() and not l.startswith("audio_seconds")]
        r["error"] = last[-1] if last else "no output"
    return r


def median_row(rows):
    """The run of median ns per piece among repeated runs (a whole row)."""
    if not rows:
        return None
    rows = sorted(rows, key=lambda r: r["ns_per_piece"])
    return rows[len(rows) // 2]


def server_per_piece(r):
    if not r or r["pieces_long"] == r["pieces_short"]:
        return None
    return (r["requests_long"] - r["requests_short"]) / (r["pieces_long"] - r["pieces_short"])


def median_ci(values):
    """The median and a distribution-free interval of at least 95 % for it
    (order statistics of the binomial), or None for fewer than 6 values."""
    v = sorted(values)
    n = len(v)
    if n < 6:
        return (statistics.median(v) if v else None), None
    cdf, k = 0.0, 0
    while True:
        p = math.comb(n, k) / 2 ** n
        if cdf + p > 0.025:
            break
        cdf += p
        k += 1
    # k values lie below the interval on each side.
    return statistics.median(v), (v[k - 1] if k > 0 else v[0], v[n - k] if k > 0 else v[-1],
                                  1 - 2 * cdf)


def pairs_section(w, results, label):
    """The ceiling loop and the DLL, pair by pair: [(target...)]."""
    rows = lines(os.path.join(results, "pairs.jsonl"))
    loops = all_named(rows, "wine_ceiling_loop")
    dlls = all_named(rows, "wine_play")
    pairs = list(zip(loops, dlls))
    if not pairs:
        return []
    w(f"### The DLL above the ceiling loop ({label})")
    w("")
    w("Both into Wine's Null Renderer through Wine's filter graph manager with no clock, the "
      "same hour of 16-bit stereo 48 kHz in pieces of a sixteenth of a second, with the "
      "allocator properties the filter negotiates (3 buffers of an eighth of a second). The "
      "ceiling loop is a source filter of our frame whose streaming thread does GetBuffer, "
      "one copy of the piece from the bench engine's ring, the length, times and sync point, "
      "Deliver and Release, nothing else; the DLL is KvTrksRd on the bench engine. They ran "
      f"in {len(pairs)} pairs, one after the other. CPU time is the process's (user and "
      "system, from wait4) plus the Wine server's over the run (from /proc). Each row: the "
      "median of the pairs' differences (DLL − loop) per piece, and an interval of at least "
      "95 % for it (order statistics); a difference is reported only where the interval "
      "excludes zero.")
    w("")
    w("| per piece | ceiling loop (median) | DLL (median) | DLL − loop: median | interval | "
      "coverage | |")
    w("|---|---:|---:|---:|---:|---:|---|")
    out = []

    def per_piece(r, key):
        return r[key] * 1e9 / r["pieces"] if r.get("pieces") else None

    def cpu(r):
        return r["cpu_process_s"] + r["cpu_server_s"]

    measures = [("wall time, ns", lambda r: per_piece(r, "seconds")),
                ("process CPU, ns", lambda r: per_piece(r, "cpu_process_s")),
                ("Wine server CPU, ns", lambda r: per_piece(r, "cpu_server_s")),
                ("process + server CPU, ns",
                 lambda r: cpu(r) * 1e9 / r["pieces"] if r.get("pieces") else None)]
    for name, get in measures:
        if any(get(a) is None or get(b) is None for a, b in pairs):
            continue
        diffs = [get(b) - get(a) for a, b in pairs]
        med, ci = median_ci(diffs)
        excl = ci is not None and (ci[0] > 0 or ci[1] < 0)
        text = ("differs" if excl else "no difference shown") if ci else "too few pairs"
        w(f"| {name} | {f(statistics.median(get(a) for a, _ in pairs))} | "
          f"{f(statistics.median(get(b) for _, b in pairs))} | {f(med)} | "
          f"{f(ci[0]) + ' to ' + f(ci[1]) if ci else 'n/a'} | "
          f"{f(ci[2] * 100, 1) + ' %' if ci else ''} | {text} |")
        if name.startswith("process + server") and ci:
            out.append(("the DLL's CPU time per piece above the ceiling loop: 95 % interval "
                        "includes 0", f"ceiling loop, {len(pairs)} pairs",
                        f"{f(med)} ns ({f(ci[0])} to {f(ci[1])})", ci[0] <= 0 <= ci[1]))
    w("")
    return out


def wave_section(w, results, label):
    """kvplay against Wine's WAVE pipeline at the same piece size, rounds."""
    rows = lines(os.path.join(results, "wave_rounds.jsonl"))
    parsers = all_named(rows, "wine_wave_parser_grabber")
    kvs = []
    i = 1
    while os.path.exists(os.path.join(results, f"kvplay_match_{i}.txt")):
        kvs.append(kvplay(results, f"kvplay_match_{i}"))
        i += 1
    if not parsers or not kvs:
        if rows and not parsers:
            w("Wine's WAVE pipeline did not connect (Wine's GStreamer plugins missing?).")
            w("")
        return []
    ms = "?"
    mpath = os.path.join(results, "match_ms.txt")
    if os.path.exists(mpath):
        ms = open(mpath).read().split()[-1]
    w(f"### kvplay --null against Wine's WAVE pipeline ({label})")
    w("")
    w("The same hour-long WAV file, from the page cache (read through once before each run), "
      "through Wine's Sample Grabber into the Null Renderer, no clock: Wine's File Source "
      "(Async.) → WAVE Parser, and kvplay --null (the reference engine streaming the file → "
      f"KvTrksRd) with --buffer-ms {ms}, chosen so that its pieces are the parser's size. "
      "Five rounds, one after the other; the ratios are the medians of the rounds' ratios "
      "(parser time over kvplay's: above 1, kvplay is faster).")
    w("")
    w("| round | parser pieces | parser bytes per piece | parser µs per piece | kvplay pieces "
      "| kvplay bytes per piece | kvplay µs per piece | per piece: parser / kvplay | "
      "per audio second: parser / kvplay |")
    w("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    per_piece, per_second = [], []
    for i, (p, k) in enumerate(zip(parsers, kvs)):
        if k is None or k.get("error") or not k.get("pieces"):
            w(f"| {i + 1} | {f(p['pieces'])} | | | failed: {k.get('error') if k else '?'} | | | | |")
            continue
        kb = p["piece_bytes"] * p["pieces"] / k["pieces"]
        q = (p["seconds"] / p["pieces"]) / (k["seconds"] / k["pieces"])
        qs = (p["seconds"] / p["audio_seconds"]) / (k["seconds"] / k["audio_seconds"])
        per_piece.append(q)
        per_second.append(qs)
        w(f"| {i + 1} | {f(p['pieces'])} | {f(p['piece_bytes'])} | "
          f"{f(p['seconds'] * 1e6 / p['pieces'], 1)} | {f(k['pieces'])} | {f(kb)} | "
          f"{f(k['seconds'] * 1e6 / k['pieces'], 1)} | {f(q, 2)} | {f(qs, 2)} |")
    w("")
    out = []
    if per_piece:
        out.append(("kvplay --null faster than Wine's WAVE pipeline per piece, same piece size",
                    "Wine's File Source → WAVE Parser, rounds in turn",
                    f"{f(statistics.median(per_piece), 2)}× per piece, "
                    f"{f(statistics.median(per_second), 2)}× per audio second",
                    statistics.median(per_piece) > 1))
    return out


def section(w, results, label):
    """Writes the section; returns [(target label, figure text, met)]."""
    wine = lines(os.path.join(results, "wine.jsonl"))
    if not wine:
        return []
    allocs = all_named(wine, "wine_alloc_loop")
    plays = all_named(wine, "wine_play")
    plays_g = all_named(wine, "wine_play_grabber")
    alloc, play, play_g = median_row(allocs), median_row(plays), median_row(plays_g)
    wave = lines(os.path.join(results, "wave_rounds.jsonl"))
    parser_g = median_row(all_named(wave, "wine_wave_parser_grabber"))
    parser = median_row(all_named(wave, "wine_wave_parser"))
    kv_hour = kvplay(results, "kvplay_hour")
    kv_minute = kvplay(results, "kvplay_minute")
    alloc_ns = alloc["ns_per_piece"] if alloc else None
    ref_rtf = parser_g["rtf"] if parser_g else None

    w(f"## Under Wine, {label}: end to end")
    w("")
    w("Everything through Wine's filter graph manager with no reference clock, an hour of "
      "48 kHz stereo 16-bit; single runs except where named (the compared pairs and rounds "
      "follow below). Wine's pipeline (the median of its rounds) and kvplay --null read the "
      "same hour-long WAV file (the reference engine streams it from the file); kvplay's "
      "graph is the reference engine → KvTrksRd → Wine's Sample Grabber → Null Renderer, at "
      "its default buffers here. The bare DLL runs use the bench engine instead of kvplay's. "
      "The allocator loop is GetBuffer, a 12,000-byte copy, Release on Wine's memory "
      "allocator with no graph at all: no filter can run faster than it, but it is not the "
      "same work (no renderer, no streaming thread); the like-for-like ceiling is in the "
      "next table.")
    w("")
    w("| pipeline | pieces | ns per piece | real-time factor | RTF / Wine's WAVE pipeline "
      "(same tail) | ns per piece / allocator loop |")
    w("|---|---:|---:|---:|---:|---:|")

    def row(name, r, ref, to_alloc=None):
        if r is None:
            return
        if r.get("error"):
            w(f"| {name} | failed: {r['error']} | | | | |")
            return
        q = to_alloc if to_alloc is not None else (
            r["ns_per_piece"] / alloc_ns if alloc_ns and r.get("ns_per_piece") else None)
        w(f"| {name} | {f(r.get('pieces'))} | {f(r.get('ns_per_piece'))} | {f(r.get('rtf'))} | "
          f"{f(r['rtf'] / ref if ref else None, 2)} | {f(q, 2)} |")

    if alloc:
        w(f"| Wine allocator loop | {f(alloc['pieces'])} | {f(alloc_ns)} | | | 1.00 |")
    if parser_g:
        row("File Source (Async.) → WAVE Parser → Sample Grabber → Null Renderer", parser_g, ref_rtf)
    else:
        w("| Wine's WAVE pipeline | did not connect (Wine's GStreamer plugins missing?) | | | | |")
    if parser:
        w(f"| File Source (Async.) → WAVE Parser → Null Renderer | | | {f(parser['rtf'])} | | |")
    row("kvplay --null, the hour", kv_hour, ref_rtf)
    row("kvplay --null, one minute (graph set-up included)", kv_minute, ref_rtf)
    row("KvTrksRd on the benchmark engine → Sample Grabber → Null Renderer", play_g, ref_rtf)
    if play:
        ref_bare = parser["rtf"] if parser else None
        w(f"| KvTrksRd on the benchmark engine → Null Renderer | {f(play['pieces'])} | "
          f"{f(play['ns_per_piece'])} | {f(play['rtf'])} | "
          f"{f(play['rtf'] / ref_bare if ref_bare else None, 2)} (to the bare WAVE pipeline) | "
          f"{f(play['ns_per_piece'] / alloc_ns if alloc_ns else None, 2)} |")
    w("")
    out = pairs_section(w, results, label)
    out += wave_section(w, results, label)
    out += report_mf.section(w, results, label)

    scaling = lines(os.path.join(results, "wine_scaling.jsonl"))
    if scaling:
        w("Against the buffer duration (KvTrksRd on the benchmark engine → Sample Grabber → Null "
          "Renderer, 10 minutes of audio):")
        w("")
        w("| buffer ms | pieces | ns per piece | real-time factor | µs per audio second |")
        w("|---:|---:|---:|---:|---:|")
        for r in scaling:
            w(f"| {r['buffer_ms']} | {f(r['pieces'])} | {f(r['ns_per_piece'])} | {f(r['rtf'])} | "
              f"{f(r['seconds'] * 1e6 / r['audio_seconds'])} |")
        w("")

    # Where the time goes: server round trips per piece.
    servers = lines(os.path.join(results, "server.jsonl"))
    s_alloc = server_per_piece(by_name(servers, "alloc_loop"))
    s_play = server_per_piece(by_name(servers, "play_wine"))
    ours = None
    # Without a hooked import the counts are all 0 and say nothing.
    if play and play.get("imports_counted", 0) > 0:
        ours = sum(play.get(k, 0) for k in
                   ("waits_per_piece", "signals_per_piece", "sleeps_per_piece",
                    "objects_per_piece"))
    w(f"### Where the time goes under Wine ({label})")
    w("")
    w("Under Wine a call that waits or signals is a round trip to the Wine server, tens of "
      "microseconds on this machine, against well under one for the fill itself. Two counts: "
      "the Wine server's requests per piece of a whole run (a tracing server; a 10 s run "
      "subtracted from a 60 s one, so that start and end cancel out), and the calls of our "
      "DLL into kernel32's synchronisation and threading functions (every one it imports: "
      "waits, signals, sleeps, critical sections, and the making, closing and changing of "
      "events, semaphores, threads and handles), counted by a shim in its import table over "
      "the whole run (start included) of the hour.")
    w("")
    w("| what | per piece |")
    w("|---|---:|")
    if s_alloc is not None:
        w(f"| Wine server requests, allocator loop (GetBuffer, Release) | {f(s_alloc, 2)} |")
    if s_play is not None:
        w(f"| Wine server requests, KvTrksRd → Null Renderer | {f(s_play, 2)} |")
    if play:
        w(f"| our DLL's waits (WaitForSingleObject/MultipleObjects) | {f(play.get('waits_per_piece'), 4)} |")
        w(f"| our DLL's signals (SetEvent, ResetEvent, semaphores, mutexes) | "
          f"{f(play.get('signals_per_piece'), 4)} |")
        w(f"| our DLL's sleeps | {f(play.get('sleeps_per_piece'), 4)} |")
        w(f"| our DLL's Enter/Leave/TryEnterCriticalSection (no server call unless "
          f"contended) | {f(play.get('critical_sections_per_piece'), 4)} |")
        w(f"| our DLL's objects and threads made, closed or changed (CreateEvent, CloseHandle, "
          f"CreateThread, DuplicateHandle...) | {f(play.get('objects_per_piece'), 4)} |")
        w(f"| (imports hooked in the DLL) | {f(play.get('imports_counted'))} |")
    w("")
    w("What is ours per piece is the fill under its critical section (uncontended: no server "
      "call), the split and the time stamps; the worker learns of a command from an "
      "interlocked flag beside the command event, so it waits on the event only when a "
      "command is there. The counts above over the hour are the run's start and end "
      "(creating the worker and its events, the commands of the graph's state changes), "
      "spread over its pieces.")
    w("")

    # kvplay sessions and memory.
    w(f"### kvplay --null: sessions and memory ({label})")
    w("")
    w("| run | audio seconds | pieces | real-time factor | peak resident set (KiB) |")
    w("|---|---:|---:|---:|---:|")
    names = [("10 s (one track)", "kvplay_10s"), ("1 h (one track)", "kvplay_hour"),
             ("10 h (a 10 s track at the end of a 10 h session)", "kvplay_10h"),
             ("32 tracks from 32 files of 48 kHz 24-bit stereo, mixed (--widest)",
              "kvplay_32_mixed"),
             ("32 tracks from 32 files of 48 kHz 24-bit stereo, stacked (64 channels)",
              "kvplay_32_stacked")]
    runs = {}
    for text, name in names:
        r = kvplay(results, name)
        runs[name] = r
        if r is None:
            continue
        if r.get("error"):
            w(f"| {text} | {f(r['audio_seconds'])} | failed: {r['error']} | | |")
            continue
        w(f"| {text} | {f(r['audio_seconds'])} | {f(r['pieces'])} | {f(r['rtf'])} | "
          f"{f(r.get('maxrss_kb'))} |")
    w("")

    if ours is not None:
        out.append(("our server calls per piece (waits, signals, sleeps, objects; start and "
                    "end included)", "none per piece", f"{f(ours, 4)}", ours < 0.01))
    if s_play is not None and s_alloc is not None:
        out.append(("Wine server requests per piece, DLL run no more than the allocator loop's",
                    "the allocator loop (GetBuffer, Release)",
                    f"{f(s_play, 2)} / {f(s_alloc, 2)}", s_play <= s_alloc + 0.05))
    short, longer = runs.get("kvplay_10s"), runs.get("kvplay_10h")
    if short and longer and short.get("maxrss_kb") and longer.get("maxrss_kb"):
        g = longer["maxrss_kb"] / short["maxrss_kb"]
        out.append(("kvplay memory flat from 10 s to 10 h", "the 10 s run", f"×{f(g, 2)}",
                    g < 1.1))
    return out
