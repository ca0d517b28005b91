/*
 * Builds a reader filter and a counting sink, joins their pins directly without a filter graph,
 * and then plays, seeks and stops the pair. The constructor gives up at the first step that fails
 * and leaves m_bConnected false, which makes Start refuse to play. A timed run goes through Start,
 * the sink's wait for the end of stream, and Stop.
 */
#include "native/bench_player.h"

#include "filter/kv_tracks_reader.h"
#include "stream/kv_tracks_stream.h"

#include <chrono>

CBenchPlayer::CBenchPlayer(const BenchFormat& format, DWORD bufferMs) {
    m_pEngine = CBenchEngine::Create(format);
    HRESULT hr = S_OK;
    CUnknown* pUnk = CKvTracksReader::CreateInstance(nullptr, &hr);
    if (pUnk == nullptr || FAILED(hr)) {
        return;
    }
    // This is the reference that the destructor gives back with NonDelegatingRelease.
    pUnk->NonDelegatingAddRef();
    m_pFilter = static_cast<CKvTracksReader*>(pUnk);
    IKvTracksReader* pControl = m_pFilter;
    if (FAILED(pControl->SetTracks(m_pEngine->Unknown()))) {
        return;
    }
    if (bufferMs != 0 && FAILED(pControl->SetBufferDuration(LONG(bufferMs)))) {
        return;
    }
    m_pSink = CBenchSink::Create();
    m_bConnected = SUCCEEDED(m_pFilter->Stream()->Connect(m_pSink->InputPin(), nullptr));
}

CBenchPlayer::~CBenchPlayer() {
    if (m_pFilter != nullptr) {
        Stop();
        if (m_bConnected) {
            // With no graph to do it, both ends of the connection are undone here, after streaming
            // has stopped and before either filter is released.
            m_pFilter->Stream()->Disconnect();
            m_pSink->InputPin()->Disconnect();
        }
        static_cast<CUnknown*>(m_pFilter)->NonDelegatingRelease();
    }
    if (m_pSink != nullptr) {
        m_pSink->Release();
    }
    m_pEngine->Release();
}

// Pausing is enough to make data flow to the end, because the sink's Receive does not wait for a
// Run.
bool CBenchPlayer::Start() {
    if (!m_bConnected) {
        return false;
    }
    m_pSink->Reset();
    // The sink first, as a graph does.
    return SUCCEEDED(m_pSink->Pause()) && SUCCEEDED(m_pFilter->Pause());
}

void CBenchPlayer::Stop() {
    if (m_pSink != nullptr) {
        m_pSink->Stop();
    }
    if (m_pFilter != nullptr) {
        m_pFilter->Stop();
    }
}

PlayResult CBenchPlayer::PlayOnce(DWORD dwTimeoutMs) {
    PlayResult r;
    const auto t0 = std::chrono::steady_clock::now();
    if (!Start()) {
        return r;
    }
    // On a timeout bComplete stays false, but the time and counts so far are still filled in.
    r.bComplete = m_pSink->WaitForEndOfStream(dwTimeoutMs);
    const auto t1 = std::chrono::steady_clock::now();
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.pieces = m_pSink->Pieces();
    r.bytes = m_pSink->Bytes();
    Stop();
    return r;
}

HRESULT CBenchPlayer::Seek(REFERENCE_TIME rtStart) {
    IMediaSeeking* pSeeking = m_pFilter->Stream();
    return pSeeking->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning);
}
