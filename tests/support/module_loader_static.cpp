#include "support/module_loader_common.h"

#include "frame/classfactory.h"

const KvModule& KvLoadModule() {
    // Naming the factory table pulls the module's table out of kv_reader
    // before the frame's entry points, which need it, are linked.
    static const CFactoryTemplate* const pTable = g_Templates;
    (void)pTable;
    static const KvModule module = {&DllGetClassObject, &DllCanUnloadNow};
    return module;
}

HRESULT KvCreateFilter(REFIID riid, void** ppv) {
    return KvCreateFilterWith(KvLoadModule(), riid, ppv);
}
