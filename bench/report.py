#!/usr/bin/env python3
"""Turns one bench/run's results into docs/performance.md.

usage: report.py RESULTS_DIR OUT.md COMMAND ARCHS [SESSIONS_FRAGMENT.md]

The native sections and the targets are written here, the sections under
Wine by report_wine.py, the instruction counts by callgrind_table.py."""
import datetime
import os
import platform
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_util import by_name, f, lines, native_medians, ns, verdict  # noqa: E402
import callgrind_table  # noqa: E402
import report_wine  # noqa: E402

FORMATS = ["pcm16_2ch_48k", "pcm24_6ch_48k", "float32_2ch_96k", "float32_8ch_192k"]
ARCH_LABEL = {"win32": "x86 (win32)", "win64": "x64 (win64)"}


def tool_version(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True).stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return "?"


def header(w, command, results, archs):
    cpu = "?"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    loads = []
    if os.path.exists(os.path.join(results, "load.txt")):
        loads = [float(l.split()[0]) for l in open(os.path.join(results, "load.txt")) if l.strip()]
    w("# Performance")
    w("")
    w("Figures from one run of `" + command + "`, " +
      datetime.datetime.now().strftime("%Y-%m-%d %H:%M") + ". They vary from run to run "
      "(this is a shared virtual machine); compare figures side by side within one run, "
      "which is what the ratios do. Native figures are medians of repeated runs with the "
      "repetitions interleaved at random.")
    w("")
    w("Machine: " + cpu + f", {os.cpu_count()} CPUs, Linux {platform.release()}; "
      + tool_version(["wine", "--version"]) + "; GStreamer "
      + tool_version(["gst-launch-1.0", "--gst-version"]).split()[-1] + ". "
      + "Native build: Release (-O3), GCC; Windows builds: mingw-w64 "
      + " and ".join(ARCH_LABEL.get(a, a) for a in archs) + ", RelWithDebInfo (-O2).")
    if loads:
        busy = max(loads) > os.cpu_count() / 4
        w("")
        w(f"Load average (1 min) during the run: {min(loads):.1f} to {max(loads):.1f} on "
          f"{os.cpu_count()} CPUs" + (": **taken on a loaded machine** (other people build and "
                                      "test on it at the same time), so absolute figures are "
                                      "noisy and the side-by-side ratios are what to read."
                                      if busy else "."))
    w("")


def native_section(w, native, gst):
    w("## Native: the stream's delivery path")
    w("")
    w("The filter on a lean engine (its reader copies from an 8 MiB source, nothing else), "
      "connected through our frame and the platform layer's memory allocator to a null sink, "
      "played as fast as it goes; ten minutes of audio per run, default buffers (an eighth of "
      "a second, delivered as two pieces of a sixteenth). With one track whose format is the "
      "output's, the reader writes straight into the delivered sample. \"ns per piece\" is "
      "once playing (first piece at the sink to the end of stream); \"from start\" includes "
      "the start of the worker and of the reader. The copy floor is one memcpy of a piece's "
      "bytes, cache-resident and streamed from a 256 MiB source.")
    w("")
    w("| format | piece bytes | ns per piece | from start | MB/s | real-time factor | "
      "allocations per piece | memcpy cached ns | memcpy streaming ns | ratio to streaming copy "
      "| limit |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    ratios = {}
    for name in FORMATS:
        b = native.get("Delivery/" + name)
        if b is None:
            continue
        piece = int(round(b["piece_bytes"]))
        cached = native.get(f"CopyCached/{piece}")
        stream = native.get(f"CopyStreaming/{piece}")
        ratio = b["ns_per_piece"] / ns(stream) if stream else None
        ratios[name] = ratio
        limit = 1.5 if name == "pcm16_2ch_48k" else 2.0
        w(f"| {name} | {piece:,} | {f(b['ns_per_piece'])} | {f(b.get('ns_per_piece_from_start'))} "
          f"| {f(b['MBps'])} | {f(b['rtf'])} | {f(b['allocs_per_piece'], 2)} | "
          f"{f(ns(cached) if cached else None)} | {f(ns(stream) if stream else None)} | "
          f"{f(ratio, 2)} | ≤ {limit} |")
    w("")
    ours = native.get("Delivery/pcm16_2ch_48k", {}).get("ns_per_piece")
    w("GStreamer, natively, the same pieces (12,000 bytes, 48 kHz stereo 16-bit, an hour of "
      "them), time-stamped, pushed from memory:")
    w("")
    w("| pipeline | ns per buffer | real-time factor | ours (ns per piece) | GStreamer / ours "
      "| limit |")
    w("|---|---:|---:|---:|---:|---:|")
    wavparse = by_name(gst, "wavparse")
    for label, g in [("appsrc ! fakesink, each buffer allocated and filled",
                      by_name(gst, "appsrc_copy")),
                     ("appsrc ! fakesink, buffers wrapping the memory", by_name(gst, "appsrc_wrap")),
                     ("filesrc ! wavparse ! fakesink (hour WAV, %s-byte buffers)" %
                      (f(wavparse["piece_bytes"]) if wavparse else "?"), wavparse)]:
        if g is None:
            continue
        limit = "≥ 3" if label.startswith("appsrc") else ""
        w(f"| {label} | {f(g['ns_per_piece'])} | {f(g['rtf'])} | {f(ours)} | "
          f"{f(g['ns_per_piece'] / ours if ours else None, 2)} | {limit} |")
    w("")
    w("## Native scaling: cost per second of audio")
    w("")
    w("16-bit unless named; ns of wall time per second of audio delivered, from the start.")
    w("")
    w("| run | pieces per audio second | ns per piece | ns per audio second | "
      "allocations per piece |")
    w("|---|---:|---:|---:|---:|")
    for prefix in ["BufferMs/", "Rate/", "Channels/", "Length/"]:
        for name, b in sorted(native.items(), key=lambda kv: (len(kv[0]), kv[0])):
            if name.startswith(prefix) and "ns_per_audio_s" in b:
                w(f"| {name} | {f(b['pieces_per_audio_s'], 1)} | {f(b['ns_per_piece'])} | "
                  f"{f(b['ns_per_audio_s'])} | {f(b['allocs_per_piece'], 2)} |")
    w("")
    return ratios


def mixer_section(w, mixer):
    if not mixer:
        return
    w("## Native: the reference engine's mixer")
    w("")
    w("kvplay's engine, rendering from memory an eighth of a second at a time as the filter "
      "asks for it: 20 s tracks of 48 kHz stereo, placed a tenth of a second apart. One track "
      "laid out as the output is read straight into the output; more tracks are summed in "
      "frame loops (vectorised where a track is laid out as the output) in scratch memory "
      "each rendering thread keeps.")
    w("")
    w("| session | output channels | real-time factor | allocations per render |")
    w("|---|---:|---:|---:|")
    labels = {"Mix/one_track_16bit": "one 16-bit track",
              "Mix/2_tracks_16bit_mixed": "two 16-bit tracks, mixed",
              "Mix/32_tracks_24bit_mixed": "32 tracks of 24-bit, mixed",
              "Mix/32_tracks_24bit_stacked": "32 tracks of 24-bit, stacked"}
    for name, label in labels.items():
        b = mixer.get(name)
        if b:
            w(f"| {label} | {f(b.get('output_channels'))} | {f(b.get('audio_s_per_s'))} | "
              f"{f(b.get('allocs_per_render'), 2)} |")
    w("")


def targets(w, native, gst, ratios, wine_by_arch, mixer):
    w("## Targets")
    w("")
    w("| target | figure | |")
    w("|---|---|---|")
    pcm16 = native.get("Delivery/pcm16_2ch_48k")
    appsrc = by_name(gst, "appsrc_copy")
    if pcm16 and appsrc:
        r = appsrc["ns_per_piece"] / pcm16["ns_per_piece"]
        w(f"| native ≥ 3× faster per piece than appsrc ! fakesink | {f(r, 2)}× | {verdict(r >= 3)} |")
    if ratios.get("pcm16_2ch_48k"):
        r = ratios["pcm16_2ch_48k"]
        w(f"| native ≤ 1.5× the streaming copy floor, 16-bit stereo 48 kHz | {f(r, 2)}× | "
          f"{verdict(r <= 1.5)} |")
    others = [v for k, v in ratios.items() if k != "pcm16_2ch_48k" and v]
    if others:
        w(f"| … within 2× for the other formats | worst {f(max(others), 2)}× | "
          f"{verdict(max(others) <= 2)} |")
    allocs = max((b.get("allocs_per_piece", 0) for b in native.values()
                  if "allocs_per_piece" in b), default=None)
    if allocs is not None:
        w(f"| zero allocations per piece once playing (native) | at most {f(allocs, 3)} | "
          f"{verdict(allocs == 0)} |")
    mix_allocs = max((b.get("allocs_per_render", 0) for b in mixer.values()), default=None)
    if mix_allocs is not None:
        w(f"| the reference engine's mixer allocates nothing while playing | at most "
          f"{f(mix_allocs, 3)} per render | {verdict(mix_allocs == 0)} |")
    lengths = [native.get("Length/60s"), native.get("Length/3600s")]
    if all(lengths):
        g = lengths[1]["ns_per_audio_s"] / lengths[0]["ns_per_audio_s"]
        w(f"| cost per second flat with run length (1 h / 1 min) | {f(g, 2)} | {verdict(g < 1.25)} |")
    seek = native.get("SeekLatency")
    if seek:
        w(f"| native seek latency < 2 ms median | {f(seek['median_us'], 1)} µs | "
          f"{verdict(seek['median_us'] < 2000)} |")
    for arch, t in wine_by_arch.items():
        for label, value, ok in t:
            w(f"| {ARCH_LABEL.get(arch, arch)}: {label} | {value} | {verdict(ok)} |")
    w("")


def main():
    results, out_path, command = sys.argv[1], sys.argv[2], sys.argv[3]
    archs = sys.argv[4].split() if len(sys.argv) > 4 else ["win32"]
    fragment = sys.argv[5] if len(sys.argv) > 5 else ""
    native, _ = native_medians(os.path.join(results, "native.json"))
    gst = lines(os.path.join(results, "gst.jsonl"))
    md = []
    w = md.append
    header(w, command, results, archs)
    ratios = native_section(w, native, gst)
    callgrind_table.section(w, os.path.join(results, "callgrind.txt"))
    mixer = native_medians(os.path.join(results, "mixer.json"))[0]
    mixer_section(w, mixer)
    wine_targets = {}
    for arch in archs:
        wine_targets[arch] = report_wine.section(w, os.path.join(results, arch),
                                                 ARCH_LABEL.get(arch, arch))
    if fragment and os.path.exists(fragment) and open(fragment).read().strip():
        w(open(fragment).read().rstrip())
        w("")
    seek = native.get("SeekLatency")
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
    for arch in archs:
        s = by_name(lines(os.path.join(results, arch, "wine.jsonl")), "wine_seek")
        if s:
            w(f"| Wine {ARCH_LABEL.get(arch, arch)} | {s['seeks']} | {f(s['median_us'], 1)} | "
              f"{f(s['p99_us'], 1)} | {f(s['max_us'], 1)} |")
    w("")
    targets(w, native, gst, ratios, wine_targets, mixer)
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
    if os.path.exists(notes):
        w(open(notes).read().rstrip())
        w("")
    w("## How to run")
    w("")
    w("`bench/run` (installs GStreamer's tools, plugins and appsrc development files, Wine's "
      "GStreamer plugins and valgrind when missing; builds build/bench and build/bench-win32 "
      "(and build/bench-win64); about fifteen minutes). `KV_BENCH_QUICK=1 bench/run` for a "
      "shorter pass, `KV_BENCH_ARCHS=win32` for one Windows build. CI runs each benchmark "
      "once, briefly, as the CTest cases labelled `bench` (`ctest -L bench`); they never judge "
      "a figure.")
    w("")
    open(out_path, "w").write("\n".join(md))


if __name__ == "__main__":
    main()
