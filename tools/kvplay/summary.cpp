/*
 * Formats the results of a run as aligned lines of text. PrintSummary writes labelled lines and
 * calls DescribeMediaType for the first, and both read the wave format straight from the bytes of
 * formatBlock, little-endian, so the reads need a size check before them. Lines that depend on
 * what the run did, such as time stamps and output files, are left out when there is nothing to
 * show.
 */
#include "kvplay/summary.h"

#include <cstdio>
#include <ostream>

#include "refengine/core/byte_order.h"
#include "kvplay/time_units.h"

namespace KvPlay {
namespace {

std::string Seconds(REFERENCE_TIME t) {
    char s[32];
    std::snprintf(s, sizeof s, "%.6f s", UnitsToSeconds(t));
    return s;
}

} // namespace

std::string DescribeMediaType(const RunResult& r) {
    // 18 bytes is a whole WAVEFORMATEX; the fixed offsets read before the next size check stay
    // within it.
    if (r.formatBlock.size() < 18) {
        return "audio without a wave format block";
    }
    const uint8_t* w = r.formatBlock.data();
    uint16_t tag = KvRef::LoadLe16(w);
    uint16_t channels = KvRef::LoadLe16(w + 2);
    uint32_t rate = KvRef::LoadLe32(w + 4);
    uint16_t bits = KvRef::LoadLe16(w + 14);
    char text[160];
    if (!r.bUncompressed) {
        std::snprintf(text, sizeof text, "coded, format tag 0x%04X, %u ch %lu Hz, %u-byte units",
                      tag, channels, static_cast<unsigned long>(rate), KvRef::LoadLe16(w + 12));
        return text;
    }
    bool isFloat = IsEqualGUID(r.subtype, MEDIASUBTYPE_IEEE_FLOAT);
    std::snprintf(text, sizeof text, "%s %u-bit %u ch %lu Hz", isFloat ? "IEEE float" : "PCM", bits,
                  channels, static_cast<unsigned long>(rate));
    std::string s = text;
    // The extension fields lie at 18 and 20, so the tag alone is not enough: the block must hold
    // the 40 bytes of a WAVEFORMATEXTENSIBLE.
    if (tag == 0xFFFE && r.formatBlock.size() >= 40) {
        std::snprintf(text, sizeof text, " (extensible, %u valid bits, mask 0x%lX)",
                      KvRef::LoadLe16(w + 18), static_cast<unsigned long>(KvRef::LoadLe32(w + 20)));
        s += text;
    }
    return s;
}

void PrintSummary(std::ostream& out, const RunResult& r, const std::string& written,
                  const std::string& timeline) {
    const PieceTotals& t = r.totals;
    out << "media type:    " << DescribeMediaType(r) << "\n";
    // 0 when the block is too short, which also keeps the division below from running. With a
    // block of 4, 176400 bytes are 44100 frames.
    uint16_t blockAlign =
        r.formatBlock.size() >= 18 ? KvRef::LoadLe16(r.formatBlock.data() + 12) : 0;
    if (!r.bCounted) {
        out << "delivered:     to the audio device\n";
    } else {
        out << "delivered:     " << t.count << " pieces, " << t.bytes << " bytes";
        if (r.bUncompressed && blockAlign != 0) {
            out << ", " << t.bytes / blockAlign << " frames";
        }
        out << ", " << t.discontinuities << " discontinuities\n";
    }
    if (t.count != 0) {
        out << "time stamps:   first " << Seconds(t.first.rtStart) << ", last "
            << Seconds(t.last.rtStart) << " to " << Seconds(t.last.rtStop) << "\n";
    }
    for (const std::string& action : r.transport) {
        out << "transport:     " << action << "\n";
    }
    // Reaching the end wins over a stop by the user when both are set.
    out << "end of stream: "
        << (r.bEndOfStream     ? "yes"
            : r.bStoppedByUser ? "no (stopped)"
                               : "no")
        << "\n";
    char wall[32];
    std::snprintf(wall, sizeof wall, "%.3f s", r.wallSeconds);
    out << "wall time:     " << wall << "\n";
    if (!written.empty()) {
        out << "written:       " << written << "\n";
    }
    if (!timeline.empty()) {
        out << "timeline:      " << timeline << "\n";
    }
}

} // namespace KvPlay
