/*
 * Runs one session through Media Foundation and reports it as a RunResult. RunMediaSource starts
 * the platform, creates the source, hands it tracks and options through PrepareSource, then takes
 * one of two ways: ReadAll pulls samples with a source reader into the recorder, while PlaySession
 * builds a topology to the audio renderer and polls the media session's events. Both fill in the
 * format, the duration and how the run ended. Failures travel as RunFailure, and RunMediaSource
 * turns them into exit code and message. Cleanup rests on destructors, so the order of
 * declarations decides the order of shutdown.
 */
#include "kvplay/mf_run.h"

#include <chrono>
#include <thread>

#include "refengine/core/byte_order.h"
#include "kvplay/filter_loader.h"
#include "kvplay/hresult_text.h"
#include "kvplay/interrupt.h"
#include "kvplay/kvplay_error.h"
#include "platform/com_ref.h"
#include "kvplay/progress.h"

#include <KvTrksRd/KvTrksMf.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace KvPlay {
namespace {

// Format tags of the wave format block, the first field that ReadMediaType appends for PCM and
// float.
constexpr uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;
// The progress bar is redrawn at most this often while the reader runs.
constexpr auto kRedraw = std::chrono::milliseconds(100);
// How long the session may take to close once the run is over.
constexpr auto kCloseWait = std::chrono::seconds(5);

// Not derived from std::exception: RunMediaSource catches it by this type, so an error that should
// become an exit code has to be converted to it first, as StartRecording does with OutputError.
struct RunFailure {
    int exitCode;
    std::string message;
};

// Success codes other than S_OK pass as well; PlaySession relies on that when NextEvent returns
// S_FALSE for an empty queue.
void Check(HRESULT hr, const std::string& what, int exitCode = kExitGraphFailed) {
    if (FAILED(hr)) {
        throw RunFailure{exitCode, what + ": " + HResultText(hr)};
    }
}

// Media Foundation for the length of one run.
class CMfStartup {
public:
    // When MFStartup fails, the constructor throws and the destructor does not run, so MFShutdown
    // is called only to match a start that succeeded.
    CMfStartup() { Check(MFStartup(MF_VERSION, MFSTARTUP_FULL), "cannot start Media Foundation"); }
    ~CMfStartup() { MFShutdown(); }
    // A copy would call MFShutdown a second time for one start.
    CMfStartup(const CMfStartup&) = delete;
    CMfStartup& operator=(const CMfStartup&) = delete;
};

// The source's stream type as the filter's pin would give it: for PCM and
// float the wave format block (extensible when the type came from an
// extensible one: it has a channel mask or valid bits and no preference for
// the plain block), for a coded type the reader's own format bytes, which
// the source carries in MF_MT_USER_DATA.
void ReadMediaType(IMFMediaType* pType, RunResult& r) {
    Check(pType->GetGUID(MF_MT_SUBTYPE, &r.subtype), "the media source's type has no subtype");
    const bool isFloat = IsEqualGUID(r.subtype, MFAudioFormat_Float);
    r.bUncompressed = isFloat || IsEqualGUID(r.subtype, MFAudioFormat_PCM);
    // The fields below are appended, so whatever the block held before has to go first.
    r.formatBlock.clear();
    if (!r.bUncompressed) {
        UINT32 cb = 0;
        // A coded type without format bytes is no failure here: the block stays empty and the run
        // goes on.
        if (SUCCEEDED(pType->GetBlobSize(MF_MT_USER_DATA, &cb)) && cb != 0) {
            r.formatBlock.resize(cb);
            Check(pType->GetBlob(MF_MT_USER_DATA, r.formatBlock.data(), cb, nullptr),
                  "cannot read the media source's format bytes");
        }
        return;
    }
    // Reads one UINT32 attribute; a missing one gives the fallback, and pHas tells a missing
    // attribute from one that is set to the fallback's value.
    auto value = [pType](REFGUID key, UINT32 fallback, bool* pHas = nullptr) {
        UINT32 v = 0;
        const bool has = SUCCEEDED(pType->GetUINT32(key, &v));
        if (pHas != nullptr) {
            *pHas = has;
        }
        return has ? v : fallback;
    };
    const UINT32 channels = value(MF_MT_AUDIO_NUM_CHANNELS, 0);
    const UINT32 rate = value(MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    const UINT32 bits = value(MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    // Fallbacks are computed from the values above: 2 channels of 16 bits give 2 * (16 / 8) = 4
    // bytes per block, and at 44100 Hz the next line gives 176400 bytes per second.
    const UINT32 align = value(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * (bits / 8));
    const UINT32 bytesPerSecond = value(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * align);
    bool hasMask = false, hasValid = false;
    const UINT32 mask = value(MF_MT_AUDIO_CHANNEL_MASK, 0, &hasMask);
    // Without the attribute all bits of the container count as valid; a 24-bit sample in a 32-bit
    // container needs it to be told apart.
    const UINT32 valid = value(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, bits, &hasValid);
    const bool extensible = value(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 0) == 0 && (hasMask || hasValid);
    std::vector<uint8_t>& w = r.formatBlock;
    KvRef::AppendLe16(w, extensible ? kTagExtensible : isFloat ? kTagFloat : kTagPcm);
    KvRef::AppendLe16(w, static_cast<uint16_t>(channels));
    KvRef::AppendLe32(w, rate);
    KvRef::AppendLe32(w, bytesPerSecond);
    KvRef::AppendLe16(w, static_cast<uint16_t>(align));
    KvRef::AppendLe16(w, static_cast<uint16_t>(bits));
    // The size of what follows this field: 2 bytes of valid bits, 4 of channel mask and 16 of
    // subtype GUID make 22. The plain block therefore ends at 18 bytes, the extensible one at 40.
    KvRef::AppendLe16(w, extensible ? 22 : 0);
    if (extensible) {
        KvRef::AppendLe16(w, static_cast<uint16_t>(valid));
        KvRef::AppendLe32(w, mask);
        // The GUID goes out in its memory layout: the first three fields little-endian, the last
        // eight bytes in order.
        KvRef::AppendLe32(w, r.subtype.Data1);
        KvRef::AppendLe16(w, r.subtype.Data2);
        KvRef::AppendLe16(w, r.subtype.Data3);
        w.insert(w.end(), r.subtype.Data4, r.subtype.Data4 + 8);
    }
}

// Without --start the variant stays VT_EMPTY, which tells the media session to start from its
// current position, for a new session the beginning. A VT_I8 holds 100 ns units and owns no
// memory, so callers need not clear it.
PROPVARIANT StartPosition(const Options& o) {
    PROPVARIANT start;
    PropVariantInit(&start);
    if (o.rtStart) {
        start.vt = VT_I8;
        start.hVal.QuadPart = *o.rtStart;
    }
    return start;
}

// The media source with the engine, the options' properties and the stop.
void PrepareSource(IMFMediaSource* pSource, IKvTracks* pTracks, const Options& o) {
    CComRef<IKvTracksReader> reader;
    Check(pSource->QueryInterface(IID_IKvTracksReader, reader.AsVoid()),
          "the media source does not answer IKvTracksReader");
    Check(reader->SetTracks(pTracks), "SetTracks");
    // The refusal comes back as text rather than as an HRESULT, empty when all properties were
    // taken, hence the throw without Check.
    const std::string refused = ApplyReaderProperties(reader.Get(), o);
    if (!refused.empty()) {
        throw RunFailure{kExitGraphFailed, refused};
    }
    // The source itself ends the stream at the stop. ReadAll and PlaySession do not compare
    // positions with it; they wait for the end of stream or session and use the stop just for the
    // progress bar.
    if (o.rtStop) {
        CComRef<IKvMediaSourceStop> stop;
        Check(pSource->QueryInterface(IID_IKvMediaSourceStop, stop.AsVoid()),
              "the media source does not answer IKvMediaSourceStop");
        Check(stop->SetStopPosition(*o.rtStop), "--stop");
    }
}

// Needs the format that ReadMediaType put into r, so it comes after that call and before the first
// sample is recorded.
void StartRecording(COutputFile* pOut, const RunResult& r, const Options& o) {
    try {
        BeginWavOutput(pOut, r, o);
    } catch (const OutputError& e) {
        throw RunFailure{kExitOutputFailed, e.what()};
    }
}

// The sample's piece and bytes into the recorder.
void RecordSample(IMFSample* pSample, CSampleRecorder& recorder) {
    Piece piece;
    LONGLONG time = 0, duration = 0;
    piece.bHasTime = SUCCEEDED(pSample->GetSampleTime(&time));
    // A sample without a duration becomes a piece whose stop equals its start.
    if (FAILED(pSample->GetSampleDuration(&duration))) {
        duration = 0;
    }
    piece.rtStart = time;
    piece.rtStop = time + duration;
    piece.bDiscontinuity = MFGetAttributeUINT32(pSample, MFSampleExtension_Discontinuity, 0) != 0;
    piece.bSyncPoint = MFGetAttributeUINT32(pSample, MFSampleExtension_CleanPoint, 0) != 0;
    CComRef<IMFMediaBuffer> buffer;
    // A sample may hold several buffers; joined into one, a single pointer and length cover all
    // its bytes.
    Check(pSample->ConvertToContiguousBuffer(&buffer), "cannot read a sample's buffer");
    BYTE* pb = nullptr;
    DWORD cb = 0;
    Check(buffer->Lock(&pb, nullptr, &cb), "cannot read a sample's buffer");
    piece.cbData = cb;
    // The pointer is valid only while the buffer is locked, so the bytes are recorded before
    // Unlock.
    recorder.Record(piece, pb);
    buffer->Unlock();
    // Asked after Unlock, so that the throw does not leave the buffer locked. The recorder keeps a
    // failed write as text, and this turns it into the exit code for output errors.
    const std::string failure = recorder.Failure();
    if (!failure.empty()) {
        throw RunFailure{kExitOutputFailed, failure};
    }
}

// File and Null: the source reader, as fast as the source delivers.
void ReadAll(IMFMediaSource* pSource, const Options& o, COutputFile* pOut,
             CSampleRecorder& recorder, const ProgressOutput& progress, RunResult& r) {
    CComRef<IMFSourceReader> reader;
    Check(MFCreateSourceReaderFromMediaSource(pSource, nullptr, &reader),
          "cannot create the source reader");
    CComRef<IMFMediaType> type;
    // No other type is set on the reader, so this is the source's own type and the samples arrive
    // undecoded.
    Check(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &type),
          "cannot read the media source's type");
    ReadMediaType(type.Get(), r);
    PROPVARIANT duration;
    PropVariantInit(&duration);
    // The duration is optional: if it is missing or of another variant type, r.rtDuration keeps
    // its value and the run continues.
    if (SUCCEEDED(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION,
                                                   &duration)) &&
        duration.vt == VT_UI8) {
        r.rtDuration = static_cast<REFERENCE_TIME>(duration.uhVal.QuadPart);
    }
    PropVariantClear(&duration);
    StartRecording(pOut, r, o);
    // The overview is drawn from sample values, which a coded stream does not offer directly.
    if (o.timelinePath && r.bUncompressed) {
        recorder.StartOverview(PcmFormatOf(r));
    }
    // At rate 1 the rate control is not asked for, so a source without one can still be read at
    // normal speed.
    if (o.seekRate != 1) {
        CComRef<IMFRateControl> rate;
        Check(MFGetService(pSource, MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, rate.AsVoid()),
              "--rate: the media source has no rate control");
        // FALSE asks for no thinning: the source is to deliver all samples at the new rate instead
        // of dropping some.
        Check(rate->SetRate(FALSE, static_cast<float>(o.seekRate)),
              "--rate " + Number(o.seekRate) + " refused by the media source");
    }
    if (o.rtStart) {
        PROPVARIANT start = StartPosition(o);
        // GUID_NULL as time format means that the position is in 100 ns units. The seek has to
        // come before the first ReadSample, or samples from the beginning would be recorded.
        Check(reader->SetCurrentPosition(GUID_NULL, start), "--start");
    }
    const REFERENCE_TIME rtFrom = o.rtStart.value_or(0);
    CProgressBar bar(progress.out, progress.bShow, rtFrom, o.rtStop.value_or(r.rtDuration),
                     progress.columns);
    auto drawn = std::chrono::steady_clock::now();
    REFERENCE_TIME position = rtFrom;
    // A run that fails ends the bar's line first: the message gets a line
    // of its own.
    try {
        for (;;) {
            // Looked at between reads: ReadSample blocks, so Ctrl-C takes effect once the current
            // read has returned.
            if (CInterruptScope::Interrupted()) {
                r.bInterrupted = true;
                break;
            }
            DWORD flags = 0;
            LONGLONG time = 0;
            CComRef<IMFSample> sample;
            HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags,
                                            &time, &sample);
            // The reader can report a stream error in the flags while the call itself succeeds; it
            // is made a failure so that Check ends the run.
            if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_ERROR) != 0) {
                hr = E_FAIL;
            }
            Check(hr, "the media source stopped on an error");
            // A successful read may bring no sample, for example at the end of the stream or for a
            // gap.
            if (sample) {
                RecordSample(sample.Get(), recorder);
                position = recorder.LastStop();
            }
            // Tested after the sample is recorded, so that one arriving together with the flag is
            // not lost.
            if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0) {
                r.bEndOfStream = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            // With reads 30 ms apart the bar is redrawn at the fourth, 120 ms after the last
            // drawing.
            if (now - drawn >= kRedraw) {
                bar.Update(position);
                drawn = now;
            }
        }
    } catch (...) {
        bar.Finish(position);
        throw;
    }
    bar.Finish(position);
}

// The media session's events, without waiting: S_OK with an event,
// S_FALSE with none queued.
HRESULT NextEvent(IMFMediaSession* pSession, CComRef<IMFMediaEvent>& event) {
    HRESULT hr = pSession->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
    // An empty queue is reported by a failure code; as S_FALSE it passes Check and stays distinct
    // from a real error.
    return hr == MF_E_NO_EVENTS_AVAILABLE ? S_FALSE : hr;
}

// The session closed and shut down whatever way the run ends (its Close
// does not shut down a source the host made: the run does that).
class CSessionHolder {
public:
    CComRef<IMFMediaSession> session;
    // Borrowed, not counted: RunMediaSource holds the reference and outlives this holder.
    IMFMediaSource* pSource = nullptr;
    ~CSessionHolder() {
        if (session) {
            // Close only starts the closing; MESessionClosed tells that it is done. The source and
            // session are shut down after that event, a queue error or the time limit, whichever
            // comes first.
            if (SUCCEEDED(session->Close())) {
                const auto until = std::chrono::steady_clock::now() + kCloseWait;
                while (std::chrono::steady_clock::now() < until) {
                    CComRef<IMFMediaEvent> event;
                    const HRESULT hr = NextEvent(session.Get(), event);
                    MediaEventType type = MEUnknown;
                    if (hr == S_OK && SUCCEEDED(event->GetType(&type)) && type == MESessionClosed) {
                        break;
                    }
                    if (FAILED(hr)) {
                        break;
                    }
                    if (hr == S_FALSE) {
                        // Sleeps only when the queue is empty, so events left over from the run
                        // are drained without delay.
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                }
            }
        }
        if (pSource != nullptr) {
            pSource->Shutdown();
        }
        if (session) {
            session->Shutdown();
        }
    }
};

// Device: the media session from the source into the audio renderer.
void PlaySession(IMFMediaSource* pSource, const Options& o, const ProgressOutput& progress,
                 RunResult& r) {
    CComRef<IMFPresentationDescriptor> pd;
    Check(pSource->CreatePresentationDescriptor(&pd), "cannot describe the media source");
    UINT64 duration = 0;
    if (SUCCEEDED(pd->GetUINT64(MF_PD_DURATION, &duration))) {
        r.rtDuration = static_cast<REFERENCE_TIME>(duration);
    }
    BOOL selected = FALSE;
    CComRef<IMFStreamDescriptor> sd;
    Check(pd->GetStreamDescriptorByIndex(0, &selected, &sd), "the media source has no stream");
    CComRef<IMFMediaTypeHandler> handler;
    CComRef<IMFMediaType> type;
    Check(sd->GetMediaTypeHandler(&handler), "the media source's stream has no type");
    Check(handler->GetCurrentMediaType(&type), "the media source's stream has no type");
    ReadMediaType(type.Get(), r);

    CComRef<IMFActivate> renderer;
    // Failures here and at Start exit with kExitNoDevice, while the source and topology steps
    // around them use the default kExitGraphFailed.
    Check(MFCreateAudioRendererActivate(&renderer),
          "no audio device: the audio renderer cannot be created", kExitNoDevice);
    CComRef<IMFTopology> topology;
    CComRef<IMFTopologyNode> sourceNode, outputNode;
    Check(MFCreateTopology(&topology), "cannot create the topology");
    Check(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &sourceNode),
          "cannot create the topology");
    Check(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &outputNode), "cannot create the topology");
    // A source node needs all three, the source, its presentation descriptor and the stream
    // descriptor, before the session can resolve the topology.
    Check(sourceNode->SetUnknown(MF_TOPONODE_SOURCE, pSource), "cannot create the topology");
    Check(sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd.Get()),
          "cannot create the topology");
    Check(sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd.Get()),
          "cannot create the topology");
    Check(outputNode->SetObject(renderer.Get()), "cannot create the topology");
    Check(topology->AddNode(sourceNode.Get()), "cannot create the topology");
    Check(topology->AddNode(outputNode.Get()), "cannot create the topology");
    // Just source and renderer are connected; the session resolves this partial topology and
    // inserts what the format needs in between, such as a decoder.
    Check(sourceNode->ConnectOutput(0, outputNode.Get(), 0), "cannot create the topology");

    CSessionHolder holder;
    // Set before the session is created, so the source is shut down even if that creation fails.
    holder.pSource = pSource;
    Check(MFCreateMediaSession(nullptr, &holder.session), "cannot create the media session");
    IMFMediaSession* session = holder.session.Get();
    // Works asynchronously: a topology that cannot be resolved shows up later as an event with a
    // failed status, handled in the loop below.
    Check(session->SetTopology(0, topology.Get()), "cannot set the media session's topology");
    PROPVARIANT start = StartPosition(o);
    Check(session->Start(&GUID_NULL, &start), "cannot start the media session", kExitNoDevice);

    const REFERENCE_TIME rtFrom = o.rtStart.value_or(0);
    CProgressBar bar(progress.out, progress.bShow, rtFrom, o.rtStop.value_or(r.rtDuration),
                     progress.columns);
    // Empty until the session has started; until then the bar stays at the start position.
    CComRef<IMFPresentationClock> clock;
    REFERENCE_TIME position = rtFrom;
    bool started = false;
    // A run that fails ends the bar's line first: the message gets a line
    // of its own.
    try {
        for (;;) {
            if (CInterruptScope::Interrupted()) {
                r.bInterrupted = true;
                // Not waited for: the holder's destructor closes the session when this function is
                // left.
                session->Stop();
                break;
            }
            CComRef<IMFMediaEvent> event;
            const HRESULT hr = NextEvent(session, event);
            Check(hr, "cannot read the media session's events");
            if (hr == S_FALSE) {
                MFTIME now = 0;
                if (clock && SUCCEEDED(clock->GetTime(&now))) {
                    position = now;
                }
                bar.Update(position);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            MediaEventType kind = MEUnknown;
            HRESULT status = S_OK;
            Check(event->GetType(&kind), "cannot read the media session's events");
            Check(event->GetStatus(&status), "cannot read the media session's events");
            // A failed status counts on any kind of event. MEError with a successful status is
            // given E_FAIL, because Check would let it pass otherwise.
            if (FAILED(status) || kind == MEError) {
                // Before the session has started, a failure is the topology's: no
                // device, or no way to play the format (a coded type).
                Check(FAILED(status) ? status : E_FAIL,
                      started ? "the media session stopped on an error"
                              : "no audio device, or it cannot play this format",
                      started ? kExitGraphFailed : kExitNoDevice);
            }
            if (kind == MESessionStarted && !started) {
                started = true;
                CComRef<IMFClock> any;
                // Without a clock playback goes on; the bar then shows no progress until the end.
                if (SUCCEEDED(session->GetClock(&any))) {
                    any->QueryInterface(IID_IMFPresentationClock, clock.AsVoid());
                }
            }
            if (kind == MESessionEnded) {
                r.bEndOfStream = true;
                // The last clock reading may lie a little before the end, so the position is set
                // to where the bar ends.
                position = o.rtStop.value_or(r.rtDuration);
                break;
            }
        }
    } catch (...) {
        bar.Finish(position);
        throw;
    }
    bar.Finish(position);
}

} // namespace

// Returns a result for success, interrupt and RunFailure alike; other exceptions pass to the
// caller.
RunResult RunMediaSource(const Options& o, IKvTracks* pTracks, COutputFile* pOut,
                         const ProgressOutput& progress) {
    RunResult result;
    // A device run sends nothing through the recorder, so it has no counts to report.
    result.bCounted = o.sink != SinkKind::Device;
    // Declared outside the try block, so that what was recorded before a failure still reaches
    // FinishRunResult.
    CSampleRecorder recorder(pOut, o.sink == SinkKind::File || o.timelinePath.has_value());
    auto wallStart = std::chrono::steady_clock::now();
    try {
        // Declared first and so destroyed last: the source is shut down and released before
        // MFShutdown.
        CMfStartup mf;
        CComRef<IMFMediaSource> source;
        std::string where;
        // Kept in its own statement, so that where is filled in before the message is built from
        // it.
        const HRESULT hr = CreateMediaSource(&source, &where);
        Check(hr, "cannot create the media source (" + where + ")");
        // Shut down however the run ends; the source reader's release does
        // it too, the session's Close does not.
        struct ShutdownAtEnd {
            IMFMediaSource* p;
            ~ShutdownAtEnd() { p->Shutdown(); }
        } shutdownAtEnd{source.Get()};
        PrepareSource(source.Get(), pTracks, o);
        if (o.sink == SinkKind::Device) {
            PlaySession(source.Get(), o, progress, result);
        } else {
            ReadAll(source.Get(), o, pOut, recorder, progress, result);
        }
    } catch (const RunFailure& f) {
        // Format, duration and whatever else the run had found out stay in the result beside the
        // error.
        result.exitCode = f.exitCode;
        result.error = f.message;
    }
    FinishRunResult(recorder, wallStart, result);
    return result;
}

} // namespace KvPlay
