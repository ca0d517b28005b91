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

#include "platform/com_ref.h"
#include "platform/platform.h"
#include "support/find_pin.h"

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

    IGraphBuilder* Graph() const { return m_pGraph.Get(); }
    IMediaControl* Control() const { return m_pControl.Get(); }
    IMediaEvent* Events() const { return m_pEvent.Get(); }
    IMediaSeeking* Seeking() const { return m_pSeeking.Get(); }
    IBaseFilter* Filter() const { return m_pFilter.Get(); }
    IKvTracksReader* Reader() const { return m_pReader.Get(); }
    IPin* OutputPin() const { return m_pOut.Get(); }
    IPin* GrabberInput() const { return m_pGrabberIn.Get(); }
    ISampleGrabber* Grabber() const { return m_pGrabber.Get(); }
    // The allocator our pin and the grabber agreed on (the grabber input's),
    // empty before a connection or when the input has none.
    CComRef<IMemAllocator> GrabberAllocator() const;

    // ISampleGrabberCB, called on the streaming thread.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double SampleTime, IMediaSample* pSample) override;
    STDMETHODIMP BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) override;

private:
    CComRef<IGraphBuilder> m_pGraph;
    CComRef<IMediaControl> m_pControl;
    CComRef<IMediaEvent> m_pEvent;
    CComRef<IMediaSeeking> m_pSeeking;
    CComRef<IBaseFilter> m_pFilter;
    CComRef<IKvTracksReader> m_pReader;
    CComRef<IPin> m_pOut;
    CComRef<IBaseFilter> m_pGrabberFilter;
    CComRef<ISampleGrabber> m_pGrabber;
    CComRef<IPin> m_pGrabberIn;
    CComRef<IPin> m_pGrabberOut;
    CComRef<IBaseFilter> m_pRenderer;
    CComRef<IPin> m_pRendererIn;

    std::mutex m_lock;
    std::vector<GrabbedSample> m_samples;
};
