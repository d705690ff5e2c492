/*
 * Helpers shared by the directory pages: a list of links from result rows, the record pages'
 * template tags, and a customer's record and contacts as HTML field rows.
 */
#include "reports/DirectoryPagesU.h"

#include "core/KSUtils.h"

namespace ks {

// The list is wrapped in UL_OPEN and UL_CLOSE even when there are no rows. Keys are added to
// listed without clearing it, so the caller clears it first.
void AddListItems(TStringList& lines, TClientDataSet& rows, const std::string& captionColumn,
                  const std::string& keyColumn, std::set<std::string>& listed) {
    lines.Add(UL_OPEN);
    for (rows.First(); !rows.Eof(); rows.Next()) {
        const std::string key = rows.FieldByName(keyColumn).AsString();
        lines.Add(BuildListItem(rows.FieldByName(captionColumn).AsString(), key, ""));
        listed.insert(key);
    }
    lines.Add(UL_CLOSE);
}

void RenderRecordPageTag(const std::string& name, std::string& value) {
    // For ReportsButton, value is left untouched, so the tag renders as nothing.
    if (name == "ReportsButton") return;
    RenderButtonTag(name, value);
}

// The name is escaped here, and each field row is built by BuildFieldRow according to its kind.
std::string BuildVendorCustomerClientRecord(TClientDataSet& record) {
    std::string html = "<h2>" + HtmlEscape(record.FieldByName("Name").AsString()) + "</h2>";
    html += "<ul class=\"field\">";
    html += BuildFieldRow("Phone", FIELD_TEL, record.FieldByName("Phone"));
    html += BuildFieldRow("FAX", FIELD_TEL, record.FieldByName("Fax"));
    html += BuildFieldRow("Mailing", FIELD_TEXT, record.FieldByName("MailingAddress"));
    // The blank-label row continues the mailing address on a second line.
    html += BuildFieldRow(FIELD_LABEL_BLANK, FIELD_TEXT, record.FieldByName("MailingCityStateZip"));
    html += "</ul>";
    return html;
}

std::string BuildVendorCustomerClientContacts(TClientDataSet& contacts) {
    // With no contacts, the heading is left out as well.
    if (contacts.IsEmpty()) return "";
    std::string html = "<h1>Contacts</h1><ul class=\"field\">";
    // Each contact adds four rows to a single list.
    for (contacts.First(); !contacts.Eof(); contacts.Next()) {
        html += BuildFieldRow("Name", FIELD_TEXT, contacts.FieldByName("FullName"));
        html += BuildFieldRow("Title", FIELD_TEXT, contacts.FieldByName("Title"));
        html += BuildFieldRow("Phone", FIELD_TEL, contacts.FieldByName("OfficePhone"));
        html += BuildFieldRow("EMail", FIELD_MAILTO, contacts.FieldByName("EmailAddress"));
    }
    html += "</ul>";
    return html;
}

}  // namespace ks
