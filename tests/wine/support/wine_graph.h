// CWineGraph: the real KvTrksRd.dll in Wine's filter graph manager, its pin
// connected to Wine's Sample Grabber and Null Renderer, with every sample
// that reaches the grabber recorded.
//
// Use:
//   CWineGraph g;
//   ASSERT_EQ(g.Create(pEngine->Unknown()), S_OK);   // filter + tracks set
//   ASSERT_EQ(g.ConnectDirect(), S_OK);              // or Connect()
//   g.RemoveClock();                                 // full speed
//   EXPECT_EQ(g.RunToCompletion(10000), EC_COMPLETE);
//   for (const GrabbedSample& s : g.Samples()) ...
//
// Thread safety: the recording is guarded by a mutex (the grabber calls
// back on the filter's streaming thread); drive the graph from one thread.
#pragma once

#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

#include <qedit.h>

#include <mutex>
#include <vector>

struct GrabbedSample {
    std::vector<BYTE> bytes;
    HRESULT hrTime = E_FAIL; // what GetTime returned
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = false;
    bool discontinuity = false;
};

class CWineGraph : public ISampleGrabberCB {
public:
    CWineGraph() = default;
    ~CWineGraph();
    CWineGraph(const CWineGraph&) = delete;
    CWineGraph& operator=(const CWineGraph&) = delete;

    // The graph, our filter (with pTracks set when given), the grabber and
    // the renderer, all added; nothing connected yet.
    HRESULT Create(IUnknown* pTracks);
    // Our pin straight to the grabber's input, the grabber to the renderer.
    HRESULT ConnectDirect(const AM_MEDIA_TYPE* pmt = nullptr);
    // The same through the graph's intelligent connect.
    HRESULT Connect();
    // No reference clock: the renderer does not wait, the graph runs at full
    // speed.
    HRESULT RemoveClock();
    // Runs and waits for the first completion event (EC_COMPLETE,
    // EC_ERRORABORT...), returning its code, or 0 on timeout; the graph is
    // stopped afterwards. *pParam1 gets the event's first parameter.
    long RunToCompletion(DWORD dwTimeoutMs, LONG_PTR* pParam1 = nullptr);

    std::vector<GrabbedSample> Samples();
    void ClearSamples();
    size_t SampleCount();
    // All recorded bytes, in order.
    std::vector<BYTE> Bytes();

    IGraphBuilder* Graph() const { return m_pGraph; }
    IMediaControl* Control() const { return m_pControl; }
    IMediaEvent* Events() const { return m_pEvent; }
    IMediaSeeking* Seeking() const { return m_pSeeking; }
    IBaseFilter* Filter() const { return m_pFilter; }
    IKvTracksReader* Reader() const { return m_pReader; }
    IPin* OutputPin() const { return m_pOut; }
    IPin* GrabberInput() const { return m_pGrabberIn; }
    ISampleGrabber* Grabber() const { return m_pGrabber; }

    // ISampleGrabberCB, called on the streaming thread.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double SampleTime, IMediaSample* pSample) override;
    STDMETHODIMP BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) override;

private:
    IGraphBuilder* m_pGraph = nullptr;
    IMediaControl* m_pControl = nullptr;
    IMediaEvent* m_pEvent = nullptr;
    IMediaSeeking* m_pSeeking = nullptr;
    IBaseFilter* m_pFilter = nullptr;
    IKvTracksReader* m_pReader = nullptr;
    IPin* m_pOut = nullptr;
    IBaseFilter* m_pGrabberFilter = nullptr;
    ISampleGrabber* m_pGrabber = nullptr;
    IPin* m_pGrabberIn = nullptr;
    IPin* m_pGrabberOut = nullptr;
    IBaseFilter* m_pRenderer = nullptr;
    IPin* m_pRendererIn = nullptr;

    std::mutex m_lock;
    std::vector<GrabbedSample> m_samples;
};

// First pin of a filter in the given direction (a new reference), or null.
IPin* FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir);
