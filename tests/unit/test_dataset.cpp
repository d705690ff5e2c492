// The in-memory table: definitions, editing, setters' conversions, order,
// ranges and searches.
#include <gtest/gtest.h>

#include "platform/db/DB.h"

using namespace ks;

namespace {

// A table like a page's list of today's changes.
void MakeTasks(TClientDataSet& t) {
    // The fourth argument makes TaskRefNo required: Post refuses a row that leaves it null, as the
    // Append without a number further down shows.
    t.FieldDefs.Add("TaskRefNo", ftInteger, 0, true);
    // The size of 20 caps the text: a longer string assigned to Description is cut to its first 20
    // characters.
    t.FieldDefs.Add("Description", ftString, 20);
    t.FieldDefs.Add("THours", ftFloat);
    t.FieldDefs.Add("WorkDate", ftDate);
    t.FieldDefs.Add("Done", ftBoolean);
    // CreateDataSet turns the definitions into an open, empty table; called with no definitions it
    // raises EDatabaseError.
    t.CreateDataSet();
}

// Append opens a new row at the end and Post stores it, so each call adds one row in stored order;
// WorkDate and Done stay null.
void AddTask(TClientDataSet& t, int no, const std::string& description, double hours) {
    t.Append();
    t.FieldByName("TaskRefNo").AsInteger(no);
    t.FieldByName("Description").AsString(description);
    t.FieldByName("THours").AsFloat(hours);
    t.Post();
}

// Walks the rows from First until Eof in the table's current order and range, so it shows what an
// index or SetRange does. A null field adds an empty item. The cursor ends past the last row.
std::string Column(TClientDataSet& t, const std::string& field) {
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) {
        if (!out.empty()) out += ',';
        out += t.FieldByName(field).AsString();
    }
    return out;
}

TEST(DataSet, InMemoryTableEditing) {
    TClientDataSet t;
    EXPECT_FALSE(t.Active());
    // A table that is not yet active refuses editing.
    EXPECT_THROW(t.Append(), EDatabaseError);
    EXPECT_THROW(t.CreateDataSet(), EDatabaseError);  // no definitions
    MakeTasks(t);
    EXPECT_TRUE(t.IsEmpty());

    AddTask(t, 7, "Forms and rebar for the east footing", 2.5);
    // The 36-character text keeps only its first 20 characters, trailing blank included.
    EXPECT_EQ(t.FieldByName("Description").AsString(), "Forms and rebar for ");  // cut to its 20 characters
    AddTask(t, 3, "Pour", 4);
    t.First();
    // With no index the table keeps stored order, so the row inserted at the first row becomes row
    // 1 and the list reads 1,7,3.
    t.Insert();  // before the first row
    t.FieldByName("TaskRefNo").AsInteger(1);
    t.Post();
    EXPECT_EQ(Column(t, "TaskRefNo"), "1,7,3");

    // Setting a field needs edit mode; Cancel drops the change.
    t.First();
    // The cursor is in browse state here, so a setter raises instead of changing the row.
    EXPECT_THROW(t.FieldByName("THours").AsFloat(1), EDatabaseError);
    t.Edit();
    t.FieldByName("THours").AsFloat(9);
    EXPECT_EQ(t.State(), dsEdit);
    t.Cancel();
    // The row numbered 1 was posted without hours, so Cancel brings back null, not the 9.
    EXPECT_TRUE(t.FieldByName("THours").IsNull());

    // Moving posts an open row; Clear makes a field null again.
    t.Edit();
    // A float field parses text: "1.25" is stored as the number 1.25.
    t.FieldByName("THours").AsString("1.25");
    // Next posts the open edit before moving; the test then goes back and finds 1.25 stored.
    t.Next();
    EXPECT_EQ(t.State(), dsBrowse);
    t.First();
    EXPECT_DOUBLE_EQ(t.FieldByName("THours").AsFloat(), 1.25);
    t.Edit();
    t.FieldByName("THours").Clear();
    t.Post();
    EXPECT_TRUE(t.FieldByName("THours").IsNull());

    // A required field left null is refused and the row stays open.
    t.Append();
    t.FieldByName("Description").AsString("no number");
    // Post checks required fields and raises, but keeps the row in insert mode so it can still be
    // completed or cancelled.
    EXPECT_THROW(t.Post(), EDatabaseError);
    EXPECT_EQ(t.State(), dsInsert);
    t.Cancel();
    // Cancel discards the unposted row, so the count stays at the three rows 1,7,3.
    EXPECT_EQ(t.RecordCount(), 3);

    // Delete moves to the next row, or the previous one at the end.
    t.SetRecNo(2);
    t.Delete();
    EXPECT_EQ(t.FieldByName("TaskRefNo").AsInteger(), 3);
    t.Delete();
    EXPECT_EQ(t.FieldByName("TaskRefNo").AsInteger(), 1);
    EXPECT_EQ(t.RecordCount(), 1);

    // Edit on an empty table appends.
    t.EmptyDataSet();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_THROW(t.Delete(), EDatabaseError);
    // With no current row, Edit opens an insert instead of refusing.
    t.Edit();
    EXPECT_EQ(t.State(), dsInsert);
    t.FieldByName("TaskRefNo").AsInteger(5);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 1);
}

TEST(DataSet, SettersConvertToTheColumnType) {
    TClientDataSet t;
    t.FieldDefs.Add("S", ftSmallint);
    t.FieldDefs.Add("I", ftInteger);
    t.FieldDefs.Add("L", ftLargeint);
    t.FieldDefs.Add("F", ftFloat);
    t.FieldDefs.Add("N", ftBCD);
    t.FieldDefs.Add("D", ftDate);
    t.FieldDefs.Add("TS", ftDateTime);
    t.FieldDefs.Add("B", ftBoolean);
    t.FieldDefs.Add("T", ftWideString);
    t.CreateDataSet();
    // One open row serves every case; each case sets one field of it.
    t.Append();
    struct Case {
        const char* field;
        std::function<void(TField&)> set;
        const char* asString;  // nullptr: the setter raises EConvertError
    };
    // Each case sets one field from another type and reads it back as text, or expects
    // EConvertError. For example, 2.5 stored as an integer reads "3"; 40000 does not fit a small
    // integer; 5000000000 fits only the large integer; "1,234.5" with a group separator and the
    // day-first "31/12/2023" are refused; a date field drops the time of day; empty text stores
    // null.
    const Case cases[] = {
        {"I", [](TField& f) { f.AsString(" 42 "); }, "42"},
        {"I", [](TField& f) { f.AsFloat(2.5); }, "3"},
        {"I", [](TField& f) { f.AsString("4x"); }, nullptr},
        {"I", [](TField& f) { f.AsLargeInt(5000000000); }, nullptr},
        {"S", [](TField& f) { f.AsInteger(40000); }, nullptr},
        {"L", [](TField& f) { f.AsLargeInt(5000000000); }, "5000000000"},
        {"I", [](TField& f) { f.AsString(""); }, ""},  // empty text is null
        {"F", [](TField& f) { f.AsString("1,234.5"); }, nullptr},
        {"F", [](TField& f) { f.AsString("0.1"); }, "0.1"},
        {"F", [](TField& f) { f.AsInteger(7); }, "7"},
        {"N", [](TField& f) { f.AsFloat(12.5); }, "12.5"},
        {"D", [](TField& f) { f.AsDateTime(EncodeDate(2024, 3, 4) + 0.75); }, "3/4/2024"},  // the date only
        {"D", [](TField& f) { f.AsString("12/31/2023"); }, "12/31/2023"},
        {"D", [](TField& f) { f.AsString("31/12/2023"); }, nullptr},
        {"D", [](TField& f) { f.AsBoolean(true); }, nullptr},
        {"TS", [](TField& f) { f.AsString("2024-03-04 13:05:09"); }, "3/4/2024 1:05:09 PM"},
        {"B", [](TField& f) { f.AsString("yes"); }, "True"},
        {"B", [](TField& f) { f.AsInteger(0); }, "False"},
        {"B", [](TField& f) { f.AsString("maybe"); }, nullptr},
        {"T", [](TField& f) { f.AsFloat(2.5); }, "2.5"},
        {"T", [](TField& f) { f.AsBoolean(true); }, "True"},
        {"T", [](TField& f) { f.AsDateTime(EncodeDate(2024, 3, 4)); }, "3/4/2024"},
    };
    for (const Case& c : cases) {
        TField& f = t.FieldByName(c.field);
        SCOPED_TRACE(std::string(c.field) + " -> " + (c.asString ? c.asString : "error"));
        // Every case starts from null, so an empty result means null, and a value left by an
        // earlier case on the same field cannot show through.
        f.AsString("");  // start from null (text stays empty)
        if (!c.asString) {
            EXPECT_THROW(c.set(f), EConvertError);
            continue;
        }
        c.set(f);
        EXPECT_EQ(f.AsString(), c.asString);
    }
    // After the loop, L still holds 5000000000, its only case; Post stores the row so the getters
    // below read it.
    t.Post();
    // A value beyond 32 bits reads only as a large integer.
    EXPECT_EQ(t.FieldByName("L").AsLargeInt(), 5000000000);
    // The integer getter refuses a stored value beyond 32 bits and names both the value and the
    // field in its message.
    try {
        t.FieldByName("L").AsInteger();
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "The value 5000000000 of field 'L' does not fit in an integer; read it as a large integer");
    }
}

// Rows of (Job, WorkDate, PMID, Hours) whose text order differs from their
// typed order: "job 10" < "Job 9" as text, 10 > 9 as numbers.
void MakeReports(TClientDataSet& t) {
    // Job is text, WorkDate a date and PMID an integer, so an index on them must compare by type
    // for the orders below to hold.
    t.FieldDefs.Add("Job", ftWideString);
    t.FieldDefs.Add("WorkDate", ftDate);
    t.FieldDefs.Add("PMID", ftInteger);
    t.FieldDefs.Add("Hours", ftFloat);
    t.CreateDataSet();
    const struct {
        const char* job;
        const char* date;
        int pmid;
        double hours;
    } rows[] = {
        {"B-100", "3/10/2024", 10, 8},  {"a-200", "3/9/2024", 4, -1.5}, {"B-100", "3/9/2024", 9, 10},
        {"b-100", "3/10/2024", 2, 0.5}, {"B-100", "3/10/2024", 11, 2},  {"A-200", "12/1/2023", 7, 3},
    };
    for (const auto& r : rows) {
        t.Append();
        t.FieldByName("Job").AsString(r.job);
        t.FieldByName("WorkDate").AsString(r.date);
        t.FieldByName("PMID").AsInteger(r.pmid);
        t.FieldByName("Hours").AsFloat(r.hours);
        t.Post();
    }
    // Only PMID is set, so Job, WorkDate and Hours are null in this seventh row.
    t.Append();  // a row with nulls sorts first
    t.FieldByName("PMID").AsInteger(1);
    t.Post();
}

TEST(DataSet, IndexOrdersByTypeAndRangesAndFindKey) {
    TClientDataSet t;
    MakeReports(t);
    t.IndexFieldNames("Job;WorkDate;PMID");
    // Job is compared without regard to case: A-200 and a-200 tie and go by date (7 in 2023, then
    // 4), and the B-100 rows go by date, then by number (9 on 3/9, then 2,10,11). As text, "10"
    // would sort before "2".
    EXPECT_EQ(Column(t, "PMID"), "1,7,4,9,2,10,11");
    t.IndexFieldNames("Hours");
    // Hours sort as numbers: null, -1.5, 0.5, 2, 3, 8, 10 gives 1,4,2,11,7,10,9. As text, "10"
    // would come before "2".
    EXPECT_EQ(Column(t, "PMID"), "1,4,2,11,7,10,9");
    // An empty index name returns to stored order, with the appended null row last.
    t.IndexFieldNames("");
    EXPECT_EQ(Column(t, "PMID"), "10,4,9,2,11,7,1");  // stored order
    // A list that names an unknown field raises, and the message is EDatabaseError.
    EXPECT_THROW(t.IndexFieldNames("Job;Nope"), EDatabaseError);

    // The daily report lookup: range on (job, date), the last row has the
    // highest id; the job matches whatever its letter case.
    t.IndexFieldNames("job;workdate;pmid");
    const TDateTime day = EncodeDate(2024, 3, 10);
    // The bounds cover the first two of the three index fields, so every PMID on that job and day
    // is in range. The lower bound "b-100" and the upper "B-100" are the same key to the
    // case-blind index.
    t.SetRange({TVariant("b-100"), TVariant(day)}, {TVariant("B-100"), TVariant(day)});
    EXPECT_EQ(Column(t, "PMID"), "2,10,11");
    t.Last();
    EXPECT_EQ(t.FieldByName("PMID").AsInteger(), 11);
    // A posted row takes its place in the order and the range.
    t.Edit();
    t.FieldByName("PMID").AsInteger(1);
    t.Post();
    EXPECT_EQ(t.FieldByName("PMID").AsInteger(), 1);
    // RecNo counts within the range, not in the whole table.
    EXPECT_EQ(t.RecNo(), 1);
    t.Edit();
    // A later date moves the row out of the range, so it drops from the walk.
    t.FieldByName("WorkDate").AsString("3/11/2024");
    t.Post();
    EXPECT_EQ(Column(t, "PMID"), "2,10");
    // Range values given as text are converted to the field's type; no row falls on 3/12/2024.
    t.SetRange({TVariant("B-100"), TVariant("3/12/2024")}, {TVariant("B-100"), TVariant("3/12/2024")});
    EXPECT_TRUE(t.IsEmpty());
    t.CancelRange();
    EXPECT_EQ(t.RecordCount(), 7);

    // FindKey on the leading index fields.
    EXPECT_TRUE(t.FindKey({TVariant("A-200")}));
    EXPECT_EQ(t.FieldByName("PMID").AsInteger(), 7);
    EXPECT_TRUE(t.FindKey({TVariant("a-200"), TVariant(EncodeDate(2024, 3, 9))}));
    EXPECT_EQ(t.FieldByName("PMID").AsInteger(), 4);
    // When FindKey fails, the cursor stays where it was.
    EXPECT_FALSE(t.FindKey({TVariant("C-1")}));
    EXPECT_EQ(t.FieldByName("PMID").AsInteger(), 4);  // no move
    // A key value that cannot convert to its field's type raises EConvertError rather than
    // returning false.
    EXPECT_THROW(t.FindKey({TVariant("B-100"), TVariant("not a date")}), EConvertError);
    t.IndexFieldNames("PMID");
    // A float key matches an integer field only when equal: 9.0 finds PMID 9, whose hours are 10,
    // but 9.5 is not rounded to any row.
    EXPECT_TRUE(t.FindKey({TVariant(9.0)}));
    EXPECT_DOUBLE_EQ(t.FieldByName("Hours").AsFloat(), 10);
    EXPECT_FALSE(t.FindKey({TVariant(9.5)}));
    t.IndexFieldNames("");
    // FindKey needs an index to search, and raises EDatabaseError without one.
    EXPECT_THROW(t.FindKey({TVariant(9)}), EDatabaseError);
}

TEST(DataSet, LocateOverSeveralFields) {
    TClientDataSet t;
    MakeReports(t);
    const TDateTime day = EncodeDate(2024, 3, 10);
    // The table has no index, so Locate searches in stored order, starting at the first row, PMID
    // 10. The cases show that a search is case-sensitive unless loCaseInsensitive is given
    // ("b-100" finds 2, not 10). They also show that loPartialKey matches the start of the text,
    // and that a null value finds the row whose Job is null.
    struct Case {
        const char* fields;
        std::vector<TVariant> values;
        TLocateOptions options;
        int pmid;  // 0: not found
    } cases[] = {
        {"Job;WorkDate", {TVariant("B-100"), TVariant(day)}, {}, 10},
        {"Job;WorkDate", {TVariant("b-100"), TVariant(day)}, {}, 2},
        {"Job;WorkDate", {TVariant("A-200"), TVariant(EncodeDate(2024, 3, 9))}, {}, 0},
        {"Job;WorkDate", {TVariant("A-200"), TVariant(EncodeDate(2024, 3, 9))}, {loCaseInsensitive}, 4},
        {"Job", {TVariant("a-2")}, {loPartialKey}, 4},
        {"Job", {TVariant("A-2")}, {loPartialKey}, 7},
        {"Job;PMID", {TVariant("b-"), TVariant("2")}, {loPartialKey, loCaseInsensitive}, 2},
        {"PMID", {TVariant(11)}, {}, 11},
        {"Hours", {TVariant(-1.5)}, {}, 4},
        {"Job", {TVariant::Null()}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + " " + c.values[0].ToString());
        // Each search starts from the first stored row, so a miss leaves the cursor on PMID 10.
        t.First();
        EXPECT_EQ(t.Locate(c.fields, c.values, c.options), c.pmid != 0);
        EXPECT_EQ(t.FieldByName("PMID").AsInteger(), c.pmid != 0 ? c.pmid : 10);
    }
    // The single-value overload also matches field names without regard to case.
    EXPECT_TRUE(t.Locate("pmid", 9));
    // The number of values must match the number of named fields.
    EXPECT_THROW(t.Locate("Job;PMID", {TVariant("B-100")}), EDatabaseError);
}

}  // namespace
