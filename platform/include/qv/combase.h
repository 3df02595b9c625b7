// COM runtime: apartments, object creation, GUIDs and task memory.
#pragma once

#include "qv/unknown.h"

enum COINIT : DWORD { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_ALL = 0x17,
};

extern "C" {
// Per thread: S_OK the first time, S_FALSE when the same model is asked again,
// RPC_E_CHANGED_MODE when another model is asked for.
QV_API HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
QV_API void CoUninitialize();
QV_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
QV_API HRESULT CoCreateGuid(GUID* guid);
QV_API LPVOID CoTaskMemAlloc(SIZE_T size);
QV_API LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
QV_API void CoTaskMemFree(LPVOID block);
QV_API void CoFileTimeNow(FILETIME* now);
}

// The in-process class registry behind CoCreateInstance. The platform registers its own
// classes (DOM document, SAX reader, imaging factory); the loader registers module classes
// named by a pipeline configuration. Registering a class again replaces the factory.
using QvCreateFunction = HRESULT (*)(REFIID riid, void** ppv);
extern "C" {
QV_API HRESULT QvRegisterClassFactory(REFCLSID rclsid, IClassFactory* factory);
QV_API HRESULT QvRegisterClassFunction(REFCLSID rclsid, QvCreateFunction create);
QV_API HRESULT QvRevokeClass(REFCLSID rclsid);
}
