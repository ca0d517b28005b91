// Shortening of the DSS block that crosses the stop position.
//
// Thread safety: works only on its arguments and a block of its own; callable
// from any thread.
#pragma once

namespace DssFileFormat {

// Lowers the frame count in the header of the block at pbBlock by the whole
// frames, rounded half up, that nExcessSamples covers, and returns the number
// of decoded samples the block still yields (samples per frame times the new
// frame count, at most 255 * 288).
//
// pbBlock:        the block as read, edited in place. Only its first
//                 min(cbBlock, 512) bytes are read, and of those only bytes 2
//                 (frame count) and 5 (second frame count, set to 0xFF) can
//                 change.
// cbBlock:        bytes at pbBlock. Fewer than 6 (0 or negative included)
//                 cannot hold a header: the bytes are left untouched and the
//                 result is 0.
// nExcessSamples: decoded samples beyond the stop position. A negative value
//                 counts as 0, so trimming never raises the frame count.
int TrimBlockAtStop(unsigned char* pbBlock, int cbBlock, int nExcessSamples);

} // namespace DssFileFormat
