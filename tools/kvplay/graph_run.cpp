#include "graph_run.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>

#include "refengine/core/byte_order.h"
#include "device_play.h"
#include "refengine/core/engine_error.h"
#include "platform/com_ref.h"
#include "filter_loader.h"
#include "hresult_text.h"
#include "platform/graph_filter_ids.h"
#include "progress.h"

namespace KvPlay {
namespace {

constexpr uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

struct RunFailure {
    int exitCode;
    std::string message;
};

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
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) {
            *(&pin) = p;
            return;
        }
        p->Release();
    }
    throw RunFailure{kExitGraphFailed, std::string("the ") + filter + " has no " +
                                           (dir == PINDIR_INPUT ? "input" : "output") + " pin"};
}

void CreateFilter(const CLSID& clsid, CComRef<IBaseFilter>& filter, const std::string& what,
                  int exitCode = kExitGraphFailed) {
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.AsVoid()),
          what, exitCode);
}

void SetProperties(IKvTracksReader* r, const Options& o) {
    r->SetWidestTrackChannels(o.widest ? 1 : 0);
    r->SetStrictTrackState(o.strict ? 1 : 0);
    r->SetReaderParameter(o.readerParam);
    if (o.selectionSet) {
        r->SetPlayFromPosition(0);
        r->SetPlaySelection(1);
    }
    if (o.bufferMs >= 0) {
        Check(r->SetBufferDuration(o.bufferMs), "--buffer-ms");
    }
    if (o.playbackRateSet) {
        Check(r->SetPlaybackRate(o.playbackRate), "--playback-rate");
    }
}

// Rounded, so that 0.3 s is 3,000,000 units and not 2,999,999.
REFERENCE_TIME SecondsToTime(double s) {
    return std::llround(s * 10000000.0);
}

void ReadMediaType(IPin* pOut, RunResult& result) {
    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0, sizeof mt);
    Check(pOut->ConnectionMediaType(&mt), "cannot read the connected media type");
    result.subtype = mt.subtype;
    if (IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.pbFormat != nullptr &&
        mt.cbFormat >= 18) {
        result.formatBlock.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
        uint16_t tag = static_cast<uint16_t>(mt.pbFormat[0] | (mt.pbFormat[1] << 8));
        bool pcmSubtype = IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM) ||
                          IsEqualGUID(mt.subtype, MEDIASUBTYPE_IEEE_FLOAT);
        result.bUncompressed =
            pcmSubtype && (tag == kTagPcm || tag == kTagFloat || tag == kTagExtensible);
    }
    if (mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
    }
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
    }
}

// The connected uncompressed format, as the waveform overview reads it.
KvRef::PcmFormat PcmFormatOf(const RunResult& r) {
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

// Fails the run on an event that says the stream stopped on an error.
void ThrowOnErrorEvent(long code, LONG_PTR p1) {
    if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
        throw RunFailure{kExitGraphFailed,
                         "the graph stopped on an error: " + HResultText(static_cast<HRESULT>(p1))};
    }
}

// Reads what is left in the event queue and fails on an error event.
void ThrowIfTheRunFailed(IMediaEvent* pEvents) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (pEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        pEvents->FreeEventParams(code, p1, p2);
        ThrowOnErrorEvent(code, p1);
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
        return rtStart + static_cast<REFERENCE_TIME>(recorder.LastStop() * rate);
    };
    for (;;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        HRESULT hr = pEvents->GetEvent(&code, &p1, &p2, pDevice != nullptr ? 20 : 100);
        bar.Update(position(), pDevice != nullptr ? pDevice->Note() : "");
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
    bar.Finish(position());
    if (pDevice != nullptr) {
        result.transport = pDevice->Log();
    }
}

} // namespace

RunResult RunGraph(const Options& o, IKvTracks* pTracks, COutputFile* pOut, std::ostream& progress,
                   bool showProgress) {
    RunResult result;
    result.bCounted = o.sink != SinkKind::Device;
    CSampleRecorder recorder(pOut, o.sink == SinkKind::File || !o.timelinePath.empty());
    auto wallStart = std::chrono::steady_clock::now();
    try {
        CComRef<IGraphBuilder> graph;
        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.AsVoid()),
              "cannot create the filter graph manager");
        CComRef<IBaseFilter> source;
        std::string where;
        Check(CreateReaderFilter(&source, &where), "cannot create the filter from " + where);
        CComRef<IKvTracksReader> reader;
        Check(source->QueryInterface(IID_IKvTracksReader, reader.AsVoid()),
              "the filter does not answer IKvTracksReader");
        Check(reader->SetTracks(pTracks), "SetTracks");
        SetProperties(reader.Get(), o);
        Check(graph->AddFilter(source.Get(), L"Korvane Tracks Reader"), "cannot add the filter");
        CComRef<IPin> out;
        FindPin(source.Get(), PINDIR_OUTPUT, out, "filter");

        CComRef<IBaseFilter> grabber, nullRenderer, device;
        if (o.sink == SinkKind::Device) {
            CreateFilter(CLSID_DSoundRender, device,
                         "no audio device: the DirectSound renderer cannot be created",
                         kExitNoDevice);
            Check(graph->AddFilter(device.Get(), L"Audio Renderer"), "cannot add the renderer");
            CComRef<IPin> in;
            FindPin(device.Get(), PINDIR_INPUT, in, "audio renderer");
            Check(graph->Connect(out.Get(), in.Get()),
                  "no audio device, or it cannot play this format", kExitNoDevice);
        } else {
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
            Check(graph->AddFilter(grabber.Get(), L"Sample Grabber"), "cannot add the grabber");
            Check(graph->AddFilter(nullRenderer.Get(), L"Null Renderer"),
                  "cannot add the Null Renderer");
            CComRef<IPin> grabIn, grabOut, nullIn;
            FindPin(grabber.Get(), PINDIR_INPUT, grabIn, "Sample Grabber");
            FindPin(grabber.Get(), PINDIR_OUTPUT, grabOut, "Sample Grabber");
            FindPin(nullRenderer.Get(), PINDIR_INPUT, nullIn, "Null Renderer");
            Check(graph->ConnectDirect(out.Get(), grabIn.Get(), nullptr),
                  "cannot connect the filter's pin to the Sample Grabber");
            Check(graph->ConnectDirect(grabOut.Get(), nullIn.Get(), nullptr),
                  "cannot connect the Sample Grabber to the Null Renderer");
            CComRef<IMediaFilter> clock;
            Check(graph->QueryInterface(IID_IMediaFilter, clock.AsVoid()), "IMediaFilter");
            Check(clock->SetSyncSource(nullptr), "cannot run the graph without a clock");
        }
        ReadMediaType(out.Get(), result);
        if (!o.timelinePath.empty() && result.bUncompressed) {
            recorder.StartOverview(PcmFormatOf(result));
        }
        if (pOut != nullptr && result.bUncompressed) {
            // A plain PCM block is written as the customary 16-byte fmt chunk.
            bool plainPcm = result.formatBlock[0] == 1 && result.formatBlock[1] == 0;
            size_t cbFormat = plainPcm ? 16 : result.formatBlock.size();
            try {
                pOut->BeginWav(result.formatBlock.data(), cbFormat, o.riffLimitBytes);
            } catch (const KvRef::EngineError& e) {
                throw RunFailure{kExitOutputFailed, e.what()};
            }
        }

        // Seek on the pin itself: positions set through the graph would
        // depend on which renderer passes them on.
        CComRef<IMediaSeeking> seeking;
        Check(out->QueryInterface(IID_IMediaSeeking, seeking.AsVoid()), "the pin has no seeking");
        Check(seeking->GetDuration(&result.rtDuration), "IMediaSeeking::GetDuration");
        REFERENCE_TIME start = o.startSeconds >= 0 ? SecondsToTime(o.startSeconds) : 0;
        REFERENCE_TIME stop = o.stopSeconds >= 0 ? SecondsToTime(o.stopSeconds) : result.rtDuration;
        if (o.startSeconds >= 0 || o.stopSeconds >= 0) {
            Check(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                        AM_SEEKING_AbsolutePositioning),
                  "--start/--stop");
        }
        double rate = 1.0;
        if (o.seekRate != 1) {
            Check(seeking->SetRate(o.seekRate),
                  "--rate " + std::to_string(o.seekRate) + " refused by the pin");
            rate = o.seekRate;
        }

        CComRef<IMediaControl> control;
        CComRef<IMediaEvent> events;
        Check(graph->QueryInterface(IID_IMediaControl, control.AsVoid()), "IMediaControl");
        Check(graph->QueryInterface(IID_IMediaEvent, events.AsVoid()), "IMediaEvent");
        CProgressBar bar(progress, showProgress, start, stop);
        std::unique_ptr<CDeviceTransport> transport;
        CComRef<IMediaSeeking> graphSeeking;
        if (o.sink == SinkKind::Device) {
            Check(graph->QueryInterface(IID_IMediaSeeking, graphSeeking.AsVoid()),
                  "the graph has no seeking");
            transport = std::make_unique<CDeviceTransport>(control.Get(), graphSeeking.Get(), start,
                                                           stop, o.keys);
        }
        HRESULT hr = S_OK;
        if (o.sink == SinkKind::Device) {
            // Cue first: the renderer opens the device and takes the first
            // buffers while paused, so that running starts the clock with
            // audio ready rather than late.
            hr = control->Pause();
            OAFilterState cued = State_Stopped;
            if (SUCCEEDED(hr)) {
                hr = control->GetState(10000, &cued);
            }
            Check(hr == VFW_S_STATE_INTERMEDIATE ? E_ABORT : hr,
                  "no audio device: it cannot be cued", kExitNoDevice);
        }
        hr = control->Run();
        Check(hr,
              o.sink == SinkKind::Device ? "cannot play on the audio device"
                                         : "cannot run the graph",
              o.sink == SinkKind::Device ? kExitNoDevice : kExitGraphFailed);
        // Run may answer before every filter has changed state, and a filter
        // that fails to (an allocator that refuses to commit) posts no event:
        // wait for the state here, or the wait for the end would never end.
        OAFilterState state = State_Stopped;
        hr = control->GetState(10000, &state);
        if (FAILED(hr) || hr == VFW_S_STATE_INTERMEDIATE) {
            control->Stop();
        }
        Check(hr == VFW_S_STATE_INTERMEDIATE ? E_ABORT : hr, "the graph did not start running",
              o.sink == SinkKind::Device ? kExitNoDevice : kExitGraphFailed);
        try {
            WaitForEnd(events.Get(), recorder, bar, transport.get(), start, rate, result);
        } catch (...) {
            control->Stop();
            throw;
        }
        Check(control->Stop(), "cannot stop the graph");
        // The filter delivers end of stream before it reports a failure, so
        // EC_COMPLETE may stand before EC_ERRORABORT in the queue; once the
        // graph has stopped every event of the run is there to be read.
        ThrowIfTheRunFailed(events.Get());
    } catch (const RunFailure& f) {
        result.exitCode = f.exitCode;
        result.error = f.message;
    }
    result.totals = recorder.Totals();
    result.pieces = recorder.Pieces();
    result.overview = recorder.TakeOverview();
    result.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return result;
}

} // namespace KvPlay
