// Makes the DOM document and the SAX reader creatable through CoCreateInstance.
#include "DomDocument.h"
#include "SaxXmlReader.h"
#include "qv/combase.h"

namespace {

// Runs when the platform library loads, before any caller can ask for the classes. libxml2's
// own one-time set-up runs when it is loaded, on first use (lazy/).
const bool g_registered = [] {
    QvRegisterClassFunction(CLSID_DOMDocument60, &qv::xml::DomDocument::Create);
    QvRegisterClassFunction(CLSID_SAXXMLReader60, &qv::xml::SaxXmlReader::Create);
    return true;
}();

}  // namespace
