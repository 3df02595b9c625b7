// The objects the pipeline manager hands a filter: property bags, the per-user ticket's
// stream factory, the inter-filter communicator, the manager control and the limits.
#include <gtest/gtest.h>

#include "PipelineFixtures.h"
#include "qv/atl.h"

namespace {

using namespace qv::pipeline;
// Both bags answer an absent name with this code: the pipeline bag from GetProperty and the
// printer bag from GetString. The tests also check that the out value stays empty.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Ties one VARIANT to a scope: VariantInit runs before a bag can fill it and VariantClear runs
// when the scope ends, so a returned BSTR or interface reference is released even when an ASSERT
// leaves the test early.
class Variant {
public:
    Variant() { VariantInit(&m_value); }
    ~Variant() { VariantClear(&m_value); }
    // Returns the inner VARIANT, so that &printer can be passed straight to GetProperty as its out
    // parameter.
    VARIANT* operator&() { return &m_value; }
    VARIANT* operator->() { return &m_value; }

private:
    VARIANT m_value;
};

// Uses EXPECT because an ASSERT can't be used in a function that returns a value. After a failed
// read the loop still ends, since read was set to 0 beforehand.
std::string ReadStream(IPrintReadStream* stream)
{
    std::string bytes;
    // Five bytes at a time means the 18-byte ticket needs at least four reads, so the stream has
    // to carry its position from call to call.
    char buffer[5];
    for (;;) {
        ULONG read = 0;
        BOOL end = FALSE;
        EXPECT_EQ(stream->ReadBytes(buffer, sizeof buffer, &read, &end), S_OK);
        // Appended before the end test, because the last bytes may arrive in the same call that
        // sets the end flag.
        bytes.append(buffer, read);
        if (end || read == 0) {
            return bytes;
        }
    }
}

TEST(PipelinePropertyBag, HoldsTheFourPropertiesAFilterReads)
{
    // Only the address matters: the bag must hand back this very pointer in byref.
    int token = 0;
    PipelineProperties properties;
    properties.printerName = L"Office printer";
    properties.perUserTicket = "<psf:PrintTicket/>";
    properties.driverStrings = {{L"VP_PDL", L"XPS"}};
    properties.userToken = &token;
    ComPtr<IPrintPipelinePropertyBag> bag;
    ASSERT_EQ(CreatePipelinePropertyBag(properties, bag.put()), S_OK);

    Variant printer;
    ASSERT_EQ(bag->GetProperty(L"PrinterName", &printer), S_OK);
    ASSERT_EQ(printer->vt, VT_BSTR);
    EXPECT_EQ(std::wstring(printer->bstrVal), L"Office printer");

    Variant user;
    ASSERT_EQ(bag->GetProperty(L"UserSecurityToken", &user), S_OK);
    EXPECT_EQ(user->byref, &token);

    Variant ticket;
    ASSERT_EQ(bag->GetProperty(L"PerUserPrintTicket", &ticket), S_OK);
    ASSERT_EQ(ticket->vt, VT_UNKNOWN);
    ComPtr<IPrintReadStreamFactory> factory;
    ASSERT_EQ(ticket->punkVal->QueryInterface(IID_IPrintReadStreamFactory, factory.put_void()), S_OK);
    for (int round = 0; round < 2; ++round) {  // every stream starts at the beginning
        ComPtr<IPrintReadStream> stream;
        ASSERT_EQ(factory->GetStream(stream.put()), S_OK);
        EXPECT_EQ(ReadStream(stream.Get()), "<psf:PrintTicket/>");
    }

    Variant driver;
    ASSERT_EQ(bag->GetProperty(L"DriverPropertyBag", &driver), S_OK);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(driver->punkVal->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    auto printerBag = unknown.query<IPrinterPropertyBag>();
    ASSERT_TRUE(printerBag);
    // A scripting object: it answers for its dispatch base too.
    EXPECT_TRUE(unknown.query<IDispatch>());
    BSTR pdl = nullptr;
    ASSERT_EQ(printerBag->GetString(CComBSTR(L"VP_PDL"), &pdl), S_OK);
    EXPECT_EQ(std::wstring(pdl), L"XPS");
    // The caller owns the BSTR that GetString returns and has to free it.
    SysFreeString(pdl);
    BSTR prefix = nullptr;
    EXPECT_EQ(printerBag->GetString(CComBSTR(L"VP_OEMNsPrefix"), &prefix), kNotFound);
    EXPECT_EQ(prefix, nullptr);

    Variant missing;
    EXPECT_EQ(bag->GetProperty(L"NoSuchProperty", &missing), kNotFound);
    EXPECT_EQ(missing->vt, VT_EMPTY);
}

TEST(PipelinePropertyBag, AddReplacesAndDeleteRemoves)
{
    ComPtr<IPrintPipelinePropertyBag> bag;
    ASSERT_EQ(CreatePipelinePropertyBag({}, bag.put()), S_OK);
    // A plain VARIANT is enough here, as a VT_I4 value owns nothing that would need clearing.
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 7;
    EXPECT_EQ(bag->AddProperty(L"Count", &number), S_OK);
    number.lVal = 8;
    EXPECT_EQ(bag->AddProperty(L"Count", &number), S_OK);
    Variant got;
    ASSERT_EQ(bag->GetProperty(L"Count", &got), S_OK);
    EXPECT_EQ(got->lVal, 8);
    EXPECT_TRUE(bag->DeleteProperty(L"Count"));
    // DeleteProperty answers with a BOOL, not an HRESULT: true when the name was there, false once
    // it is gone.
    EXPECT_FALSE(bag->DeleteProperty(L"Count"));
    EXPECT_EQ(bag->AddProperty(nullptr, &number), E_POINTER);
}

TEST(PrinterPropertyBag, ValuesKeepTheirType)
{
    ComPtr<IPrinterPropertyBag> bag;
    ASSERT_EQ(CreatePrinterPropertyBag({}, bag.put()), S_OK);
    EXPECT_EQ(bag->SetBool(CComBSTR(L"Duplex"), TRUE), S_OK);
    EXPECT_EQ(bag->SetInt32(CComBSTR(L"Copies"), 3), S_OK);
    EXPECT_EQ(bag->SetString(CComBSTR(L"VP_PDL"), CComBSTR(L"PCL")), S_OK);
    BOOL duplex = FALSE;
    LONG copies = 0;
    BSTR text = nullptr;
    EXPECT_EQ(bag->GetBool(CComBSTR(L"Duplex"), &duplex), S_OK);
    EXPECT_EQ(duplex, TRUE);
    EXPECT_EQ(bag->GetInt32(CComBSTR(L"Copies"), &copies), S_OK);
    EXPECT_EQ(copies, 3);
    // No getter converts. The number 3 is not returned as text, and a bool is not read as an
    // integer.
    EXPECT_EQ(bag->GetString(CComBSTR(L"Copies"), &text), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bag->GetInt32(CComBSTR(L"Duplex"), &copies), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(bag->GetString(CComBSTR(L"VP_PDL"), &text), S_OK);
    EXPECT_EQ(std::wstring(text), L"PCL");
    SysFreeString(text);
    EXPECT_EQ(bag->GetString(CComBSTR(L"VP_PDL"), nullptr), E_POINTER);
}

TEST(InterFilterCommunicator, HandsOutTheReaderAndTheWriter)
{
    ComPtr<IPrintPipelineManagerControl> reader;  // any object will do
    ASSERT_EQ(CreatePipelineManagerControl(reader.put()), S_OK);
    ComPtr<IInterFilterCommunicator> communicator;
    ASSERT_EQ(CreateInterFilterCommunicator(reader.Get(), nullptr, communicator.put()), S_OK);
    ComPtr<IUnknown> got;
    ASSERT_EQ(communicator->RequestReader(got.put_void()), S_OK);
    EXPECT_TRUE(got.query<IPrintPipelineManagerControl>());
    ComPtr<IUnknown> writer;
    // A side that was created as null is reported as E_NOINTERFACE, and the out pointer stays
    // null.
    EXPECT_EQ(communicator->RequestWriter(writer.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(writer);
    EXPECT_EQ(communicator->RequestReader(nullptr), E_POINTER);
}

TEST(PipelineManagerControl, RecordsWhatTheFilterTold)
{
    ComPtr<IPrintPipelineManagerControl> control;
    ASSERT_EQ(CreatePipelineManagerControl(control.put()), S_OK);
    EXPECT_EQ(QueryManagerControl(control.Get()).shutdownRequests, 0u);
    EXPECT_EQ(control->RequestShutdown(E_OUTOFMEMORY, nullptr), S_OK);
    // A second request raises the count to 2 but leaves the first reason, E_OUTOFMEMORY, in place.
    EXPECT_EQ(control->RequestShutdown(S_OK, nullptr), S_OK);
    EXPECT_EQ(control->FilterFinished(), S_OK);
    ManagerControlState state = QueryManagerControl(control.Get());
    EXPECT_EQ(state.shutdownRequests, 2u);
    EXPECT_EQ(state.firstShutdownReason, E_OUTOFMEMORY);
    EXPECT_TRUE(state.filterFinished);
    // A null control is accepted and gives a state with no requests.
    EXPECT_EQ(QueryManagerControl(nullptr).shutdownRequests, 0u);
}

// The limits belong to no object, so a change reaches whatever else runs in the process. The test
// keeps the old set and puts it back at the end; it uses only EXPECT, so a failed check can't skip
// that step.
TEST(PipelineLimits, RefusesZeroLimits)
{
    Limits saved = GetLimits();
    EXPECT_GT(saved.maxPartBytes, 0u);
    Limits zero = saved;
    zero.maxMarkupDepth = 0;
    // One zero field refuses the whole set, and the limits in force stay as they were.
    EXPECT_EQ(SetLimits(zero), E_INVALIDARG);
    EXPECT_EQ(GetLimits().maxMarkupDepth, saved.maxMarkupDepth);
    Limits small = saved;
    small.maxImagePixels = 100;
    EXPECT_EQ(SetLimits(small), S_OK);
    EXPECT_EQ(GetLimits().maxImagePixels, 100u);
    EXPECT_EQ(SetLimits(saved), S_OK);
}

}  // namespace
