// Every frame test process joins the multithreaded apartment on its main
// thread before any test runs, as a host application does before it creates
// filters: the standard allocator and Wine's graph objects need it.
#include "platform/platform.h"

namespace {

struct ComInit {
    ComInit() : hr(CoInitializeEx(NULL, COINIT_MULTITHREADED)) {}
    ~ComInit() {
        if (SUCCEEDED(hr)) {
            CoUninitialize();
        }
    }
    HRESULT hr;
};

ComInit g_comInit;

} // namespace
