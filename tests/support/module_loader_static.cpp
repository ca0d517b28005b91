/*
 * Takes both exports' addresses at link time, so filter creation needs no lookup.
 */
#include "support/module_loader_common.h"

const KvModule& KvLoadModule() {
    static const KvModule module = {&DllGetClassObject, &DllCanUnloadNow};
    return module;
}

HRESULT KvCreateFilter(REFIID riid, void** ppv) {
    return KvCreateFilterWith(KvLoadModule(), riid, ppv);
}
