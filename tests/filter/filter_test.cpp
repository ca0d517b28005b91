// The filter's control interface and identity, through the module as a host
// creates it (the real DLL in win32).
#include "support/com_held.h"
#include "support/module_loader.h"
#include "support/test_engine.h"

#include <KvTrksRd/KvTrksRd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks a filter made by KvCreateFilter purely through its interfaces: defaults and stored
// properties, ownership of the tracks object, refused arguments, COM identity and its single pin.
// The fixture gives each test a new filter and its IKvTracksReader, and QueryAs moves from one
// interface to another. TearDown expects the last release to leave no reference and the module to
// be unloadable, so a test that keeps an interface pointer fails there. The junk pointer fills
// out-parameters beforehand, so that a refusal which should write NULL cannot pass by leaving them
// alone.
void* kJunkPointer() {
    return reinterpret_cast<void*>(0x1234);
}

// The word template is required because p's type depends on U; without it the compiler would read
// the < after TryAs as less-than.
template <class T, class U> CComRef<T> QueryAs(const CComRef<U>& p, REFIID riid) {
    return p.template TryAs<T>(riid);
}

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here skips the test body, but gtest still runs TearDown, which must cope
        // with empty members.
        ASSERT_EQ(KvCreateFilter(IID_IBaseFilter, m_pFilter.AsVoid()), S_OK);
        m_pReader = QueryAs<IKvTracksReader>(m_pFilter, IID_IKvTracksReader);
        ASSERT_NE(m_pReader, nullptr);
    }
    void TearDown() override {
        // The reader pointer counts on the same filter, so it has to go first or the release below
        // would not be the last.
        m_pReader.Reset();
        // Empty when creation failed, or when the test has already let the filter go, as
        // TracksObjectRules does.
        if (m_pFilter) {
            EXPECT_EQ(ReleaseHeld(m_pFilter), 0u) << "the filter must go with its last reference";
        }
        // S_OK means the module counts no live objects, so this also catches a leaked pin or
        // enumerator.
        EXPECT_EQ(KvLoadModule().pfnDllCanUnloadNow(), S_OK);
    }

    CComRef<IBaseFilter> m_pFilter;
    CComRef<IKvTracksReader> m_pReader;
};

// What a host gets when it sets nothing: StrictTrackState, Reserved3 and PlayFromPosition start at
// 1, the rest at 0.
TEST_F(FilterTest, NewFilterProperties) {
    IKvTracksReader* r = m_pReader.Get();
    EXPECT_EQ(r->GetWidestTrackChannels(), 0);
    EXPECT_EQ(r->GetReserved1(), 0);
    EXPECT_EQ(r->GetReserved2(), 0);
    EXPECT_EQ(r->GetPlaySelection(), 0);
    EXPECT_EQ(r->GetStrictTrackState(), 1);
    EXPECT_EQ(r->GetReserved3(), 1);
    EXPECT_EQ(r->GetPlayFromPosition(), 1);
    EXPECT_EQ(r->GetReaderParameter(), 0);
}

TEST_F(FilterTest, PropertiesAreStoredIndependently) {
    using Set = void (STDMETHODCALLTYPE IKvTracksReader::*)(LONG);
    using Get = LONG (STDMETHODCALLTYPE IKvTracksReader::*)();
    // The calling convention is part of these member pointer types; on 32-bit x86 the table would
    // not compile without STDMETHODCALLTYPE.
    struct Property {
        const char* name;
        Set set;
        Get get;
    } properties[] = {
        {"WidestTrackChannels", &IKvTracksReader::SetWidestTrackChannels,
         &IKvTracksReader::GetWidestTrackChannels},
        {"Reserved1", &IKvTracksReader::SetReserved1, &IKvTracksReader::GetReserved1},
        {"Reserved2", &IKvTracksReader::SetReserved2, &IKvTracksReader::GetReserved2},
        {"PlaySelection", &IKvTracksReader::SetPlaySelection, &IKvTracksReader::GetPlaySelection},
        {"StrictTrackState", &IKvTracksReader::SetStrictTrackState,
         &IKvTracksReader::GetStrictTrackState},
        {"Reserved3", &IKvTracksReader::SetReserved3, &IKvTracksReader::GetReserved3},
        {"PlayFromPosition", &IKvTracksReader::SetPlayFromPosition,
         &IKvTracksReader::GetPlayFromPosition},
        {"ReaderParameter", &IKvTracksReader::SetReaderParameter,
         &IKvTracksReader::GetReaderParameter},
    };
    // A distinct value for each, so that a setter writing the wrong member
    // shows in another getter.
    LONG value = 1000;
    // Every setter runs before the first getter, so a later write to the wrong member is caught.
    // The values follow table order: if SetReserved2 (1002) wrote Reserved1, GetReserved1 would
    // return 1002 instead of 1001.
    for (const Property& p : properties) {
        (m_pReader.Get()->*p.set)(value++);
    }
    value = 1000;
    for (const Property& p : properties) {
        EXPECT_EQ((m_pReader.Get()->*p.get)(), value++) << p.name;
    }
    (m_pReader.Get()->*properties[0].set)(-7);
    // Negative values come back unchanged, neither clamped nor refused.
    EXPECT_EQ((m_pReader.Get()->*properties[0].get)(), -7);
}

// Follows the engine's reference count through each call: 1 when created, 2 once set, 3 while
// GetTracks' result is held, and 1 again after a failed replacement or the filter's end.
TEST_F(FilterTest, TracksObjectRules) {
    void* pv = kJunkPointer();
    EXPECT_EQ(m_pReader->GetTracks(&pv), E_POINTER) << "no tracks object yet";
    EXPECT_EQ(m_pReader->GetTracks(nullptr), E_POINTER);

    // AdoptRef takes over the reference Create returned without adding one, which is why the
    // counts below start from 1.
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create());
    EXPECT_EQ(m_pReader->SetTracks(pEngine->Unknown()), S_OK);
    EXPECT_EQ(pEngine->RefCount(), 2) << "the filter holds one reference";
    EXPECT_EQ(m_pReader->SetTracks(nullptr), S_FALSE);
    EXPECT_EQ(pEngine->RefCount(), 2) << "SetTracks(NULL) keeps the held object";

    CComRef<IKvTracks> pTracks;
    ASSERT_EQ(m_pReader->GetTracks(pTracks.AsVoid()), S_OK);
    EXPECT_EQ(pTracks, static_cast<IKvTracks*>(pEngine.Get()));
    EXPECT_EQ(pEngine->RefCount(), 3) << "GetTracks hands out a new reference";
    pTracks.Reset();
    EXPECT_EQ(m_pReader->GetTracks(nullptr), E_POINTER) << "a null out-pointer never crashes";

    // An object without IKvTracks: the old reference is gone, and so is the
    // tracks object until a good one is set.
    EXPECT_EQ(m_pReader->SetTracks(m_pFilter.Get()), E_NOINTERFACE);
    // The filter's reference was dropped although the new object was refused, so only the test's
    // own is left.
    EXPECT_EQ(pEngine->RefCount(), 1);
    EXPECT_EQ(m_pReader->GetTracks(&pv), E_POINTER);

    EXPECT_EQ(m_pReader->SetTracks(pEngine->Unknown()), S_OK);
    // Both filter pointers must go before the engine's count is read, since the filter gives up
    // the tracks object only when it is destroyed.
    m_pReader.Reset();
    EXPECT_EQ(ReleaseHeld(m_pFilter), 0u);
    EXPECT_EQ(pEngine->RefCount(), 1) << "destroying the filter releases the tracks object";
    pEngine.Reset();
}

// The limits are 4 and 16, both accepted; 3 and 17 are the nearest lengths refused on either side.
TEST_F(FilterTest, PasswordLengths) {
    struct Case {
        size_t length;
        HRESULT expected;
    } cases[] = {{0, E_INVALIDARG}, {3, E_INVALIDARG},  {4, S_OK},
                 {16, S_OK},        {17, E_INVALIDARG}, {4096, E_INVALIDARG}};
    for (const Case& c : cases) {
        std::string password(c.length, 'k');
        EXPECT_EQ(m_pReader->SetPassword(password.c_str()), c.expected) << c.length;
    }
    // A null pointer has its own result, unlike the empty string, which is refused for its length.
    EXPECT_EQ(m_pReader->SetPassword(nullptr), E_POINTER);
}

// Zero and negative values get S_OK too, so a host cannot learn from the result that a rate or
// duration makes no sense.
TEST_F(FilterTest, StreamSettersAndStopRequestSucceed) {
    for (float rate : {0.5f, 0.0f, -3.0f, 2.0f}) {
        EXPECT_EQ(m_pReader->SetPlaybackRate(rate), S_OK) << rate;
    }
    for (LONG ms : {250L, 0L, -1L, 5000L}) {
        EXPECT_EQ(m_pReader->SetBufferDuration(ms), S_OK) << ms;
    }
    EXPECT_EQ(m_pReader->RequestStop(), S_OK);
}

TEST_F(FilterTest, CodecProfileOutsideWmaModeIsNotImplemented) {
    CComRef<IKvCodecProfile> pProfile = QueryAs<IKvCodecProfile>(m_pFilter, IID_IKvCodecProfile);
    ASSERT_NE(pProfile, nullptr);
    int out = 0;
    EXPECT_EQ(pProfile->SetCodecProfile(&out), E_NOTIMPL);
    EXPECT_EQ(pProfile->GetCodecProfile(&out, nullptr), E_NOTIMPL);
    // The null check comes before the not-implemented answer; the second argument may be null, as
    // the call above shows.
    EXPECT_EQ(pProfile->GetCodecProfile(nullptr, nullptr), E_POINTER);
}

// COM's identity rule: asking any interface of an object for IUnknown must give the same pointer.
TEST_F(FilterTest, InterfacesShareTheFilterIdentity) {
    CComRef<IUnknown> pIdentity = QueryAs<IUnknown>(m_pFilter, IID_IUnknown);
    ASSERT_NE(pIdentity, nullptr);
    for (const GUID* iid : {&IID_IKvTracksReader, &IID_IKvCodecProfile, &IID_IMediaFilter,
                            &IID_IPersist, &IID_IAMovieSetup}) {
        // pPart may hold a different address for each interface, so it is not compared itself;
        // only the IUnknown obtained from it is.
        CComRef<IUnknown> pPart = QueryAs<IUnknown>(m_pFilter, *iid);
        ASSERT_NE(pPart, nullptr);
        CComRef<IUnknown> pBack = QueryAs<IUnknown>(pPart, IID_IUnknown);
        EXPECT_EQ(pBack, pIdentity);
        CComRef<IBaseFilter> pFilter = QueryAs<IBaseFilter>(pPart, IID_IBaseFilter);
        EXPECT_EQ(pFilter, m_pFilter);
    }
    void* pv = kJunkPointer();
    // IPin belongs to the pin, which is a separate object, so the filter must refuse it and clear
    // the out-pointer.
    EXPECT_EQ(m_pFilter->QueryInterface(IID_IPin, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
}

TEST_F(FilterTest, SetupInterfaceRegistersNothing) {
    CComRef<IAMovieSetup> pSetup = QueryAs<IAMovieSetup>(m_pFilter, IID_IAMovieSetup);
    ASSERT_NE(pSetup, nullptr);
    EXPECT_EQ(pSetup->Register(), S_FALSE);
    EXPECT_EQ(pSetup->Unregister(), S_FALSE);
}

TEST_F(FilterTest, OneOutputPinWithSeeking) {
    CComRef<IEnumPins> pEnum;
    ASSERT_EQ(m_pFilter->EnumPins(&pEnum), S_OK);
    IPin* pins[2] = {};
    ULONG fetched = 0;
    // Two pins are asked for and only one exists, so the enumerator answers S_FALSE with a count
    // of 1.
    EXPECT_EQ(pEnum->Next(2, pins, &fetched), S_FALSE);
    CComRef<IPin> pPin = AdoptRef(pins[0]);
    CComRef<IPin> pBeyond = AdoptRef(pins[1]); // NULL, unless Next wrote past the count
    ASSERT_EQ(fetched, 1u);
    pEnum.Reset();

    PIN_INFO info{};
    ASSERT_EQ(pPin->QueryPinInfo(&info), S_OK);
    // QueryPinInfo returns the filter with a reference added; adopting it keeps the count right
    // for TearDown.
    CComRef<IBaseFilter> pPinFilter = AdoptRef(info.pFilter);
    EXPECT_EQ(std::wstring(info.achName), L"Audio output pin");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(pPinFilter, m_pFilter);
    pPinFilter.Reset();

    // Starts as the opposite direction, so the check fails if the call writes nothing.
    PIN_DIRECTION dir = PINDIR_INPUT;
    EXPECT_EQ(pPin->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_OUTPUT);
    LPWSTR id = nullptr;
    ASSERT_EQ(pPin->QueryId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), L"Audio output pin");
    // QueryId allocates the string with the COM task allocator, and the caller has to free it.
    CoTaskMemFree(id);

    CComRef<IPin> pFound;
    // The name that QueryId returned must lead back to the same pin.
    EXPECT_EQ(m_pFilter->FindPin(L"Audio output pin", &pFound), S_OK);
    EXPECT_EQ(pFound, pPin);
    pFound.Reset();

    CComRef<IMediaSeeking> pSeeking = QueryAs<IMediaSeeking>(pPin, IID_IMediaSeeking);
    ASSERT_NE(pSeeking, nullptr);
    // Seeking may be a separate part of the pin, so the way back to IPin and the shared IUnknown
    // are both checked.
    CComRef<IPin> pBack = QueryAs<IPin>(pSeeking, IID_IPin);
    EXPECT_EQ(pBack, pPin) << "the seeking part answers for the pin";
    CComRef<IUnknown> a = QueryAs<IUnknown>(pSeeking, IID_IUnknown);
    CComRef<IUnknown> b = QueryAs<IUnknown>(pPin, IID_IUnknown);
    EXPECT_EQ(a, b);
}

} // namespace
