// Every frame test process joins the multithreaded apartment on its main
// thread before any test runs, as a host application does before it creates
// filters: the standard allocator and Wine's graph objects need it.
#include "platform/com_apartment.h"

namespace {

const CComApartmentScope g_com(COINIT_MULTITHREADED);

} // namespace
