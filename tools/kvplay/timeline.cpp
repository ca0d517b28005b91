/*
 * Builds the timeline of a run as one SVG string. BuildTimelineSvg first has MakeGeometry derive
 * the scales from all pieces, then passes the same Geometry to the drawing functions, which append
 * markup to one string; SVG paints in that order, so later shapes cover earlier ones. The
 * horizontal place of the content comes from byte offsets: the functions that walk the pieces add
 * up their sizes again, with a negative size as 0, and must do so the same way for bars, pieces
 * and marks to line up.
 */
#include "kvplay/timeline.h"

#include <algorithm>
#include <cmath>

#include "kvplay/svg_plot.h"
#include "kvplay/time_units.h"

namespace KvPlay {
namespace {

// The page, in SVG pixels: the overview panel above the time stamp panel,
// both over one position axis, the legend below.
constexpr double kWidth = 1000, kHeight = 660;
// Shared by both panels, so that one byte offset has the same x in each.
constexpr double kLeft = 80, kRight = 970;
constexpr double kWaveTop = 60, kWaveBottom = 190;
constexpr double kStampTop = 220, kStampBottom = 520;
// Rows fall at y 588, 612 and 636, so a fourth at 660 would sit on the page's bottom edge;
// kLegendColumn is the x of the second column.
constexpr double kLegendTop = 588, kLegendRow = 24, kLegendColumn = 540;

// The order of the rules matters: with equal specificity the later one wins, so odd recolours
// piece, untimed recolours both, and swatch evens out the stroke widths in the legend. The
// two-class rule for the bytes swatch outranks the single ones.
const char kStyle[] = "text{fill:#222}"
                      ".title{font-size:15px;font-weight:bold}"
                      ".note{fill:#666;font-style:italic}"
                      ".axis{stroke:#444;stroke-width:1}"
                      ".grid{stroke:#e2e2e2;stroke-width:1}"
                      ".piece{stroke:#1f5fbf;stroke-width:3}"
                      ".odd{stroke:#74a9f0}"
                      ".nosync{stroke-dasharray:4 2}"
                      ".untimed{stroke:#999}"
                      ".discontinuity{stroke:#e07b00;stroke-width:1.5;stroke-dasharray:5 3}"
                      ".flush{stroke:#8e44ad;stroke-width:2}"
                      ".end-of-stream{stroke:#c0392b;stroke-width:2}"
                      ".tip{fill:#e07b00}"
                      ".zero{stroke:#bbb;stroke-width:1}"
                      ".waveform{stroke:#555;stroke-width:1;fill:none}"
                      ".bytes{fill:#c8c8c8;stroke:#888;stroke-width:0.5}"
                      ".swatch{stroke-width:3}"
                      ".swatch.bytes{stroke:#c8c8c8;stroke-width:10}";

std::string N(double v) {
    return FormatNumber(v, 1);
}

// Only the tooltip is escaped, so cls has to be plain class names. A tooltip becomes a title
// child, which browsers show on hover.
void Line(std::string& out, const std::string& cls, double x1, double y1, double x2, double y2,
          const std::string& tooltip = std::string()) {
    out += "<line class=\"" + cls + "\" x1=\"" + N(x1) + "\" y1=\"" + N(y1) + "\" x2=\"" + N(x2) +
           "\" y2=\"" + N(y2) + "\"";
    out += tooltip.empty() ? "/>\n" : "><title>" + XmlEscape(tooltip) + "</title></line>\n";
}

void Text(std::string& out, double x, double y, const std::string& text,
          const std::string& attributes = std::string()) {
    out += "<text x=\"" + N(x) + "\" y=\"" + N(y) + "\"" +
           (attributes.empty() ? "" : " " + attributes) + ">" + XmlEscape(text) + "</text>\n";
}

// Where the run's bytes and time stamps land on the page.
struct Geometry {
    bool bSeconds; // the position axis is in seconds, else in bytes
    double bytesPerSecond, startSeconds;
    int64_t cbTotal; // every delivered byte
    LinearScale x, yStamp;

    // bytesPerSecond divides only when bSeconds is set, which MakeGeometry does only for a rate
    // above 0. With a start of 10 s and 176400 bytes per second, offset 88200 is position 10.5 s.
    double X(int64_t cbOffset) const {
        return x(bSeconds ? startSeconds + cbOffset / bytesPerSecond
                          : static_cast<double>(cbOffset));
    }
};

Geometry MakeGeometry(const TimelineRun& run) {
    int64_t cbTotal = 0;
    // Starting both at 0 keeps time 0 on the axis even when all stamps lie above it.
    double loStamp = 0, hiStamp = 0;
    for (const TimelinePiece& p : run.pieces) {
        cbTotal += std::max<int64_t>(0, p.cbData);
        if (p.bHasTime) {
            loStamp = std::min({loStamp, UnitsToSeconds(p.rtStart), UnitsToSeconds(p.rtStop)});
            hiStamp = std::max({hiStamp, UnitsToSeconds(p.rtStart), UnitsToSeconds(p.rtStop)});
        }
    }
    // Headroom, so the last samples' marks stay clear of the panel's top and
    // of the end-of-stream label.
    hiStamp += (hiStamp - loStamp) * 0.04;
    bool bSeconds = run.bytesPerSecond > 0;
    double xLo = bSeconds ? run.mediaStartSeconds : 0;
    double xHi = bSeconds ? xLo + cbTotal / run.bytesPerSecond : static_cast<double>(cbTotal);
    // A run without bytes gives xLo equal to xHi; LinearScale widens that to a range of 1. The
    // stamp scale has its pixels swapped because SVG's y grows downwards.
    return Geometry{bSeconds,
                    run.bytesPerSecond,
                    run.mediaStartSeconds,
                    cbTotal,
                    LinearScale(xLo, xHi, kLeft, kRight),
                    LinearScale(loStamp, hiStamp, kStampBottom, kStampTop)};
}

// bUncompressed is true when the run has an overview, and then cbLargestPiece is unused. The grid
// goes first and the axis lines last, so that the axes lie on top.
void DrawAxes(std::string& out, const Geometry& g, bool bUncompressed, double cbLargestPiece) {
    out += "<g class=\"axes\">\n";
    Ticks xt = NiceTicks(g.x.lo, g.x.hi, 10);
    for (double v : xt.values) {
        Line(out, "grid", g.x(v), kWaveTop, g.x(v), kStampBottom);
        Text(out, g.x(v), kStampBottom + 16, FormatNumber(v, xt.decimals),
             "text-anchor=\"middle\"");
    }
    Ticks yt = NiceTicks(g.yStamp.lo, g.yStamp.hi, 6);
    for (double v : yt.values) {
        Line(out, "grid", kLeft, g.yStamp(v), kRight, g.yStamp(v));
        Text(out, kLeft - 6, g.yStamp(v) + 4, FormatNumber(v, yt.decimals), "text-anchor=\"end\"");
    }
    Text(out, (kLeft + kRight) / 2, kStampBottom + 36,
         g.bSeconds ? "media position (s)" : "position in the output (bytes)",
         "text-anchor=\"middle\"");
    double mid = (kStampTop + kStampBottom) / 2;
    Text(out, 26, mid, "time stamp (s)",
         "text-anchor=\"middle\" transform=\"rotate(-90 26 " + N(mid) + ")\"");
    // The overview's own scale: levels -1..1, or bytes up to the largest
    // piece.
    double wMid = (kWaveTop + kWaveBottom) / 2;
    Text(out, kLeft - 6, kWaveTop + 4, bUncompressed ? "1" : FormatNumber(cbLargestPiece, 0),
         "text-anchor=\"end\"");
    Text(out, kLeft - 6, kWaveBottom + 4, bUncompressed ? "-1" : "0", "text-anchor=\"end\"");
    if (bUncompressed) {
        Text(out, kLeft - 6, wMid + 4, "0", "text-anchor=\"end\"");
        Line(out, "zero", kLeft, wMid, kRight, wMid);
    }
    Text(out, 26, wMid, bUncompressed ? "level" : "bytes",
         "text-anchor=\"middle\" transform=\"rotate(-90 26 " + N(wMid) + ")\"");
    Line(out, "axis", kLeft, kWaveBottom, kRight, kWaveBottom);
    Line(out, "axis", kLeft, kWaveTop, kLeft, kWaveBottom);
    Line(out, "axis", kLeft, kStampBottom, kRight, kStampBottom);
    Line(out, "axis", kLeft, kStampTop, kLeft, kStampBottom);
    out += "</g>\n";
}

// One vertical stroke per pixel column from the lowest to the highest level
// within the column's bytes.
void DrawWaveform(std::string& out, const Geometry& g, const WaveformOverview& w) {
    const std::vector<LevelRange>& levels = w.Levels();
    // Levels are addressed by bytes, not frames, so that the columns line up with the pieces
    // below.
    double cbPerLevel = static_cast<double>(w.FramesPerLevel()) * w.BytesPerFrame();
    if (levels.empty() || g.cbTotal == 0 || cbPerLevel <= 0) {
        Text(out, (kLeft + kRight) / 2, (kWaveTop + kWaveBottom) / 2, "no output",
             "class=\"note\" text-anchor=\"middle\"");
        return;
    }
    LinearScale y(-1, 1, kWaveBottom - 4, kWaveTop + 4);
    const int columns = static_cast<int>(kRight - kLeft);
    std::string d;
    for (int c = 0; c < columns; ++c) {
        double cb0 = static_cast<double>(g.cbTotal) * c / columns;
        double cb1 = static_cast<double>(g.cbTotal) * (c + 1) / columns;
        // With 890 columns over 890000 bytes and 4096 bytes per level, column 4 spans bytes 4000
        // to 5000 and takes levels 0 and 1, while column 5 takes level 1 alone. The maximum gives
        // a column narrower than a level still one level.
        size_t first = static_cast<size_t>(cb0 / cbPerLevel);
        size_t end = std::max(first + 1, static_cast<size_t>(std::ceil(cb1 / cbPerLevel)));
        end = std::min(end, levels.size());
        // If the levels cover fewer bytes than were delivered, the columns past their end stay
        // empty.
        if (first >= end) {
            continue;
        }
        float lo = levels[first].min, hi = levels[first].max;
        for (size_t i = first + 1; i < end; ++i) {
            lo = std::min(lo, levels[i].min);
            hi = std::max(hi, levels[i].max);
        }
        double yHi = y(std::clamp<double>(hi, -1, 1));
        // The lower level has the larger y. At least one pixel of height keeps silence visible:
        // level 0 is drawn from 125 to 126.
        double yLo = std::max(y(std::clamp<double>(lo, -1, 1)), yHi + 1);
        d += "M" + N(kLeft + c + 0.5) + " " + N(yHi) + "V" + N(yLo);
    }
    out += "<path class=\"waveform\" d=\"" + d + "\"/>\n";
}

// Coded output: a bar per piece, as high as its bytes.
void DrawBytes(std::string& out, const TimelineRun& run, const Geometry& g, double cbLargest) {
    // cbLargest is at least 1 as BuildTimelineSvg passes it, so an empty run still has a usable
    // scale.
    LinearScale y(0, cbLargest, kWaveBottom, kWaveTop + 4);
    std::string d;
    int64_t cbOffset = 0;
    for (const TimelinePiece& p : run.pieces) {
        int64_t cb = std::max<int64_t>(0, p.cbData);
        // Up the left side, across the top, down to the base line and closed; a piece without
        // bytes leaves a bar of no width.
        d += "M" + N(g.X(cbOffset)) + " " + N(kWaveBottom) + "V" + N(y(static_cast<double>(cb))) +
             "H" + N(g.X(cbOffset + cb)) + "V" + N(kWaveBottom) + "Z";
        cbOffset += cb;
    }
    out += "<path class=\"bytes\" d=\"" + d + "\"/>\n";
}

std::string Tooltip(size_t i, const TimelinePiece& p) {
    std::string s = "sample " + std::to_string(i + 1) + ": ";
    s += p.bHasTime ? FormatNumber(UnitsToSeconds(p.rtStart), 6) + " to " +
                          FormatNumber(UnitsToSeconds(p.rtStop), 6) + " s, "
                    : "no time stamp, ";
    s += std::to_string(p.cbData) + " bytes";
    s += p.bSyncPoint ? ", sync point" : "";
    s += p.bDiscontinuity ? ", discontinuity" : "";
    return s;
}

// Each piece is a line from its first byte at its start stamp to its last byte at its stop stamp.
// Steady output forms one slope, and a jump in the stamps shows as a vertical break between
// neighbours.
void DrawPieces(std::string& out, const TimelineRun& run, const Geometry& g) {
    out += "<g class=\"pieces\">\n";
    int64_t cbOffset = 0;
    for (size_t i = 0; i < run.pieces.size(); ++i) {
        const TimelinePiece& p = run.pieces[i];
        int64_t cb = std::max<int64_t>(0, p.cbData);
        std::string cls = "piece";
        // Neighbours alternate in colour, since pieces that join would look like one line.
        cls += i % 2 == 1 ? " odd" : "";
        cls += p.bSyncPoint ? "" : " nosync";
        cls += p.bHasTime ? "" : " untimed";
        // Without stamps there is no height to show: the piece lies flat, 2 pixels above the
        // panel's bottom, clear of the axis line.
        double y0 = p.bHasTime ? g.yStamp(UnitsToSeconds(p.rtStart)) : kStampBottom - 2;
        double y1 = p.bHasTime ? g.yStamp(UnitsToSeconds(p.rtStop)) : kStampBottom - 2;
        Line(out, cls, g.X(cbOffset), y0, g.X(cbOffset + cb), y1, Tooltip(i, p));
        cbOffset += cb;
    }
    out += "</g>\n";
}

// Discontinuities, flushes and the end of stream, across both panels.
void DrawMarks(std::string& out, const TimelineRun& run, const Geometry& g) {
    int64_t cbOffset = 0;
    for (const TimelinePiece& p : run.pieces) {
        // cbOffset is still the piece's first byte here, because the discontinuity lies before its
        // data; adding the size first would move the mark to the next piece.
        if (p.bDiscontinuity) {
            // A tip above the line, which an axis may hide.
            double x = g.X(cbOffset);
            Line(out, "discontinuity", x, kWaveTop, x, kStampBottom);
            out += "<path class=\"tip\" d=\"M" + N(x - 5) + " " + N(kWaveTop - 8) + "H" + N(x + 5) +
                   "L" + N(x) + " " + N(kWaveTop) + "Z\"/>\n";
        }
        cbOffset += std::max<int64_t>(0, p.cbData);
    }
    if (run.bFlushesSeen) {
        for (int64_t cb : run.flushOffsetsBytes) {
            Line(out, "flush", g.X(cb), kWaveTop, g.X(cb), kStampBottom);
        }
    }
    if (run.bEndOfStream) {
        // With bytes delivered this is the right edge, kRight, hence the label ends 4 pixels left
        // of the line.
        double x = g.X(g.cbTotal);
        Line(out, "end-of-stream", x, kWaveTop, x, kStampBottom);
        Text(out, x - 4, kStampTop - 6, "end of stream", "text-anchor=\"end\" fill=\"#c0392b\"");
    }
}

// Column 0 starts at x 80, column 1 at 540. An empty swatchClass makes a note: no sample line, and
// the text moves into its place.
void LegendEntry(std::string& out, int row, int column, const std::string& swatchClass,
                 const std::string& text) {
    double x = kLeft + column * (kLegendColumn - kLeft);
    double y = kLegendTop + row * kLegendRow;
    if (!swatchClass.empty()) {
        Line(out, "swatch " + swatchClass, x, y - 4, x + 28, y - 4);
    }
    Text(out, x + (swatchClass.empty() ? 0 : 36), y, text,
         swatchClass.empty() ? "class=\"note\"" : "");
}

// Every entry keeps its cell whether it shows a mark or a note, so the layout is the same for each
// run.
void DrawLegend(std::string& out, const TimelineRun& run) {
    out += "<g class=\"legend\">\n";
    LegendEntry(out, 0, 0, "piece", "delivered sample: start to stop time stamp over its bytes");
    LegendEntry(out, 0, 1, "piece nosync", "sample that is not a sync point");
    LegendEntry(out, 1, 0, "discontinuity", "discontinuity");
    if (run.bEndOfStream) {
        LegendEntry(out, 1, 1, "end-of-stream", "end of stream");
    } else {
        LegendEntry(out, 1, 1, "", "no end of stream was received");
    }
    if (run.bFlushesSeen) {
        LegendEntry(out, 2, 0, "flush", "flush");
    } else {
        LegendEntry(out, 2, 0, "", "flushes: not visible through the Sample Grabber");
    }
    // Has to follow the same test as the choice between DrawWaveform and DrawBytes.
    LegendEntry(out, 2, 1, run.pOverview != nullptr ? "waveform" : "bytes",
                run.pOverview != nullptr ? "output level, lowest to highest per pixel column"
                                         : "bytes per sample (coded pass-through)");
    out += "</g>\n";
}

std::string Subtitle(const TimelineRun& run, const Geometry& g) {
    size_t discontinuities = 0;
    for (const TimelinePiece& p : run.pieces) {
        discontinuities += p.bDiscontinuity ? 1 : 0;
    }
    return std::to_string(run.pieces.size()) + " samples, " + std::to_string(g.cbTotal) +
           " bytes, " + std::to_string(discontinuities) + " discontinuities, end of stream " +
           (run.bEndOfStream ? "received" : "not received");
}

} // namespace

std::string BuildTimelineSvg(const TimelineRun& run) {
    Geometry g = MakeGeometry(run);
    // Starts at 1 so that the bar scale and its label have a range above 0 without any data.
    int64_t cbLargest = 1;
    for (const TimelinePiece& p : run.pieces) {
        cbLargest = std::max(cbLargest, p.cbData);
    }
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + N(kWidth) +
                      "\" height=\"" + N(kHeight) + "\" viewBox=\"0 0 " + N(kWidth) + " " +
                      N(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<style>" + std::string(kStyle) + "</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    Text(out, kLeft, 26, run.title.empty() ? "kvplay timeline" : run.title, "class=\"title\"");
    Text(out, kLeft, 45, Subtitle(run, g));
    DrawAxes(out, g, run.pOverview != nullptr, static_cast<double>(cbLargest));
    if (run.pOverview != nullptr) {
        DrawWaveform(out, g, *run.pOverview);
    } else {
        DrawBytes(out, run, g, static_cast<double>(cbLargest));
    }
    if (run.pieces.empty()) {
        Text(out, (kLeft + kRight) / 2, (kStampTop + kStampBottom) / 2, "no samples delivered",
             "class=\"note\" text-anchor=\"middle\"");
    }
    DrawPieces(out, run, g);
    DrawMarks(out, run, g);
    DrawLegend(out, run);
    out += "</svg>\n";
    return out;
}

} // namespace KvPlay
