// The arithmetic of a run's start and of one fill's reads: the play range's
// selection test and extent union, the frames a negotiated sample holds,
// and what each entry's read counts for. Pure functions of their
// arguments: no COM, no state, callable from any thread.
//
// Units: positions and lengths are 64-bit signed sample frames; byte counts
// 32-bit unsigned as the fill keeps them.
#pragma once

#include <cstdint>

namespace PlayMath {

// An engine's selection [start, end) is empty when the low 32 bits of its
// length are 0 (the length as the engine's 32-bit hosts keep it).
bool SelectionIsEmpty(int64_t start, int64_t end);

// The union of track extents, grown one track at a time: end -1 means no
// track yet (and is the whole source when none comes). A track's extent is
// [a, a + length), its end held at the 64-bit limit.
void WidenByExtent(int64_t& rangeStart, int64_t& rangeEnd, int64_t a, int64_t length);

// The output frames a negotiated sample of cbSample bytes holds: 0 when
// either is unknown (cbSample 0 or less, blockAlign 0).
uint64_t SampleFrames(int64_t cbSample, uint32_t blockAlign);

// What one entry's read counts for: whole frames and the fractional count
// that the sample's duration is measured by. Uncompressed data counts the
// bytes read in whole frames; coded pass-through counts the reader's
// amount (the decoded size it stands for), whole and fractional.
// entryBlockAlign 0 counts nothing.
struct ReadCount {
    uint32_t frames;
    double framesD;
};
ReadCount CountRead(bool bPassThrough, uint32_t cbRead, double amount, uint32_t entryBlockAlign);

// The tally of one fill over its entries: the longest read in bytes, and
// the most frames an entry read (with its fractional count).
struct FillTally {
    uint32_t cbLongest = 0;
    uint32_t maxFrames = 0;
    double maxFramesD = 0.0;

    void Add(uint32_t cbRead, ReadCount count) {
        if (cbRead > cbLongest) {
            cbLongest = cbRead;
        }
        if (count.frames > maxFrames) {
            maxFrames = count.frames;
            maxFramesD = count.framesD;
        }
    }
    // The fill found the end of the data: no bytes, or no whole frame
    // outside DSS pass-through (a DSS block stands for whole samples even
    // when its amount is under a frame).
    bool EndOfData(bool bDss) const { return cbLongest == 0 || (maxFrames == 0 && !bDss); }
};

} // namespace PlayMath
