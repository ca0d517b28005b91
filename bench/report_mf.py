"""The Media Foundation rows of docs/performance.md: the source reader over
the media source against Wine's own WAV source (kv_bench_mf_reader's
mf_reader.jsonl), beside the filter's rows of the same architecture."""
import os
import statistics

from report_util import all_named, by_name, f, lines

KINDS = [
    ("mf_reader_ours", "KvTrksMf media source on the reference engine (default buffers)"),
    ("mf_reader_ours_matched", "KvTrksMf media source, buffer duration at Wine's piece"),
    ("mf_reader_wine", "Wine's WAV source (source resolver)"),
]


def rtf(r):
    return r["audio_seconds"] / r["seconds"] if r["seconds"] > 0 else None


def section(w, results, label):
    """Writes the section; returns [(target label, against, figure text, met)]."""
    rows = lines(os.path.join(results, "mf_reader.jsonl"))
    if not rows:
        return []
    match = by_name(rows, "mf_reader_match")
    runs = {name: all_named(rows, name) for name, _ in KINDS}
    if not runs["mf_reader_ours"] or not runs["mf_reader_wine"]:
        w(f"The source reader benchmark ({label}) did not run to the end (Wine resolved no "
          "source for the WAV file?).")
        w("")
        return []
    ms = match["buffer_ms"] if match else "?"
    n = min(len(v) for v in runs.values() if v)
    w(f"### Media Foundation: the source reader over two sources ({label})")
    w("")
    w("The same hour-long WAV file, drained by Wine's source reader as fast as it reads "
      "(ReadSample in a loop, no output type set: the file's PCM as each source delivers it), "
      "from the first ReadSample to the end of the stream; making the source and the reader "
      "is not timed. Our media source plays the file through the reference engine, at its "
      "default buffers (pieces of a sixteenth of a second) and with its buffer duration set "
      f"to Wine's piece ({ms} ms), so that both make as many samples; Wine's source comes "
      f"from the source resolver. {n} rounds in one process, the three in turn, which goes "
      "first turning round by round; medians of the rounds, and the ratios are the medians "
      "of the rounds' ratios (above 1, ours is faster). Made: for our source, samples plus "
      "buffers counted at its module's import table; Wine's source imports no such call, so "
      "for it the samples new to the consumer are counted (each carries its buffer). "
      "\"Once playing\" is after the first 16 samples.")
    w("")
    w("| source | samples | bytes per sample | drain s | real-time factor | samples per second "
      "| process CPU s | made in the first 16 | made per sample once playing |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    med = {}
    for name, text in KINDS:
        rs = runs[name]
        if not rs:
            continue
        secs = statistics.median(r["seconds"] for r in rs)
        med[name] = statistics.median(rtf(r) for r in rs)
        sps = statistics.median(r["samples"] / r["seconds"] for r in rs)
        w(f"| {text} | {f(rs[0]['samples'])} | {f(rs[0]['bytes'] / max(1, rs[0]['samples']))} | "
          f"{f(secs, 2)} | {f(med[name])} | {f(sps)} | "
          f"{f(statistics.median(r['cpu_s'] for r in rs), 2)} | "
          f"{f(max(r['made_warmup'] for r in rs))} | "
          f"{f(max(r['allocs_per_sample'] for r in rs), 3)} |")
    w("")
    w("| round | RTF ours | RTF ours at Wine's piece | RTF Wine's | ours / Wine's | "
      "ours at Wine's piece / Wine's |")
    w("|---:|---:|---:|---:|---:|---:|")
    ratios, matched = [], []
    by_round = {}
    for name, _ in KINDS:
        for r in runs[name]:
            by_round.setdefault(r["round"], {})[name] = r
    for rnd in sorted(by_round):
        g = by_round[rnd]
        o, m, x = (g.get(k) for k in ("mf_reader_ours", "mf_reader_ours_matched",
                                       "mf_reader_wine"))
        q = rtf(o) / rtf(x) if o and x else None
        qm = rtf(m) / rtf(x) if m and x else None
        if q is not None:
            ratios.append(q)
        if qm is not None:
            matched.append(qm)
        w(f"| {rnd} | {f(rtf(o) if o else None)} | {f(rtf(m) if m else None)} | "
          f"{f(rtf(x) if x else None)} | {f(q, 2)} | {f(qm, 2)} |")
    w("")
    out = []
    if ratios:
        q = statistics.median(ratios)
        qm = statistics.median(matched) if matched else None
        out.append(("source reader over KvTrksMf ahead of Wine's own WAV source",
                    "Wine's source from the source resolver, same file, rounds in turn",
                    f"{f(q, 2)}× (at Wine's piece size: {f(qm, 2)}×)", q > 1))
    ours = runs["mf_reader_ours"] + runs["mf_reader_ours_matched"]
    worst = max(r["allocs_per_sample"] for r in ours)
    out.append(("KvTrksMf: no sample or buffer made per sample once playing", "none",
                f"at most {f(worst, 3)} (Wine's source: "
                f"{f(max(r['allocs_per_sample'] for r in runs['mf_reader_wine']), 3)})",
                worst == 0))
    return out
