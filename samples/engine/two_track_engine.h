// A complete small track engine: two tracks made in memory, the second one
// placed later on the timeline, mixed into one stream of 44.1 kHz stereo
// 32-bit float. It is what a host hands IKvTracksReader::SetTracks.
//
//   IKvTracks* pTracks = TwoTrackEngine::Create();      // one reference, the host's
//   pReader->SetTracks(pTracks);                        // the filter takes its own
//   pTracks->Release();                                 // the host's, when it likes
//
// Lifetime: the engine lives as long as anyone holds a reference. The
// filter holds one from SetTracks until the tracks are replaced or the
// filter is destroyed, and its pin holds another from the connection until
// its next setup or its destruction, so an engine that was replaced (or
// rejected by the pin) can still be called and must not be destroyed by the
// host behind the filter's back: release it, never delete it.
//
// Threads: every value the engine reports is fixed at construction, so its
// methods need no lock; a reader's position is touched only by the calls on
// that reader, which the filter never makes from two threads at once. Two
// filters given the same engine each create their own readers: they run at
// the same time on two streaming threads and share nothing but the
// constant tracks.
#pragma once

#include <KvTrksRd/KvTrksRd.h>

namespace TwoTrackEngine {

const int kSampleRate = 44100;
const int kChannels = 2;
const int kBitsPerSample = 32; // IEEE float
// Track A: 2 s from frame 0. Track B: 1.5 s from frame kOffsetB (1 s).
const LONGLONG kLengthA = 2 * kSampleRate;
const LONGLONG kOffsetB = kSampleRate;
const LONGLONG kLengthB = 3 * kSampleRate / 2;
// The mix: from frame 0 to the end of track B.
const LONGLONG kLength = kOffsetB + kLengthB;

// A new engine with one reference for the caller.
IKvTracks* Create();

// The mixed value of one channel of one frame: track A's sample plus track
// B's where it plays. Exact in float (multiples of 2^-19 below 1), so a host
// can compare what it receives bit for bit.
float ExpectedSample(LONGLONG llFrame, int nChannel);

} // namespace TwoTrackEngine
