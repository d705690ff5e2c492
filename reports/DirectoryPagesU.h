// What the directory and Quorvex pages share: the list of offered words,
// the record pages' template tags and the customer and vendor record's HTML.
#pragma once

#include <set>
#include <string>

#include "platform/db/DB.h"

namespace ks {

// Adds "<ul>", one list item per row (captionColumn as the caption, the text
// of keyColumn as the word, no small text) and "</ul>" to lines; puts every
// word into listed, the words the page will act on.
void AddListItems(TStringList& lines, TClientDataSet& rows, const std::string& captionColumn,
                  const std::string& keyColumn, std::set<std::string>& listed);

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
