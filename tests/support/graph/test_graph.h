// CTestGraph: a stand-in filter graph for tests without a graph manager. It
// answers IFilterGraph (every method E_NOTIMPL) and, unless told not to,
// IMediaEventSink, and records each event a filter sends through Notify. It
// is not a frame object, so it does not count among the live objects.
//
// Use: pFilter->JoinFilterGraph(&graph, L"name"), run, then graph.Events().
// A filter holds the graph without a reference, so the graph is an ordinary
// object that must outlive the filter's membership (JoinFilterGraph(NULL,
// NULL) before it goes). Thread safety: Notify and Events from any thread.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

struct GraphEvent {
    LONG lCode;
    LONG_PTR lParam1;
    LONG_PTR lParam2;
};

class CTestGraph : public IFilterGraph, public IMediaEventSink {
public:
    explicit CTestGraph(bool bOfferSink = true) : m_bOfferSink(bOfferSink) {}
    virtual ~CTestGraph() = default;

    std::vector<GraphEvent> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool WaitForEvent(LONG lCode, DWORD dwTimeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs), [&] {
            for (const GraphEvent& e : m_events) {
                if (e.lCode == lCode) {
                    return true;
                }
            }
            return false;
        });
    }

    // IUnknown: counted for form's sake; the object is not deleted by Release.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == NULL) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
            *ppv = static_cast<IFilterGraph*>(this);
        } else if (m_bOfferSink && riid == IID_IMediaEventSink) {
            *ppv = static_cast<IMediaEventSink*>(this);
        } else {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    LONG RefCount() const { return m_cRef; }

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    // IMediaEventSink
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
        m_changed.notify_all();
        return S_OK;
    }

private:
    const bool m_bOfferSink;
    std::atomic<LONG> m_cRef{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<GraphEvent> m_events;
};
