// What the customer, vendor and employee record pages share: their
// template's tags and the customer and vendor record's HTML.
#pragma once

#include <string>

#include "platform/db/DB.h"

namespace ks {

// The record pages' template "reports.html" offers a reports link, which
// these pages leave empty; the other button tags render as everywhere.
void RenderRecordPageTag(const std::string& name, std::string& value);

// The record's heading and field rows (a row only for a value):
// "<h2>" Name "</h2><ul class="field">" Phone, FAX, Mailing, city line "</ul>".
std::string BuildVendorCustomerClientRecord(TClientDataSet& record);
// "<h1>Contacts</h1><ul class="field">", each contact's rows, "</ul>"; empty
// without contacts.
std::string BuildVendorCustomerClientContacts(TClientDataSet& contacts);

}  // namespace ks
