// kvtracks: URLs: a tracks object published under a name opens, through the
// scheme handler registered in-process and Wine's source resolver, as a new
// media source over that object, which reads as the host's own source does.
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

namespace {

// The host source gets no tracks. It is there to hand out the scheme interface and to keep it
// usable while a test runs, so the engine is reached only through published names.
class MfScheme : public ::testing::Test {
protected:
    void SetUp() override {
        TestEngineConfig config;
        config.sampleRate = 22050;
        config.lengthFrames = 22050;
        m_pEngine = CTestEngine::Create(config);
        ASSERT_EQ(MfCreateSource(nullptr, &m_pHostSource), S_OK);
        ASSERT_EQ(m_pHostSource->QueryInterface(IID_IKvTracksScheme, m_pScheme.AsVoid()), S_OK);
    }
    void TearDown() override {
        // The interface comes from the host source, so it goes first. The engine's own release
        // comes last and has to return 0, which fails if a source or a published name still holds
        // it.
        m_pScheme.Reset();
        if (m_pHostSource) {
            m_pHostSource->Shutdown();
            m_pHostSource.Reset();
        }
        EXPECT_EQ(m_pEngine->LiveReaders(), 0);
        EXPECT_EQ(m_pEngine->Release(), 0u) << "every reference released";
    }
    CTestEngine* m_pEngine = nullptr;
    CComRef<IMFMediaSource> m_pHostSource;
    CComRef<IKvTracksScheme> m_pScheme;
};

TEST_F(MfScheme, PublishedNamesOpenThroughTheSourceResolver) {
    CWatchdog watchdog(60);
    // An empty name and a null name are told apart by their error codes, and neither publishes
    // anything.
    EXPECT_EQ(m_pScheme->PublishTracks(L"", m_pEngine->Unknown()), E_INVALIDARG);
    EXPECT_EQ(m_pScheme->PublishTracks(nullptr, m_pEngine->Unknown()), E_POINTER);
    ASSERT_EQ(m_pScheme->PublishTracks(L"session1", m_pEngine->Unknown()), S_OK);
    CComRef<IMFActivate> pActivate;
    ASSERT_EQ(m_pScheme->GetSchemeHandlerActivate(&pActivate), S_OK);
    ASSERT_EQ(MFRegisterLocalSchemeHandler(KVTRACKS_URL_SCHEME, pActivate.Get()), S_OK);

    CComRef<IMFSourceResolver> pResolver;
    ASSERT_EQ(MFCreateSourceResolver(&pResolver), S_OK);
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    CComRef<IUnknown> pObject;
    ASSERT_EQ(pResolver->CreateObjectFromURL(L"kvtracks:session1", MF_RESOLUTION_MEDIASOURCE,
                                             nullptr, &type, &pObject),
              S_OK);
    EXPECT_EQ(type, MF_OBJECT_MEDIASOURCE);
    CComRef<IMFMediaSource> pSource;
    ASSERT_EQ(pObject->QueryInterface(IID_IMFMediaSource, pSource.AsVoid()), S_OK);
    // The untyped reference is dropped here so that pSource is the test's only hold on the opened
    // object, and the variable is empty again for the later resolver calls.
    pObject.Reset();
    std::vector<MfPiece> pieces;
    ASSERT_EQ(MfReadAllSync(pSource.Get(), pieces), S_OK);
    pSource->Shutdown();
    pSource.Reset();
    uint64_t off = 0;
    for (const MfPiece& p : pieces) {
        // The check passes when the mismatch index equals the piece's size. The running offset
        // ties each piece to the end of the one before, so a lost or repeated piece fails here.
        ASSERT_EQ(FirstPatternMismatch(p.bytes.data(), p.bytes.size(), off), p.bytes.size());
        off += p.bytes.size();
    }
    // 22050 frames of 4 bytes make 88200 bytes, so a stream cut short fails even if its bytes
    // match.
    EXPECT_EQ(off, 22050u * 4);

    EXPECT_NE(pResolver->CreateObjectFromURL(L"kvtracks:unknown", MF_RESOLUTION_MEDIASOURCE,
                                             nullptr, &type, &pObject),
              S_OK);
    EXPECT_EQ(m_pScheme->WithdrawTracks(L"session1"), S_OK);
    // S_FALSE is a success code, so a test with FAILED would not notice that the name was already
    // gone.
    EXPECT_EQ(m_pScheme->WithdrawTracks(L"session1"), S_FALSE);
    EXPECT_NE(pResolver->CreateObjectFromURL(L"kvtracks:session1", MF_RESOLUTION_MEDIASOURCE,
                                             nullptr, &type, &pObject),
              S_OK)
        << "a withdrawn name opens nothing";
}

} // namespace
