"""The sections of docs/performance.md under Wine, one per Windows build."""
import os
import re
import statistics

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


def section(w, results, label):
    """Writes the section; returns [(target label, figure text, met)]."""
    wine = lines(os.path.join(results, "wine.jsonl"))
    if not wine:
        return []
    allocs = all_named(wine, "wine_alloc_loop")
    plays = all_named(wine, "wine_play")
    plays_g = all_named(wine, "wine_play_grabber")
    alloc, play, play_g = median_row(allocs), median_row(plays), median_row(plays_g)
    # The DLL against the allocator loop pair by pair (each pair side by
    # side in time), then the median of the pairs.
    pairs = [(p["ns_per_piece"], a["ns_per_piece"]) for p, a in zip(plays, allocs)]
    ratio = statistics.median(p / a for p, a in pairs) if pairs else None
    above = statistics.median(p - a for p, a in pairs) if pairs else None
    parser_g = by_name(wine, "wine_wave_parser_grabber")
    parser = by_name(wine, "wine_wave_parser")
    kv_hour = kvplay(results, "kvplay_hour")
    kv_minute = kvplay(results, "kvplay_minute")
    alloc_ns = alloc["ns_per_piece"] if alloc else None
    ref_rtf = parser_g["rtf"] if parser_g else None

    w(f"## Under Wine, {label}: end to end")
    w("")
    w("Everything through Wine's filter graph manager with no reference clock, an hour of "
      "48 kHz stereo 16-bit. Wine's pipeline and kvplay --null read the same hour-long WAV "
      "file (the reference engine streams it from the file); kvplay's graph is the reference "
      "engine → KvTrksRd → Wine's Sample Grabber → Null Renderer. The bare DLL runs use the "
      "benchmark engine instead of kvplay's. The allocator loop is GetBuffer, a 12,000-byte "
      "copy, Release on Wine's memory allocator; it and the bare DLL run were run three times "
      "in turn, and the median is shown (the ratio is the median of the three side-by-side "
      "ratios).")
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
          f"{f(ratio, 2)} ({f(above / 1000 if above is not None else None, 1)} µs above) |")
    w("")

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
                   ("waits_per_piece", "signals_per_piece", "sleeps_per_piece"))
    w(f"### Where the time goes under Wine ({label})")
    w("")
    w("Under Wine a call that waits or signals is a round trip to the Wine server, tens of "
      "microseconds on this machine, against well under one for the fill itself. Two counts: "
      "the Wine server's requests per piece of a whole run (a tracing server; a 10 s run "
      "subtracted from a 60 s one, so that start and end cancel out), and the calls of our "
      "DLL into kernel32's waiting and signalling functions, counted by a shim in its import "
      "table over the whole run (start included) of the hour.")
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
        w(f"| our DLL's EnterCriticalSection (no server call unless contended) | "
          f"{f(play.get('critical_sections_per_piece'), 4)} |")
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
             ("32 tracks of 48 kHz 24-bit stereo, mixed (--widest)", "kvplay_32_mixed"),
             ("32 tracks of 48 kHz 24-bit stereo, stacked (64 channels)", "kvplay_32_stacked")]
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

    out = []
    if ratio is not None:
        out.append(("DLL alone (→ Null Renderer) ≤ 1.07× and ≤ 3 µs per piece above the "
                    "allocator loop", f"{f(ratio, 2)}×, {f(above / 1000, 1)} µs",
                    ratio <= 1.07 and above <= 3000))
    if ours is not None:
        out.append(("our server calls per piece (waits, signals, sleeps; start and end "
                    "included)", f"{f(ours, 4)}", ours < 0.01))
    if s_play is not None and s_alloc is not None:
        out.append(("Wine server requests per piece, DLL run over allocator loop",
                    f"{f(s_play, 2)} / {f(s_alloc, 2)}", s_play <= s_alloc + 0.05))
    # The most any source on Wine's allocator can reach: the bare loop's
    # real-time factor (a piece is a sixteenth of a second here) over the
    # pipeline's. Where a target is missed, this says whether Wine's own
    # GetBuffer/Release is what stands in the way.
    ceiling = (62.5e6 / alloc_ns) / ref_rtf if alloc_ns and ref_rtf else None
    for name, r in [("kvplay --null", kv_hour), ("KvTrksRd alone", play_g)]:
        if r and ref_rtf and not r.get("error"):
            q = r["rtf"] / ref_rtf
            figure = f"{f(q, 2)}×"
            if ceiling is not None:
                figure += f" (the bare allocator loop: {f(ceiling, 2)}×)"
            out.append((f"≥ 3× the RTF of Wine's WAVE pipeline, same hour ({name})", figure,
                        q >= 3))
    short, longer = runs.get("kvplay_10s"), runs.get("kvplay_10h")
    if short and longer and short.get("maxrss_kb") and longer.get("maxrss_kb"):
        g = longer["maxrss_kb"] / short["maxrss_kb"]
        out.append(("kvplay memory flat from 10 s to 10 h", f"×{f(g, 2)}", g < 1.1))
    return out
