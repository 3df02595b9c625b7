/*
 * Checks the XPath text that results from appending a feature and then an option selector, and the
 * codes returned without a framework prefix, all without loading a document.
 */
#include <gtest/gtest.h>

#include "TicketDocuments.h"
#include "TicketTestParts.h"
#include "xps/printschema/PrintSchemaQuery.h"

namespace {

using quilvane::PrintSchemaQuery;

TEST(PrintSchemaQuery, BuildsTheOptionAndScoredPropertyUnion)
{
    PrintSchemaQuery query(L"psf:");
    ASSERT_EQ(query.AppendFeature(L"psk:", L"PageOutputQuality"), S_OK);
    ASSERT_EQ(query.AppendOptionSelector(L"psk:"), S_OK);
    CComBSTR text;
    ASSERT_EQ(query.GetQuery(&text), S_OK);
    EXPECT_EQ(
        qvtest::Text(text),
        L"//psf:Feature[@name = \"psk:PageOutputQuality\"]/psf:Option | "
        L"//psf:Feature[@name = \"psk:PageOutputQuality\"]/psf:ScoredProperty[@name = \"psk:OptionName\"]/psf:Value");
}

TEST(PrintSchemaQuery, NeedsAFrameworkPrefix)
{
    // Both append calls refuse an empty framework prefix, and GetQuery reports a null output
    // pointer even though nothing was appended.
    PrintSchemaQuery query(L"");
    EXPECT_EQ(query.AppendFeature(L"psk:", L"A"), E_FAIL);
    EXPECT_EQ(query.AppendOptionSelector(L"psk:"), E_FAIL);
    EXPECT_EQ(query.GetQuery(nullptr), E_POINTER);
}

}  // namespace
