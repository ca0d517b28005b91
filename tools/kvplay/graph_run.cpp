#include "kvplay/graph_run.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>

#include "refengine/core/byte_order.h"
#include "kvplay/device_play.h"
#include "kvplay/interrupt.h"
#include "kvplay/kvplay_error.h"
#include "platform/com_ref.h"
#include "kvplay/filter_loader.h"
#include "kvplay/hresult_text.h"
#include "platform/graph_filter_ids.h"
#include "kvplay/progress.h"

namespace KvPlay {
namespace {

constexpr uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

// Carries a failure from any depth to the handler in RunGraph, together with the process exit code
// that belongs to it.
struct RunFailure {
    int exitCode;
    std::string message;
};

// Only negative HRESULTs throw. Success codes such as VFW_S_STATE_INTERMEDIATE pass, so a caller
// for whom one means failure has to map it first.
void Check(HRESULT hr, const std::string& what, int exitCode = kExitGraphFailed) {
    if (FAILED(hr)) {
        throw RunFailure{exitCode, what + ": " + HResultText(hr)};
    }
}

// The first pin of the given direction.
void FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir, CComRef<IPin>& pin, const char* filter) {
    CComRef<IEnumPins> pins;
    Check(pFilter->EnumPins(&pins), std::string("cannot list the pins of the ") + filter);
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        // Hands on the reference that Next returned instead of adding one, so this pin is not
        // released here; pins of the other direction are released below.
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) {
            *(&pin) = p;
            return;
        }
        p->Release();
    }
    throw RunFailure{kExitGraphFailed, std::string("the ") + filter + " has no " +
                                           (dir == PINDIR_INPUT ? "input" : "output") + " pin"};
}

// The exit code is a parameter so that a missing audio device can be told from a graph that cannot
// be built.
void CreateFilter(const CLSID& clsid, CComRef<IBaseFilter>& filter, const std::string& what,
                  int exitCode = kExitGraphFailed) {
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.AsVoid()),
          what, exitCode);
}

// Needs a connected pin. A format that is not a WAVEFORMATEX leaves formatBlock empty and
// bUncompressed false, and callers test bUncompressed before they index the block.
void ReadMediaType(IPin* pOut, RunResult& result) {
    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0, sizeof mt);
    Check(pOut->ConnectionMediaType(&mt), "cannot read the connected media type");
    result.subtype = mt.subtype;
    if (IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.pbFormat != nullptr &&
        mt.cbFormat >= 18) {
        result.formatBlock.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
        // The tag is stored low byte first: FE FF reads as 0xFFFE, the extensible tag.
        uint16_t tag = static_cast<uint16_t>(mt.pbFormat[0] | (mt.pbFormat[1] << 8));
        bool pcmSubtype = IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM) ||
                          IsEqualGUID(mt.subtype, MEDIASUBTYPE_IEEE_FLOAT);
        result.bUncompressed =
            pcmSubtype && (tag == kTagPcm || tag == kTagFloat || tag == kTagExtensible);
    }
    // ConnectionMediaType fills in a copy that the caller owns, so both the format block and the
    // pUnk reference are given up here.
    if (mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
    }
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
    }
}

// Fails the run on an event that says the stream stopped on an error.
void ThrowOnErrorEvent(long code, LONG_PTR p1) {
    // Both events carry the HRESULT of the failure in their first parameter.
    if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
        throw RunFailure{kExitGraphFailed,
                         "the graph stopped on an error: " + HResultText(static_cast<HRESULT>(p1))};
    }
}

// Reads what is left in the event queue and fails on an error event.
void ThrowIfTheRunFailed(IMediaEvent* pEvents) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A zero timeout takes only what is already queued, so the loop ends as soon as the queue is
    // empty.
    while (pEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        // Freed before the check, which may throw. The error codes looked for keep a plain number
        // in p1, so it can still be read afterwards.
        pEvents->FreeEventParams(code, p1, p2);
        ThrowOnErrorEvent(code, p1);
    }
}

// The wait itself: the events until the end of the stream, a q or an
// interrupt, the bar redrawn meanwhile; throws RunFailure.
template <class Position>
void WaitForEvents(IMediaEvent* pEvents, const CSampleRecorder& recorder, CProgressBar& bar,
                   CDeviceTransport* pDevice, const Position& position, RunResult& result) {
    for (;;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        HRESULT hr = pEvents->GetEvent(&code, &p1, &p2, pDevice != nullptr ? 20 : 100);
        bar.Update(position(), pDevice != nullptr ? pDevice->Note() : "");
        if (CInterruptScope::Interrupted()) {
            result.bInterrupted = true;
            break;
        }
        std::string failure = recorder.Failure();
        if (!failure.empty()) {
            throw RunFailure{kExitOutputFailed, failure};
        }
        if (pDevice != nullptr && !pDevice->HandleKeys()) {
            result.bStoppedByUser = true;
            break;
        }
        if (hr == E_ABORT) {
            continue; // no event within the wait
        }
        Check(hr, "cannot read the graph's events");
        pEvents->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) {
            if (pDevice != nullptr) {
                pDevice->Drain(bar);
            }
            result.bEndOfStream = true;
            break;
        }
        ThrowOnErrorEvent(code, p1);
        if (code == EC_USERABORT) {
            throw RunFailure{kExitGraphFailed, "the graph was aborted"};
        }
    }
}

// Waits for the end of the stream, drawing the progress bar meanwhile. With
// a device the position is the graph's and the transport's keys are acted
// on; otherwise it is the stop time of the latest sample the grabber saw,
// from the start position at the seeking rate.
void WaitForEnd(IMediaEvent* pEvents, const CSampleRecorder& recorder, CProgressBar& bar,
                CDeviceTransport* pDevice, REFERENCE_TIME rtStart, double rate, RunResult& result) {
    auto position = [&]() -> REFERENCE_TIME {
        if (pDevice != nullptr) {
            return pDevice->Position();
        }
        return rtStart +
               static_cast<REFERENCE_TIME>(static_cast<double>(recorder.LastStop()) * rate);
    };
    // A run that fails ends the bar's line first: the message gets a line
    // of its own.
    try {
        WaitForEvents(pEvents, recorder, bar, pDevice, position, result);
    } catch (...) {
        bar.Finish(position());
        throw;
    }
    bar.Finish(position());
    if (pDevice != nullptr) {
        result.transport = pDevice->Log();
    }
}

// The run's graph, built and run one step at a time by RunGraph. Each step
// throws RunFailure; the holders release what was built.
class CGraphRun {
public:
    CGraphRun(const Options& o, RunResult& result) : m_o(o), m_result(result) {}

    // The graph manager and the filter, with the engine and the properties.
    void AddSource(IKvTracks* pTracks) {
        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               m_graph.AsVoid()),
              "cannot create the filter graph manager");
        CComRef<IBaseFilter> source;
        std::string where;
        // The call first: the message tells what it tried.
        const HRESULT hr = CreateReaderFilter(&source, &where);
        Check(hr, "cannot create the filter (" + where + ")");
        CComRef<IKvTracksReader> reader;
        Check(source->QueryInterface(IID_IKvTracksReader, reader.AsVoid()),
              "the filter does not answer IKvTracksReader");
        Check(reader->SetTracks(pTracks), "SetTracks");
        const std::string refused = ApplyReaderProperties(reader.Get(), m_o);
        if (!refused.empty()) {
            throw RunFailure{kExitGraphFailed, refused};
        }
        Check(m_graph->AddFilter(source.Get(), L"Korvane Tracks Reader"), "cannot add the filter");
        FindPin(source.Get(), PINDIR_OUTPUT, m_out, "filter");
    }

    // The pin straight into the Sample Grabber (no converter) and a Null
    // Renderer, with no reference clock: the graph runs as fast as it can.
    void ConnectFileSink(CSampleRecorder& recorder) {
        CComRef<IBaseFilter> grabber, nullRenderer;
        CreateFilter(kClsidSampleGrabber, grabber, "cannot create the Sample Grabber");
        CreateFilter(kClsidNullRenderer, nullRenderer, "cannot create the Null Renderer");
        CComRef<ISampleGrabber> grab;
        Check(grabber->QueryInterface(kIidSampleGrabber, grab.AsVoid()),
              "the Sample Grabber does not answer ISampleGrabber");
        AM_MEDIA_TYPE any;
        std::memset(&any, 0, sizeof any);
        any.majortype = MEDIATYPE_Audio;
        Check(grab->SetMediaType(&any), "ISampleGrabber::SetMediaType");
        Check(grab->SetBufferSamples(FALSE), "ISampleGrabber::SetBufferSamples");
        Check(grab->SetOneShot(FALSE), "ISampleGrabber::SetOneShot");
        Check(grab->SetCallback(&recorder, 0), "ISampleGrabber::SetCallback");
        Check(m_graph->AddFilter(grabber.Get(), L"Sample Grabber"), "cannot add the grabber");
        Check(m_graph->AddFilter(nullRenderer.Get(), L"Null Renderer"),
              "cannot add the Null Renderer");
        CComRef<IPin> grabIn, grabOut, nullIn;
        FindPin(grabber.Get(), PINDIR_INPUT, grabIn, "Sample Grabber");
        FindPin(grabber.Get(), PINDIR_OUTPUT, grabOut, "Sample Grabber");
        FindPin(nullRenderer.Get(), PINDIR_INPUT, nullIn, "Null Renderer");
        Check(m_graph->ConnectDirect(m_out.Get(), grabIn.Get(), nullptr),
              "cannot connect the filter's pin to the Sample Grabber");
        Check(m_graph->ConnectDirect(grabOut.Get(), nullIn.Get(), nullptr),
              "cannot connect the Sample Grabber to the Null Renderer");
        CComRef<IMediaFilter> clock;
        Check(m_graph->QueryInterface(IID_IMediaFilter, clock.AsVoid()), "IMediaFilter");
        Check(clock->SetSyncSource(nullptr), "cannot run the graph without a clock");
    }

    // The graph connects the pin to the DirectSound renderer and runs on its
    // clock.
    void ConnectDeviceSink() {
        CComRef<IBaseFilter> device;
        CreateFilter(CLSID_DSoundRender, device,
                     "no audio device: the DirectSound renderer cannot be created", kExitNoDevice);
        Check(m_graph->AddFilter(device.Get(), L"Audio Renderer"), "cannot add the renderer");
        CComRef<IPin> in;
        FindPin(device.Get(), PINDIR_INPUT, in, "audio renderer");
        Check(m_graph->Connect(m_out.Get(), in.Get()),
              "no audio device, or it cannot play this format", kExitNoDevice);
    }

    // The connected type; the overview and the output's header from it.
    void StartRecording(COutputFile* pOut, CSampleRecorder& recorder) {
        ReadMediaType(m_out.Get(), m_result);
        if (m_o.timelinePath && m_result.bUncompressed) {
            recorder.StartOverview(PcmFormatOf(m_result));
        }
        try {
            BeginWavOutput(pOut, m_result, m_o);
        } catch (const OutputError& e) {
            throw RunFailure{kExitOutputFailed, e.what()};
        }
    }

    // Seeks on the pin itself: positions set through the graph would depend
    // on which renderer passes them on.
    void Seek() {
        CComRef<IMediaSeeking> seeking;
        Check(m_out->QueryInterface(IID_IMediaSeeking, seeking.AsVoid()), "the pin has no seeking");
        Check(seeking->GetDuration(&m_result.rtDuration), "IMediaSeeking::GetDuration");
        m_rtStart = m_o.rtStart.value_or(0);
        m_rtStop = m_o.rtStop.value_or(m_result.rtDuration);
        if (m_o.rtStart || m_o.rtStop) {
            Check(seeking->SetPositions(&m_rtStart, AM_SEEKING_AbsolutePositioning, &m_rtStop,
                                        AM_SEEKING_AbsolutePositioning),
                  "--start/--stop");
        }
        if (m_o.seekRate != 1) {
            Check(seeking->SetRate(m_o.seekRate),
                  "--rate " + Number(m_o.seekRate) + " refused by the pin");
        }
    }

    // Runs the graph (the device cued first), waits for the end of the
    // stream, a q or an interrupt, stops, and fails on an error event left
    // in the queue.
    void RunAndWait(const CSampleRecorder& recorder, const ProgressOutput& progress) {
        const bool device = m_o.sink == SinkKind::Device;
        CComRef<IMediaControl> control;
        CComRef<IMediaEvent> events;
        Check(m_graph->QueryInterface(IID_IMediaControl, control.AsVoid()), "IMediaControl");
        Check(m_graph->QueryInterface(IID_IMediaEvent, events.AsVoid()), "IMediaEvent");
        CProgressBar bar(progress.out, progress.bShow, m_rtStart, m_rtStop, progress.columns);
        std::unique_ptr<CDeviceTransport> transport;
        CComRef<IMediaSeeking> graphSeeking;
        if (device) {
            Check(m_graph->QueryInterface(IID_IMediaSeeking, graphSeeking.AsVoid()),
                  "the graph has no seeking");
            transport = std::make_unique<CDeviceTransport>(
                control.Get(), graphSeeking.Get(), m_rtStart, m_rtStop, m_o.seekRate, m_o.keys);
            // Cue first: the renderer opens the device and takes the first
            // buffers while paused, so that running starts the clock with
            // audio ready rather than late.
            HRESULT hr = control->Pause();
            OAFilterState cued = State_Stopped;
            if (SUCCEEDED(hr)) {
                hr = control->GetState(10000, &cued);
            }
            Check(hr == VFW_S_STATE_INTERMEDIATE ? E_ABORT : hr,
                  "no audio device: it cannot be cued", kExitNoDevice);
        }
        const int runFailure = device ? kExitNoDevice : kExitGraphFailed;
        Check(control->Run(), device ? "cannot play on the audio device" : "cannot run the graph",
              runFailure);
        // Run may answer before every filter has changed state, and a filter
        // that fails to (an allocator that refuses to commit) posts no event:
        // wait for the state here, or the wait for the end would never end.
        OAFilterState state = State_Stopped;
        HRESULT hr = control->GetState(10000, &state);
        if (FAILED(hr) || hr == VFW_S_STATE_INTERMEDIATE) {
            control->Stop();
        }
        Check(hr == VFW_S_STATE_INTERMEDIATE ? E_ABORT : hr, "the graph did not start running",
              runFailure);
        try {
            WaitForEnd(events.Get(), recorder, bar, transport.get(), m_rtStart, m_o.seekRate,
                       m_result);
        } catch (...) {
            control->Stop();
            throw;
        }
        Check(control->Stop(), "cannot stop the graph");
        // The filter delivers end of stream before it reports a failure, so
        // EC_COMPLETE may stand before EC_ERRORABORT in the queue; once the
        // graph has stopped every event of the run is there to be read.
        ThrowIfTheRunFailed(events.Get());
    }

private:
    const Options& m_o;
    RunResult& m_result;
    CComRef<IGraphBuilder> m_graph;
    CComRef<IPin> m_out; // the filter's pin
    REFERENCE_TIME m_rtStart = 0, m_rtStop = 0;
};

} // namespace

std::string ApplyReaderProperties(IKvTracksReader* r, const Options& o) {
    r->SetWidestTrackChannels(o.widest ? 1 : 0);
    r->SetStrictTrackState(o.strict ? 1 : 0);
    r->SetReaderParameter(o.readerParam);
    if (o.selection) {
        r->SetPlayFromPosition(0);
        r->SetPlaySelection(1);
    }
    HRESULT hr = S_OK;
    if (o.bufferMs && FAILED(hr = r->SetBufferDuration(*o.bufferMs))) {
        return "--buffer-ms: " + HResultText(hr);
    }
    if (o.playbackRate && FAILED(hr = r->SetPlaybackRate(*o.playbackRate))) {
        return "--playback-rate: " + HResultText(hr);
    }
    return std::string();
}

void BeginWavOutput(COutputFile* pOut, const RunResult& r, const Options& o) {
    if (pOut != nullptr && r.bUncompressed) {
        // A plain PCM block is written as the customary 16-byte fmt chunk.
        bool plainPcm = r.formatBlock[0] == 1 && r.formatBlock[1] == 0;
        size_t cbFormat = plainPcm ? 16 : r.formatBlock.size();
        pOut->BeginWav(r.formatBlock.data(), cbFormat, o.riffLimitBytes);
    }
}

void FinishRunResult(CSampleRecorder& recorder, std::chrono::steady_clock::time_point wallStart,
                     RunResult& result) {
    result.totals = recorder.Totals();
    result.pieces = recorder.Pieces();
    result.overview = recorder.TakeOverview();
    result.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
}

// The connected uncompressed format, as the waveform overview reads it.
KvRef::PcmFormat PcmFormatOf(const RunResult& r) {
    // Call only when bUncompressed is set, which guarantees at least 18 bytes. The offsets are
    // those of WAVEFORMATEX: channels at 2, sample rate at 4, bits per sample at 14. The kind
    // comes from the subtype because the extensible tag covers both integer and float samples.
    const uint8_t* w = r.formatBlock.data();
    KvRef::PcmFormat f;
    f.channels = KvRef::LoadLe16(w + 2);
    f.samplesPerSec = KvRef::LoadLe32(w + 4);
    f.bitsPerSample = KvRef::LoadLe16(w + 14);
    f.validBitsPerSample = f.bitsPerSample;
    f.kind = IsEqualGUID(r.subtype, MEDIASUBTYPE_IEEE_FLOAT) ? KvRef::SampleKind::Float
                                                             : KvRef::SampleKind::Int;
    return f;
}

RunResult RunGraph(const Options& o, IKvTracks* pTracks, COutputFile* pOut,
                   const ProgressOutput& progress) {
    RunResult result;
    result.bCounted = o.sink != SinkKind::Device;
    CSampleRecorder recorder(pOut, o.sink == SinkKind::File || o.timelinePath.has_value());
    auto wallStart = std::chrono::steady_clock::now();
    try {
        CGraphRun run(o, result);
        run.AddSource(pTracks);
        if (o.sink == SinkKind::Device) {
            run.ConnectDeviceSink();
        } else {
            run.ConnectFileSink(recorder);
        }
        run.StartRecording(pOut, recorder);
        run.Seek();
        run.RunAndWait(recorder, progress);
    } catch (const RunFailure& f) {
        result.exitCode = f.exitCode;
        result.error = f.message;
    }
    FinishRunResult(recorder, wallStart, result);
    return result;
}

} // namespace KvPlay
