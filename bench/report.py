#!/usr/bin/env python3
"""Turns one bench/run's results into docs/performance.md.

usage: report.py RESULTS_DIR OUT.md COMMAND ARCHS [SESSIONS_FRAGMENT.md]

The native sections and the targets are written here, the sections under
Wine by report_wine.py, the instruction counts by callgrind_table.py."""
import datetime
import os
import platform
import statistics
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


def run_time(results):
    """When the run measured (its native results), not when this was written."""
    path = os.path.join(results, "native.json")
    t = os.path.getmtime(path) if os.path.exists(path) else None
    when = datetime.datetime.fromtimestamp(t) if t else datetime.datetime.now()
    return when.strftime("%Y-%m-%d %H:%M")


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
      run_time(results) + ". They vary from run to run "
      "(this is a shared virtual machine); compare figures side by side within one run, "
      "which is what the ratios do. Native figures are medians of repeated runs with the "
      "repetitions interleaved at random.")
    w("")
    w("Machine: " + cpu + f", {os.cpu_count()} CPUs, Linux {platform.release()}; "
      + tool_version(["wine", "--version"]) + "; GStreamer "
      + tool_version(["gst-launch-1.0", "--gst-version"]).split()[-1] + ". "
      + "Native build: Release (-O3), GCC; Windows builds: mingw-w64 "
      + " and ".join(ARCH_LABEL.get(a, a) for a in archs) + ", RelWithDebInfo (-O2).")
    elapsed = os.path.join(results, "elapsed.txt")
    if os.path.exists(elapsed):
        w("")
        w(f"The run took {int(open(elapsed).read()) / 60:.0f} minutes (builds included).")
    if loads:
        busy = max(loads) > os.cpu_count() / 4
        w("")
        w(f"Load average (1 min) during the run: {min(loads):.1f} to {max(loads):.1f} on "
          f"{os.cpu_count()} CPUs" + (": **taken on a loaded machine** (other people build and "
                                      "test on it at the same time), so absolute figures are "
                                      "noisy and the side-by-side ratios are what to read."
                                      if busy else "."))
    w("")


def per_piece(b):
    """A copy floor entry's ns per piece (an iteration is one filled sample)."""
    return ns(b) / b.get("pieces_per_iteration", 1) if b else None


def native_section(w, native):
    w("## Native: the stream's delivery path")
    w("")
    w("The filter on the bench engine (its reader copies from an 8 MiB ring, which stays in "
      "this machine's last-level cache, nothing else), connected through our frame and the "
      "platform layer's stand-in memory allocator to a null sink, played as fast as it goes; "
      "ten minutes of audio per run, default buffers (three samples of an eighth of a second, "
      "each delivered as two pieces of a sixteenth). \"ns per piece\" is once playing (first "
      "piece at the sink to the end of stream). The floors copy from that same ring, walked "
      "as the engine walks it, into three destinations of a sample's size used in turn as the "
      "pool reuses its samples: **one pass** copies each sample's bytes once (the least any "
      "source that copies out of the engine's memory does); **own traffic** adds the copy of "
      "the second piece into the next sample, the split's one further pass. The **stand-in "
      "ceiling** is the filter's work per sample without any of its logic, on the same "
      "stand-in allocator: a sample, its bytes from the ring, a second sample asked for "
      "without waiting, the second piece copied into it, each piece's length, times and sync "
      "point, both released; no filter can deliver through that allocator faster. "
      "\"Bytes moved\" counts every memcpy of the run (a linker wrapper) over the bytes "
      "delivered.")
    w("")
    w("| format | piece bytes | ns per piece | one pass ns | own traffic ns | stand-in ceiling "
      "ns | ours / one pass | ours / own traffic | ours / stand-in ceiling | ceiling / one "
      "pass | bytes moved per byte delivered | allocations per piece |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    ratios = {}
    for name in FORMATS:
        b = native.get("Delivery/" + name)
        if b is None:
            continue
        piece = int(round(b["piece_bytes"]))
        one = per_piece(native.get(f"CopyOnePass/{2 * piece}"))
        own = per_piece(native.get(f"CopyOwnTraffic/{2 * piece}"))
        ceiling = per_piece(native.get(f"CeilingLoop/{2 * piece}"))
        ratio = b["ns_per_piece"] / one if one else None
        ratios[name] = (ratio, b.get("bytes_moved_per_byte"),
                        ceiling / one if ceiling and one else None)
        w(f"| {name} | {piece:,} | {f(b['ns_per_piece'])} | {f(one)} | {f(own)} | {f(ceiling)} "
          f"| {f(ratio, 2)} | {f(b['ns_per_piece'] / own if own else None, 2)} | "
          f"{f(b['ns_per_piece'] / ceiling if ceiling else None, 2)} | "
          f"{f(ceiling / one if ceiling and one else None, 2)} | "
          f"{f(b.get('bytes_moved_per_byte'), 3)} | {f(b['allocs_per_piece'], 2)} |")
    w("")
    return ratios


def gst_section(w, rounds_ours, gst):
    """The like-for-like GStreamer peer, round by round with ours."""
    push = [g for g in gst if g.get("name") == "pushsrc"]
    appsrc = [g for g in gst if g.get("name") == "appsrc_copy"]
    wrap = [g for g in gst if g.get("name") == "appsrc_wrap"]
    wavparse = by_name(gst, "wavparse")
    w("## Native: against GStreamer, like for like")
    w("")
    w("The same pieces (12,000 bytes, 48 kHz stereo 16-bit), from the same ring walked the "
      "same way, time-stamped, into fakesink sync=false async=false enable-last-sample=false; "
      "the same timing window (first buffer at the sink to the end of stream). The peer is a "
      "GstPushSrc element filling, on basesrc's streaming thread, buffers of a pool with the "
      "filter's allocator properties (3 buffers of 24,000 bytes). Ours and the peer ran in "
      "turn, round by round; the ratio is the median of the rounds' ratios. appsrc is a "
      "second row: there the application's thread pushes each buffer through appsrc's queue "
      "to its streaming thread (a thread hop a buffer), which the filter does not do.")
    w("")
    w("| round | ours ns per piece | GstPushSrc ns per buffer | GstPushSrc / ours | "
      "appsrc (copy) ns | appsrc (wrap) ns |")
    w("|---:|---:|---:|---:|---:|---:|")
    ratios = []
    for i, ours in enumerate(rounds_ours):
        p = push[i] if i < len(push) else None
        a = appsrc[i] if i < len(appsrc) else None
        r = wrap[i] if i < len(wrap) else None
        q = p["ns_per_piece"] / ours if p and ours else None
        if q:
            ratios.append(q)
        w(f"| {i + 1} | {f(ours)} | {f(p['ns_per_piece'] if p else None)} | {f(q, 2)} | "
          f"{f(a['ns_per_piece'] if a else None)} | {f(r['ns_per_piece'] if r else None)} |")
    med = statistics.median(ratios) if ratios else None
    a_ratio = None
    if appsrc and rounds_ours:
        a_ratio = statistics.median(a["ns_per_piece"] / o for a, o in zip(appsrc, rounds_ours))
    w(f"| median | {f(statistics.median(rounds_ours) if rounds_ours else None)} | "
      f"{f(statistics.median(p['ns_per_piece'] for p in push) if push else None)} | "
      f"{f(med, 2)} | {f(statistics.median(a['ns_per_piece'] for a in appsrc) if appsrc else None)}"
      f" | {f(statistics.median(r['ns_per_piece'] for r in wrap) if wrap else None)} |")
    w("")
    if wavparse:
        w(f"For scale, filesrc ! wavparse ! fakesink on the hour-long WAV file (from the page "
          f"cache): {f(wavparse['ns_per_piece'])} ns per buffer of "
          f"{f(wavparse['piece_bytes'])} bytes.")
        w("")
    return med, a_ratio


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


def targets(w, native, gst, ratios, gst_ratio, wine_by_arch, mixer):
    """Each target names the floor or peer it is measured against."""
    w("## Targets")
    w("")
    w("| target | measured against | figure | |")
    w("|---|---|---|---|")
    r, moved, ceiling = ratios.get("pcm16_2ch_48k", (None, None, None))
    if moved is not None:
        w(f"| ≤ 1.5 bytes moved per byte delivered, default buffers (16-bit stereo 48 kHz) | "
          f"one pass: 1.0 | {f(moved, 3)} | {verdict(moved <= 1.5)} |")
    if r is not None:
        w(f"| native ≤ 1.5× the one-pass floor, 16-bit stereo 48 kHz | one memcpy of each "
          f"sample from the engine's ring | {f(r, 2)}× (the stand-in ceiling: "
          f"{f(ceiling, 2)}×) | {verdict(r <= 1.5)} |")
    if gst_ratio is not None:
        peer = statistics.median(g["ns_per_piece"] for g in gst if g.get("name") == "pushsrc")
        top = per_piece(native.get("CeilingLoop/24000"))
        w(f"| native ≥ 2× as fast per piece as the like-for-like GStreamer peer | GstPushSrc "
          f"! fakesink, same ring, pool and pieces, rounds in turn | {f(gst_ratio, 2)}× (the "
          f"stand-in ceiling: {f(peer / top if top else None, 2)}×) | "
          f"{verdict(gst_ratio >= 2)} |")
    allocs = max((b.get("allocs_per_piece", 0) for b in native.values()
                  if "allocs_per_piece" in b), default=None)
    if allocs is not None:
        w(f"| zero allocations per piece once playing (native) | none | at most {f(allocs, 3)} | "
          f"{verdict(allocs == 0)} |")
    mix_allocs = max((b.get("allocs_per_render", 0) for b in mixer.values()), default=None)
    if mix_allocs is not None:
        w(f"| the reference engine's mixer allocates nothing while playing | none | at most "
          f"{f(mix_allocs, 3)} per render | {verdict(mix_allocs == 0)} |")
    lengths = [native.get("Length/60s"), native.get("Length/3600s")]
    if all(lengths):
        g = lengths[1]["ns_per_audio_s"] / lengths[0]["ns_per_audio_s"]
        w(f"| cost per second flat with run length (1 h / 1 min) | the 1-minute run | {f(g, 2)} "
          f"| {verdict(g < 1.25)} |")
    for arch, t in wine_by_arch.items():
        for label, against, value, ok in t:
            w(f"| {ARCH_LABEL.get(arch, arch)}: {label} | {against} | {value} | {verdict(ok)} |")
    w("")


def gst_rounds(results):
    """Our ns per piece of each interleaved round (gst-ours-N.json)."""
    out = []
    i = 1
    while os.path.exists(os.path.join(results, f"gst-ours-{i}.json")):
        m, _ = native_medians(os.path.join(results, f"gst-ours-{i}.json"))
        b = m.get("Delivery/pcm16_2ch_48k")
        out.append(b["ns_per_piece"] if b else None)
        i += 1
    return out


def main():
    results, out_path, command = sys.argv[1], sys.argv[2], sys.argv[3]
    archs = sys.argv[4].split() if len(sys.argv) > 4 else ["win32"]
    fragment = sys.argv[5] if len(sys.argv) > 5 else ""
    native, _ = native_medians(os.path.join(results, "native.json"))
    gst = lines(os.path.join(results, "gst.jsonl"))
    md = []
    w = md.append
    header(w, command, results, archs)
    ratios = native_section(w, native)
    gst_ratio, _ = gst_section(w, gst_rounds(results), gst)
    callgrind_table.section(w, [(name, os.path.join(results, f"callgrind-{name}.txt"))
                                for name in FORMATS])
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
    targets(w, native, gst, ratios, gst_ratio, wine_targets, mixer)
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
    if os.path.exists(notes):
        w(open(notes).read().rstrip())
        w("")
    w("## How to run")
    w("")
    w("`bench/run` (installs GStreamer's tools, plugins and development files, Wine's "
      "GStreamer plugins and valgrind when missing; builds build/bench and build/bench-win32 "
      "(and build/bench-win64); about twenty minutes, see the header for this run's). `KV_BENCH_QUICK=1 bench/run` for a "
      "shorter pass, `KV_BENCH_ARCHS=win32` for one Windows build. CI runs each benchmark "
      "once, briefly, as the CTest cases labelled `bench` (`ctest -L bench`); they never judge "
      "a figure.")
    w("")
    open(out_path, "w").write("\n".join(md))


if __name__ == "__main__":
    main()
