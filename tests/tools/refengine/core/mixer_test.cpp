/*
 * Checks the mixer's output format, timeline length and rendered bytes. Track and Place turn
 * sample bytes into placements and RenderAll renders a range of the resulting Mixer, to be
 * compared with values worked out by hand. DefinedMix computes the same range separately, one
 * sample at a time, which lets one test sweep many formats, layouts and ranges. CountingSource
 * measures how much of a WAV image is read, and the last test probes the limits on start
 * positions.
 */
#include "refengine/core/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "refengine/core/engine_error.h"
#include "tools/refengine/core/ramp.h"
#include "refengine/core/sample_codec.h"
#include "refengine/core/wav_file.h"

using namespace KvRef;

namespace {

std::shared_ptr<const TrackData> Track(const PcmFormat& f, std::vector<uint8_t> data,
                                       const char* name = "t.wav") {
    return MemoryTrack(name, f, std::move(data));
}

TrackPlacement Place(std::shared_ptr<const TrackData> t, int64_t start = 0, bool muted = false) {
    TrackPlacement p;
    p.track = std::move(t);
    p.startFrame = start;
    p.muted = muted;
    return p;
}

std::vector<uint8_t> RenderAll(const Mixer& m, int64_t first, uint32_t frames) {
    // The fill is neither integer nor 8-bit silence, so bytes that Render leaves unwritten show up
    // in the comparison.
    std::vector<uint8_t> out(size_t{frames} * m.OutputFormat().BlockAlignBytes(), 0xEE);
    m.Render(first, frames, out.data());
    return out;
}

TEST(Mixer, OneTrackComesOutAsItWasStored) {
    // 32-bit integer is left out because its output is float, so its bytes could not equal the
    // stored ones; ThirtyTwoBitIntegerBecomesFloatOfTheSameValue covers it.
    const PcmFormat formats[] = {IntFormat(8000, 8, 1), IntFormat(8000, 16, 2),
                                 IntFormat(8000, 24, 3), FloatFormat(8000, 2)};
    for (const PcmFormat& f : formats) {
        SCOPED_TRACE(f.bitsPerSample);
        std::vector<uint8_t> data = KvRefTest::Ramp(f, 50);
        Mixer m({Place(Track(f, data))}, ChannelLayout::MixToWidest);
        EXPECT_EQ(m.OutputFormat().bitsPerSample, f.bitsPerSample);
        EXPECT_EQ(m.OutputFormat().kind, f.kind);
        EXPECT_EQ(m.OutputFormat().channels, f.channels);
        EXPECT_EQ(m.LengthFrames(), 50);
        EXPECT_EQ(RenderAll(m, 0, 50), data);
        // The same through the stacking layout.
        Mixer s({Place(Track(f, data))}, ChannelLayout::Stack);
        EXPECT_EQ(RenderAll(s, 0, 50), data);
    }
}

TEST(Mixer, FloatNegativeZeroNaNsAndExtremesSurviveAlone) {
    // -0.0, 0.0, 1.5, -7.25, a denormal, signalling NaNs of both signs (a
    // trip through double would quiet them), a quiet NaN with a payload, inf.
    const uint32_t values[] = {0x80000000u, 0,           0x3FC00000u, 0xC0E80000u, 0x000116C2u,
                               0x7F800001u, 0xFF800001u, 0x7FC00123u, 0x7F800000u};
    const uint32_t n = sizeof values / sizeof values[0];
    std::vector<uint8_t> data(sizeof values);
    std::memcpy(data.data(), values, sizeof values);
    for (ChannelLayout layout : {ChannelLayout::MixToWidest, ChannelLayout::Stack}) {
        // Alone, and after a muted track: each sample still meets no other.
        auto other = Track(FloatFormat(8000, 1), std::vector<uint8_t>(4, 0x3F));
        Mixer alone({Place(Track(FloatFormat(8000, 1), data))}, layout);
        EXPECT_EQ(RenderAll(alone, 0, n), data);
        // The muted track occupies frame 0 and the data starts at frame 1, which is why the render
        // below starts at 1.
        Mixer muted({Place(other, 0, true), Place(Track(FloatFormat(8000, 1), data), 1)}, layout);
        std::vector<uint8_t> out = RenderAll(muted, 1, n);
        if (layout == ChannelLayout::Stack) { // the muted track's channel comes first
            // Each stacked frame is two 4-byte samples, muted one first. After i rounds the front
            // holds i kept samples, so the next muted one is at byte 4 * i; for i = 1 bytes 4 to 7
            // go.
            for (uint32_t i = 0; i < n; ++i) {
                out.erase(out.begin() + 4 * i, out.begin() + 4 * i + 4);
            }
        }
        EXPECT_EQ(out, data);
    }
}

TEST(Mixer, ThirtyTwoBitIntegerBecomesFloatOfTheSameValue) {
    // Full scale is 2^31: INT32_MIN becomes -1, 2^30 becomes 0.5 and -2^8 becomes -2^-23. A float
    // holds these exactly, so the test can compare for equality.
    const int32_t values[] = {0, INT32_MIN, 1 << 30, -(1 << 8)};
    std::vector<uint8_t> data(sizeof values);
    std::memcpy(data.data(), values, sizeof values);
    Mixer m({Place(Track(IntFormat(8000, 32, 1), data))}, ChannelLayout::MixToWidest);
    ASSERT_EQ(m.OutputFormat().kind, SampleKind::Float);
    std::vector<uint8_t> out = RenderAll(m, 0, 4);
    const float expected[] = {0.0f, -1.0f, 0.5f, -1.0f / (1 << 23)};
    for (int i = 0; i < 4; ++i) {
        float got;
        std::memcpy(&got, &out[4 * i], 4);
        EXPECT_EQ(got, expected[i]) << i;
    }
}

TEST(Mixer, OffsetsPlaceTracksAndLeaveSilenceAround) {
    PcmFormat f = IntFormat(8000, 8, 1);
    Mixer m({Place(Track(f, {10, 20, 30}), 2)}, ChannelLayout::MixToWidest);
    // The start counts towards the length: 2 frames of silence and 3 of audio.
    EXPECT_EQ(m.LengthFrames(), 5);
    // Before, inside and after the track; 8-bit silence is 0x80.
    EXPECT_EQ(RenderAll(m, -1, 8),
              (std::vector<uint8_t>{0x80, 0x80, 0x80, 10, 20, 30, 0x80, 0x80}));
    // A negative start cuts the track's head off.
    Mixer cut({Place(Track(f, {10, 20, 30}), -2)}, ChannelLayout::MixToWidest);
    // Samples 10 and 20 fall on frames -2 and -1, so only 30 is left, at frame 0.
    EXPECT_EQ(cut.LengthFrames(), 1);
    EXPECT_EQ(RenderAll(cut, 0, 2), (std::vector<uint8_t>{30, 0x80}));
}

TEST(Mixer, SumsSaturateAtTheOutputSize) {
    PcmFormat f = IntFormat(8000, 16, 1);
    Mixer m({Place(Track(f, KvRefTest::Pcm16({30000, -30000, 100, 32767}))),
             Place(Track(f, KvRefTest::Pcm16({10000, -10000, -300, 1})), 0)},
            ChannelLayout::MixToWidest);
    // The sums are 40000, -40000, -200 and 32768. All but the third lie outside 16 bits and must
    // stop at the nearest limit instead of wrapping.
    EXPECT_EQ(KvRefTest::ToPcm16(RenderAll(m, 0, 4)),
              (std::vector<int16_t>{32767, -32768, -200, 32767}));
}

TEST(Mixer, NarrowTracksAreWidenedAndMonoGoesToEveryChannel) {
    // 8-bit mono 0x90 (+16) mixed with 16-bit stereo: the output is 16-bit
    // stereo and the mono track adds 16 << 8 into both channels.
    Mixer m({Place(Track(IntFormat(8000, 8, 1), {0x90, 0x80})),
             Place(Track(IntFormat(8000, 16, 2), KvRefTest::Pcm16({1, 2, 3, 4}, 1)))},
            ChannelLayout::MixToWidest);
    ASSERT_EQ(m.OutputFormat().channels, 2);
    ASSERT_EQ(m.OutputFormat().bitsPerSample, 16);
    // The second mono sample, 0x80, is 8-bit silence and adds nothing, so 3 and 4 come through
    // unchanged.
    EXPECT_EQ(KvRefTest::ToPcm16(RenderAll(m, 0, 2)),
              (std::vector<int16_t>{4096 + 1, 4096 + 2, 3, 4}));
}

TEST(Mixer, StereoIntoFiveChannelsFillsTheFirstTwo) {
    Mixer m({Place(Track(IntFormat(8000, 16, 2), KvRefTest::Pcm16({7, 8}, 1))),
             Place(Track(IntFormat(8000, 16, 5), KvRefTest::Pcm16({1}, 5)))},
            ChannelLayout::MixToWidest);
    // The stereo track adds 7 and 8 to the first two channels, where the wide track holds 1; the
    // other three channels hold that 1 alone.
    EXPECT_EQ(KvRefTest::ToPcm16(RenderAll(m, 0, 1)), (std::vector<int16_t>{8, 9, 1, 1, 1}));
}

TEST(Mixer, StackingGivesEachTrackItsOwnChannelsAndMutingSilencesThem) {
    PcmFormat mono = IntFormat(8000, 16, 1);
    PcmFormat stereo = IntFormat(8000, 16, 2);
    auto a = Track(mono, KvRefTest::Pcm16({1, 2}));
    auto b = Track(stereo, KvRefTest::Pcm16({10, 11, 20, 21}, 1));
    auto c = Track(mono, KvRefTest::Pcm16({5}));
    // Channels are handed out in track order: a gets 0, b gets 1 and 2, c gets 3. The muted c
    // keeps its channel, filled with zeros, so muting does not move the channels of other tracks.
    // Track b starts at frame 1 and has 2 frames, hence the length of 3.
    Mixer m({Place(a), Place(b, 1), Place(c, 0, true)}, ChannelLayout::Stack);
    ASSERT_EQ(m.OutputFormat().channels, 4);
    EXPECT_EQ(m.LengthFrames(), 3);
    EXPECT_EQ(KvRefTest::ToPcm16(RenderAll(m, 0, 3)),
              (std::vector<int16_t>{1, 0, 0, 0, /**/ 2, 10, 11, 0, /**/ 0, 20, 21, 0}));
}

TEST(Mixer, MutedTracksAreLeftOutOfTheMixButKeepTheFormat) {
    PcmFormat f16 = IntFormat(8000, 16, 1);
    Mixer m({Place(Track(f16, KvRefTest::Pcm16({100, 200}))),
             Place(Track(FloatFormat(8000, 2), std::vector<uint8_t>(16, 0x3F)), 0, true)},
            ChannelLayout::MixToWidest);
    // The muted track is the only float and the only stereo one, so both properties must come from
    // it.
    EXPECT_EQ(m.OutputFormat().kind, SampleKind::Float);
    EXPECT_EQ(m.OutputFormat().channels, 2);
    EXPECT_TRUE(m.AnyAudible());
    std::vector<uint8_t> out = RenderAll(m, 0, 2);
    float first;
    std::memcpy(&first, out.data(), 4);
    // The 16-bit value 100 turns into a fraction of full scale; anything leaking in from the muted
    // track would change it.
    EXPECT_EQ(first, 100.0f / 32768.0f);

    Mixer allMuted({Place(Track(f16, KvRefTest::Pcm16({100})), 0, true)},
                   ChannelLayout::MixToWidest);
    EXPECT_FALSE(allMuted.AnyAudible());
    EXPECT_EQ(RenderAll(allMuted, 0, 1), (std::vector<uint8_t>{0, 0}));
}

TEST(Mixer, AnEmptySessionHasNoFormatAndNoLength) {
    Mixer m({}, ChannelLayout::MixToWidest);
    // Without tracks there is nothing to take a format from, and zero channels marks that.
    EXPECT_EQ(m.OutputFormat().channels, 0);
    EXPECT_EQ(m.LengthFrames(), 0);
}

// The mix as the top of mixer.h defines it, one output sample at a time
// through the one-sample codec: what each rendered range must equal, byte
// for byte, whichever way the mixer gets there.
std::vector<uint8_t> DefinedMix(const std::vector<TrackPlacement>& tracks, ChannelLayout layout,
                                const PcmFormat& out, int64_t first, uint32_t frames) {
    std::vector<uint8_t> result(size_t{frames} * out.BlockAlignBytes());
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < out.channels; ++c) {
            // Both sums are kept for each sample, and the output kind decides at the end which one
            // is stored. The integer sum has 64 bits, so values scaled to 32 bits can add up
            // without overflow before they are narrowed.
            int64_t sum = 0;
            double fsum = 0.0;
            int count = 0;
            // Holds the stored bytes of the last track that contributed; four bytes fit the widest
            // sample. They are used only when that track was the sole one and float.
            uint8_t alone[4] = {};
            bool bAloneFloat = false;
            uint32_t base = 0;
            for (const TrackPlacement& t : tracks) {
                const PcmFormat& tf = t.track->format;
                // Position within the track; negative before its start, which the range check
                // below skips.
                const int64_t frame = first + f - t.startFrame;
                uint32_t channel = c;
                if (layout == ChannelLayout::Stack) {
                    // With c = 0 and base = 1 the unsigned result is 0xFFFFFFFF, which fails the
                    // test against tf.channels, so one comparison rejects channels on both sides
                    // of the track's own.
                    channel = c - base; // wraps for channels before the track's
                } else if (tf.channels == 1) {
                    channel = 0;
                }
                // Has to come before the muted check: a muted track still takes up its channels in
                // the stacked layout.
                base += tf.channels;
                if (t.muted || frame < 0 || frame >= t.track->Frames() || channel >= tf.channels) {
                    continue;
                }
                // The offset counts from the start of the source and leaves out dataOffset, so
                // this function fits only tracks whose samples begin at byte 0.
                std::vector<uint8_t> bytes = t.track->source->Read(
                    (uint64_t(frame) * tf.channels + channel) * tf.BytesPerSample(),
                    tf.BytesPerSample());
                sum += LoadScaled32(bytes.data(), tf.bitsPerSample);
                // The first value is assigned, not added to 0.0, because 0.0 + -0.0 is +0.0. This
                // way two negative zeros add up to a negative zero.
                fsum = count == 0 ? LoadUnit(bytes.data(), tf) : fsum + LoadUnit(bytes.data(), tf);
                ++count;
                std::memcpy(alone, bytes.data(), bytes.size());
                bAloneFloat = tf.kind == SampleKind::Float;
            }
            uint8_t* p = result.data() + (size_t{f} * out.channels + c) * out.BytesPerSample();
            if (out.kind == SampleKind::Int) {
                StoreScaled32(p, out.bitsPerSample, sum);
            } else if (count == 1 && bAloneFloat) {
                // Copying the bytes keeps a signalling NaN as it is; going through the double sum
                // would quiet it.
                std::memcpy(p, alone, 4);
            } else {
                StoreFloat(p, fsum);
            }
        }
    }
    return result;
}

TEST(Mixer, EveryRangeIsTheDefinedMixByteForByte) {
    const PcmFormat formats[] = {IntFormat(8000, 8, 1),  IntFormat(8000, 16, 2),
                                 IntFormat(8000, 24, 2), IntFormat(8000, 24, 3),
                                 IntFormat(8000, 32, 1), FloatFormat(8000, 2)};
    // Sessions as indexes into formats, each track 40 frames, placed 13
    // frames apart, the third muted.
    const std::vector<std::vector<int>> sessions = {
        {1}, {3}, {1, 1}, {2, 2, 2, 2}, {0, 1}, {3, 2, 0}, {5}, {5, 5}, {4, 5}, {1, 5, 0}};
    // The sessions cover single tracks, equal formats, mixed widths and channel counts, and
    // integer mixed with float, so different ways through the mixer meet the same definition.
    for (const auto& session : sessions) {
        std::vector<TrackPlacement> tracks;
        for (size_t i = 0; i < session.size(); ++i) {
            const PcmFormat& f = formats[session[i]];
            // Starts are -5, 8, 21 and 34, so neighbouring tracks overlap and the first loses its
            // head. The seed differs by track, so mixing up two tracks of one format changes the
            // result.
            tracks.push_back(Place(Track(f, KvRefTest::Ramp(f, 40, uint32_t(i) * 977)),
                                   int64_t(i) * 13 - 5, i == 2));
        }
        for (ChannelLayout layout : {ChannelLayout::MixToWidest, ChannelLayout::Stack}) {
            SCOPED_TRACE(::testing::Message()
                         << "session of " << session.size() << " from " << session[0]
                         << ", stacked " << (layout == ChannelLayout::Stack));
            Mixer m(tracks, layout);
            // The longest session ends at 34 + 40 = 74. The ranges therefore begin before the
            // first track, at its start, inside overlaps and past the end, and with 100 frames a
            // range can cross several track edges at once.
            for (int64_t first : {-9, -5, 0, 7, 30, 60, 80}) {
                for (uint32_t frames : {1u, 6u, 33u, 100u}) {
                    ASSERT_EQ(RenderAll(m, first, frames),
                              DefinedMix(tracks, layout, m.OutputFormat(), first, frames))
                        << first << " + " << frames;
                }
            }
        }
    }
}

// Counts what is read from an image, so a test can tell headers from audio.
class CountingSource final : public ByteSource {
public:
    // The base class is initialised before the member, so bytes.size() is taken before the vector
    // is moved into m_image.
    explicit CountingSource(std::vector<uint8_t> bytes)
        : ByteSource("counted.wav", bytes.size()), m_image("counted.wav", std::move(bytes)) {}
    void ReadAt(uint64_t offset, size_t cb, uint8_t* pb) const override {
        // Counts the bytes asked for before passing the call on, so a read that then fails is
        // counted too.
        m_cbRead += cb;
        m_image.ReadAt(offset, cb, pb);
    }
    // Mutable because ReadAt is const; public so that a test can set it back to 0 between phases.
    mutable uint64_t m_cbRead = 0;

private:
    MemorySource m_image;
};

TEST(Mixer, OpeningReadsTheHeadersAndPlayingReadsOnlyTheFramesPlayed) {
    PcmFormat f = IntFormat(48000, 24, 2);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 48000 * 4); // 4 s, 1.1 MiB
    auto source = std::make_shared<CountingSource>(BuildWav(f, data.data(), data.size()));
    WavLayout layout = ParseWavLayout(*source, {});
    // The image holds over a million bytes of audio, so a limit of 100 shows that parsing the
    // layout leaves the audio alone.
    EXPECT_LT(source->m_cbRead, 100u);
    auto t = std::make_shared<TrackData>();
    t->name = "counted.wav";
    t->format = layout.format;
    t->source = source;
    t->dataOffset = layout.dataOffset;
    // A frame is 2 channels of 3 bytes.
    t->frames = static_cast<int64_t>(layout.dataBytes / 6);
    Mixer m({Place(t, 1000)}, ChannelLayout::MixToWidest);
    EXPECT_EQ(m.LengthFrames(), 1000 + 48000 * 4);
    source->m_cbRead = 0;
    // 500 frames of silence, then frames 0..499 of the track.
    std::vector<uint8_t> out = RenderAll(m, 500, 1000);
    // Must match exactly: the 500 silent frames cost no read, and nothing is read ahead.
    EXPECT_EQ(source->m_cbRead, 500u * 6);
    EXPECT_TRUE(std::equal(out.begin() + 500 * 6, out.end(), data.begin()));
    // A read that fails (a file that shrank) is an error, not silence.
    auto cut = std::make_shared<TrackData>(*t);
    // Claims 10 frames more than the source holds; the render below asks for exactly those.
    cut->frames += 10;
    Mixer past({Place(cut)}, ChannelLayout::MixToWidest);
    EXPECT_THROW(past.Render(48000 * 4, 10, out.data()), EngineError);
}

TEST(Mixer, RefusesPlacementsBeyondTheLongestTimeline) {
    auto t = Track(IntFormat(8000, 8, 1), {1, 2, 3});
    // The end of the track counts, not only its start: 3 frames from kMaxTimelineFrames - 3 end
    // exactly on the limit, one frame later is too far. Near INT64_MAX, start plus length would
    // not fit in 64 bits, so these cases need a check that does not overflow. The product is
    // 9223372036854768000, the last whole multiple of 48000 that still fits.
    const struct {
        int64_t start;
        bool ok;
    } cases[] = {
        {kMaxTimelineFrames - 3, true},
        {kMaxTimelineFrames - 2, false},
        {-kMaxTimelineFrames, true},
        {-kMaxTimelineFrames - 1, false},
        {INT64_MAX, false},
        {INT64_MIN, false},
        {192153584101141 * 48000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        if (c.ok) {
            EXPECT_NO_THROW(Mixer({Place(t, c.start)}, ChannelLayout::MixToWidest));
        } else {
            EXPECT_THROW(Mixer({Place(t, c.start)}, ChannelLayout::MixToWidest), EngineError);
        }
    }
}

} // namespace
