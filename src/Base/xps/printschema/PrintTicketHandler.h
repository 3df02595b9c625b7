// The print ticket form of the schema handler: the root element is PrintTicket.
#pragma once

#include "xps/printschema/PrintSchemaHandler.h"

namespace quilvane {

class PrintTicketHandler : public PrintSchemaHandler {
public:
    explicit PrintTicketHandler(IXMLDOMDocument2* document) : PrintSchemaHandler(L"PrintTicket", document) {}
};

}  // namespace quilvane
