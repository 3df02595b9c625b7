// The OLE string and variant wrappers in the style of ATL.
//
// Allocation failures inside the wrappers throw CAtlException carrying E_OUTOFMEMORY. The
// exception is deliberately not a std::exception, so a boundary that maps exceptions
// reports it as unexpected.
#pragma once

#include <memory>
#include <utility>

#include "qv/oleauto.h"

class CAtlException {
public:
    explicit CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }

    HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

// Owns one BSTR. A null m_str is the empty string.
class CComBSTR {
public:
    CComBSTR() noexcept = default;
    CComBSTR(std::nullptr_t) noexcept {}
    CComBSTR(LPCOLESTR text) : m_str(Duplicate(text)) {}
    CComBSTR(UINT length, LPCOLESTR text) : m_str(SysAllocStringLen(text, length))
    {
        if (m_str == nullptr) {
            AtlThrow(E_OUTOFMEMORY);
        }
    }
    CComBSTR(const CComBSTR& other) : m_str(other.CopyOrThrow()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other)
    {
        if (this != std::addressof(other)) {
            BSTR copy = other.CopyOrThrow();
            SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        if (this != std::addressof(other)) {
            SysFreeString(m_str);
            m_str = std::exchange(other.m_str, nullptr);
        }
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR text)
    {
        if (text != m_str) {
            BSTR copy = Duplicate(text);
            SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    // Out-parameter access: the string held so far is freed first.
    BSTR* operator&() noexcept
    {
        Empty();
        return &m_str;
    }
    bool operator!() const noexcept { return m_str == nullptr; }

    UINT Length() const noexcept { return SysStringLen(m_str); }
    UINT ByteLength() const noexcept { return SysStringByteLen(m_str); }

    void Empty() noexcept
    {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    void Attach(BSTR text) noexcept
    {
        if (text != m_str) {
            SysFreeString(m_str);
            m_str = text;
        }
    }
    [[nodiscard]] BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    // A new BSTR with the same characters (embedded zeros kept), or null on failure.
    [[nodiscard]] BSTR Copy() const noexcept
    {
        return m_str == nullptr ? nullptr : SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ByteLength());
    }
    HRESULT CopyTo(BSTR* target) const noexcept
    {
        if (target == nullptr) {
            return E_POINTER;
        }
        *target = Copy();
        return (*target == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT Append(LPCOLESTR text, UINT length) noexcept
    {
        if (length == 0) {
            return S_OK;
        }
        if (text == nullptr) {
            return E_INVALIDARG;
        }
        const UINT old = Length();
        if (length > ~UINT{0} - old) {
            return E_OUTOFMEMORY;
        }
        BSTR joined = SysAllocStringLen(nullptr, old + length);
        if (joined == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (UINT i = 0; i < old; ++i) {
            joined[i] = m_str[i];
        }
        for (UINT i = 0; i < length; ++i) {
            joined[old + i] = text[i];
        }
        SysFreeString(m_str);
        m_str = joined;
        return S_OK;
    }
    HRESULT Append(LPCOLESTR text) noexcept { return text == nullptr ? S_OK : Append(text, Measure(text)); }
    HRESULT Append(const CComBSTR& other) noexcept { return AppendBSTR(other.m_str); }
    HRESULT AppendBSTR(BSTR text) noexcept { return Append(text, SysStringLen(text)); }
    CComBSTR& operator+=(LPCOLESTR text)
    {
        HRESULT hr = Append(text);
        if (FAILED(hr)) {
            AtlThrow(hr);
        }
        return *this;
    }

    BSTR m_str = nullptr;

private:
    static UINT Measure(LPCOLESTR text) noexcept
    {
        UINT length = 0;
        while (text[length] != 0) {
            ++length;
        }
        return length;
    }
    static BSTR Duplicate(LPCOLESTR text)
    {
        if (text == nullptr) {
            return nullptr;
        }
        BSTR copy = SysAllocString(text);
        if (copy == nullptr) {
            AtlThrow(E_OUTOFMEMORY);
        }
        return copy;
    }
    BSTR CopyOrThrow() const
    {
        BSTR copy = Copy();
        if (copy == nullptr && m_str != nullptr) {
            AtlThrow(E_OUTOFMEMORY);
        }
        return copy;
    }
};

// A VARIANT that clears itself. Copies that cannot be made leave VT_ERROR and throw.
class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    CComVariant(const VARIANT& other) : CComVariant() { CopyOrThrow(&other); }
    CComVariant(const CComVariant& other) : CComVariant() { CopyOrThrow(&other); }
    CComVariant(CComVariant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
    CComVariant(LPCOLESTR text) : CComVariant()
    {
        vt = VT_BSTR;
        bstrVal = nullptr;
        if (text != nullptr) {
            bstrVal = SysAllocString(text);
            if (bstrVal == nullptr) {
                Fail(E_OUTOFMEMORY);
            }
        }
    }
    CComVariant(const CComBSTR& text) : CComVariant()
    {
        vt = VT_BSTR;
        bstrVal = text.Copy();
        if (bstrVal == nullptr && text.m_str != nullptr) {
            Fail(E_OUTOFMEMORY);
        }
    }
    CComVariant(bool value) noexcept : CComVariant()
    {
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    CComVariant(int value) noexcept : CComVariant()
    {
        vt = VT_I4;
        lVal = value;
    }
    CComVariant(unsigned value) noexcept : CComVariant()
    {
        vt = VT_UI4;
        ulVal = value;
    }
    CComVariant(double value) noexcept : CComVariant()
    {
        vt = VT_R8;
        dblVal = value;
    }
    CComVariant(IUnknown* object) noexcept : CComVariant()
    {
        vt = VT_UNKNOWN;
        punkVal = object;
        if (object != nullptr) {
            object->AddRef();
        }
    }
    ~CComVariant() { VariantClear(this); }

    CComVariant& operator=(const CComVariant& other)
    {
        if (this != std::addressof(other)) {
            CopyOrThrow(&other);
        }
        return *this;
    }
    CComVariant& operator=(CComVariant&& other) noexcept
    {
        if (this != std::addressof(other)) {
            VariantClear(this);
            static_cast<VARIANT&>(*this) = other;
            VariantInit(&other);
        }
        return *this;
    }
    CComVariant& operator=(const VARIANT& other)
    {
        if (this != std::addressof(other)) {
            CopyOrThrow(&other);
        }
        return *this;
    }

    HRESULT Clear() noexcept { return VariantClear(this); }
    HRESULT Copy(const VARIANT* source) noexcept { return VariantCopy(this, Source(source)); }
    // Moves the value into target (which is cleared first) and leaves this empty.
    HRESULT Detach(VARIANT* target) noexcept
    {
        if (target == nullptr) {
            return E_POINTER;
        }
        HRESULT hr = VariantClear(target);
        if (SUCCEEDED(hr)) {
            *target = *this;
            VariantInit(this);
        }
        return hr;
    }
    // Takes over source's value and leaves source empty.
    HRESULT Attach(VARIANT* source) noexcept
    {
        if (source == nullptr) {
            return E_INVALIDARG;
        }
        HRESULT hr = VariantClear(this);
        if (SUCCEEDED(hr)) {
            static_cast<VARIANT&>(*this) = *source;
            VariantInit(source);
        }
        return hr;
    }
    // The variant's address, for inputs and outputs alike: it clears nothing, because
    // `&value` is how a CComVariant is passed as an input. Outputs that must not leak the
    // old value use put().
    VARIANT* operator&() noexcept { return this; }
    const VARIANT* operator&() const noexcept { return this; }
    // Out-parameter access: the value held so far is cleared first.
    VARIANT* put() noexcept
    {
        VariantClear(this);
        return this;
    }

private:
    [[noreturn]] void Fail(HRESULT hr)
    {
        vt = VT_ERROR;
        scode = hr;
        AtlThrow(hr);
    }
    // The system's VariantCopy takes its source as a plain pointer although it only reads it.
    static VARIANT* Source(const VARIANT* source) noexcept { return const_cast<VARIANT*>(source); }
    void CopyOrThrow(const VARIANT* source)
    {
        HRESULT hr = VariantCopy(this, Source(source));
        if (FAILED(hr)) {
            Fail(hr);
        }
    }
};
