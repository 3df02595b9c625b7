// The pipeline property bag, the driver property bag and the stream factory of the per-user
// print ticket, as the pipeline manager hands them to a filter.
#include <map>
#include <mutex>
#include <string>

#include "MarkupReader.h"
#include "Parts.h"
#include "qv/comobject.h"
#include "qv/pipelinehost.h"
#include "qv/result.h"

namespace qv::pipeline {
namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// The bag owns the variants in its map: AddProperty stores a copy and GetProperty hands out
// another, so a caller clears its own variant without affecting the stored one.
class PipelinePropertyBag final : public QvComObject<PipelinePropertyBag, IPrintPipelinePropertyBag> {
public:
    ~PipelinePropertyBag()
    {
        // VARIANT is a plain C structure with no destructor, so the map alone would not free the
        // strings or release the interfaces held in it.
        for (auto& [name, value] : m_values) {
            VariantClear(&value);
        }
    }

    STDMETHODIMP AddProperty(LPCWSTR name, const VARIANT* value) override
    try {
        if (name == nullptr || value == nullptr) {
            return E_POINTER;
        }
        VARIANT copy;
        VariantInit(&copy);
        if (HRESULT hr = VariantCopy(&copy, value); FAILED(hr)) {
            return hr;
        }
        std::lock_guard lock(m_lock);
        // The structure is stored bit for bit, so ownership of the copy passes to the map and it
        // must not be cleared here. For a name already present try_emplace changes nothing, hence
        // the old value is freed and replaced by hand.
        auto [slot, inserted] = m_values.try_emplace(name, copy);
        if (!inserted) {
            VariantClear(&slot->second);
            slot->second = copy;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP GetProperty(LPCWSTR name, VARIANT* value) override
    try {
        if (name == nullptr || value == nullptr) {
            return E_POINTER;
        }
        // Initialises without clearing, so the caller must pass a variant that owns nothing. When
        // the name is missing it comes back as VT_EMPTY.
        VariantInit(value);
        std::lock_guard lock(m_lock);
        auto found = m_values.find(name);
        if (found == m_values.end()) {
            return kNotFound;
        }
        return VariantCopy(value, &found->second);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP_(BOOL) DeleteProperty(LPCWSTR name) override
    try {
        if (name == nullptr) {
            return FALSE;
        }
        std::lock_guard lock(m_lock);
        auto found = m_values.find(name);
        if (found == m_values.end()) {
            return FALSE;
        }
        // Has to come before the erase, which drops the structure without freeing what it owns.
        VariantClear(&found->second);
        m_values.erase(found);
        return TRUE;
    }
    QV_CATCH_RETURN_VALUE(FALSE)

private:
    std::mutex m_lock;
    std::map<std::wstring, VARIANT> m_values;
};

// A typed map: each entry remembers the type it was stored with, and a getter for another type
// returns DISP_E_TYPEMISMATCH rather than converting. A setter may replace an entry of a different
// type.
class PrinterPropertyBag final : public QvComObject<PrinterPropertyBag, IPrinterPropertyBag, IDispatch> {
public:
    explicit PrinterPropertyBag(const std::map<std::wstring, std::wstring>& strings)
    {
        for (const auto& [name, text] : strings) {
            // Driver strings all enter as Type::String, so even the text "1" cannot be read
            // through GetInt32 until SetInt32 has replaced it.
            m_values[name] = Value{Type::String, text, 0};
        }
    }

    // Late binding is not offered: the module calls the bag's methods directly.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info != nullptr) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    STDMETHODIMP GetString(BSTR name, BSTR* value) override
    try {
        if (name == nullptr || value == nullptr) {
            return E_POINTER;
        }
        *value = nullptr;
        std::lock_guard lock(m_lock);
        const Value* stored = nullptr;
        if (HRESULT hr = Lookup(name, Type::String, &stored); FAILED(hr)) {
            return hr;
        }
        *value = SysAllocStringLen(stored->text.data(), static_cast<UINT>(stored->text.size()));
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SetString(BSTR name, BSTR value) override
    try {
        // Null is refused here and not taken as the empty string; to store an empty string the
        // caller passes an empty BSTR.
        if (value == nullptr) {
            return E_POINTER;
        }
        return Set(name, Value{Type::String, std::wstring(value, SysStringLen(value)), 0});
    }
    QV_CATCH_RETURN()
    STDMETHODIMP GetBool(BSTR name, BOOL* value) override
    try {
        // Flags share the number field with integers and are not normalised: a flag set to 5 is
        // read back as 5, not as TRUE.
        return GetNumber(name, Type::Bool, value);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SetBool(BSTR name, BOOL value) override
    try {
        return Set(name, Value{Type::Bool, {}, value});
    }
    QV_CATCH_RETURN()
    STDMETHODIMP GetInt32(BSTR name, LONG* value) override
    try {
        return GetNumber(name, Type::Int32, value);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SetInt32(BSTR name, LONG value) override
    try {
        return Set(name, Value{Type::Int32, {}, value});
    }
    QV_CATCH_RETURN()
    // The host's driver bags hold strings, flags and numbers only.
    STDMETHODIMP GetBytes(BSTR, DWORD*, BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetBytes(BSTR, DWORD, BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetReadStream(BSTR, IStream**) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStream(BSTR, IStream**) override { return E_NOTIMPL; }

private:
    enum class Type { String, Bool, Int32 };
    struct Value {
        Type type;
        std::wstring text;
        LONG number;
    };

    // The caller must hold m_lock and be done with the pointer before releasing it, since Set may
    // overwrite the entry. The pointer is also set on a type mismatch, so the result has to be
    // checked before it is used.
    HRESULT Lookup(BSTR name, Type type, const Value** value)
    {
        auto found = m_values.find(name);
        if (found == m_values.end()) {
            return kNotFound;
        }
        *value = &found->second;
        return found->second.type == type ? S_OK : DISP_E_TYPEMISMATCH;
    }
    // Unlike GetString, this leaves the caller's variable untouched when the lookup fails.
    HRESULT GetNumber(BSTR name, Type type, LONG* value)
    {
        if (name == nullptr || value == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_lock);
        const Value* stored = nullptr;
        if (HRESULT hr = Lookup(name, type, &stored); FAILED(hr)) {
            return hr;
        }
        *value = stored->number;
        return S_OK;
    }
    HRESULT Set(BSTR name, Value value)
    {
        if (name == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_lock);
        m_values[name] = std::move(value);
        return S_OK;
    }

    std::mutex m_lock;
    std::map<std::wstring, Value> m_values;
};

// The streams are all made over the same extents, and those share ownership of the spool, so the
// ticket's file stays open at least as long as the factory lives.
class PrintReadStreamFactory final : public QvComObject<PrintReadStreamFactory, IPrintReadStreamFactory> {
public:
    explicit PrintReadStreamFactory(std::shared_ptr<SpoolExtents> bytes) : m_bytes(std::move(bytes)) {}

    STDMETHODIMP GetStream(IPrintReadStream** stream) override
    try {
        return MakeReadStream(PartContent{nullptr, nullptr, m_bytes}, stream);
    }
    QV_CATCH_RETURN()

private:
    std::shared_ptr<SpoolExtents> m_bytes;
};

// Passes the one reference held by the ComPtr on to the caller, and turns a failed creation into
// E_OUTOFMEMORY. The cast selects the right base of an object that may implement several
// interfaces. The out pointer must already have been checked for null.
template <class Interface, class Object>
HRESULT Hand(ComPtr<Object> made, Interface** out)
{
    if (!made) {
        return E_OUTOFMEMORY;
    }
    *out = static_cast<Interface*>(made.Detach());
    return S_OK;
}

}  // namespace

HRESULT CreatePrinterPropertyBag(const std::map<std::wstring, std::wstring>& strings, IPrinterPropertyBag** bag)
try {
    if (bag == nullptr) {
        return E_POINTER;
    }
    *bag = nullptr;
    return Hand(QvTryMakeObject<PrinterPropertyBag>(strings), bag);
}
QV_CATCH_RETURN()

HRESULT CreatePrintReadStreamFactory(std::string bytes, IPrintReadStreamFactory** factory)
try {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    std::string error;
    // The ticket gets a spool file of its own, so its bytes do not count against the output of
    // other spools. The reason text is dropped: the caller sees only STG_E_WRITEFAULT.
    auto spool = Spool::Create(&error);
    if (spool == nullptr) {
        return STG_E_WRITEFAULT;
    }
    auto extents = std::make_shared<SpoolExtents>(spool);
    if (!extents->Append(bytes.data(), bytes.size())) {
        return STG_E_WRITEFAULT;
    }
    return Hand(QvTryMakeObject<PrintReadStreamFactory>(extents), factory);
}
QV_CATCH_RETURN()

HRESULT CreatePipelinePropertyBag(const PipelineProperties& properties, IPrintPipelinePropertyBag** bag)
try {
    if (bag == nullptr) {
        return E_POINTER;
    }
    *bag = nullptr;
    auto made = QvTryMakeObject<PipelinePropertyBag>();
    if (!made) {
        return E_OUTOFMEMORY;
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(properties.printerName.c_str());
    if (value.bstrVal == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = made->AddProperty(L"PrinterName", &value);
    // The bag has its own copy by now, so the BSTR is freed here whether or not the call
    // succeeded.
    VariantClear(&value);
    if (FAILED(hr)) {
        return hr;
    }
    // By reference, so copying the variant copies the pointer and not the token behind it. The bag
    // does not own the token, which must stay valid for as long as a filter may read this
    // property.
    value.vt = VT_BYREF;
    value.byref = properties.userToken;
    if (hr = made->AddProperty(L"UserSecurityToken", &value); FAILED(hr)) {
        return hr;
    }
    VariantInit(&value);
    ComPtr<IPrintReadStreamFactory> factory;
    if (hr = CreatePrintReadStreamFactory(properties.perUserTicket, factory.put()); FAILED(hr)) {
        return hr;
    }
    value.vt = VT_UNKNOWN;
    // A borrowed pointer: VariantCopy inside AddProperty takes the bag's own reference, and the
    // ComPtr gives up this one. Clearing value afterwards would release a reference it never took.
    value.punkVal = factory.Get();
    if (hr = made->AddProperty(L"PerUserPrintTicket", &value); FAILED(hr)) {
        return hr;
    }
    ComPtr<IPrinterPropertyBag> driver;
    if (hr = CreatePrinterPropertyBag(properties.driverStrings, driver.put()); FAILED(hr)) {
        return hr;
    }
    // The type is still VT_UNKNOWN from the property before, so only the pointer has to change.
    value.punkVal = driver.Get();
    if (hr = made->AddProperty(L"DriverPropertyBag", &value); FAILED(hr)) {
        return hr;
    }
    // Handed over only once all four properties are in. On an earlier return the caller's pointer
    // stays null and the half-filled bag goes away with its ComPtr.
    return Hand(std::move(made), bag);
}
QV_CATCH_RETURN()

}  // namespace qv::pipeline
