// Shared routines of the pages: the HTML list and button builders, control,
// date, time and text utilities, picture conversion and the descrambler of
// the database credentials.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/db/DB.h"
#include "platform/web/Web.h"

namespace ks {

// ---------------------------------------------------------------- constants
inline const std::string UL_OPEN = "<ul>";
inline const std::string UL_CLOSE = "</ul>";
inline const std::string ACTION_FILTER = "ActionFilter";
inline const std::string ACTION_BACK = "backButton";
inline const std::string ACTION_NEW = "newButton";
inline const std::string ACTION_SAVE = "saveButton";
inline const std::string ACTION_HOME = "homeButton";
inline const std::string ACTION_TOTALS = "totalsButton";
inline const std::string ACTION_DELETE = "deleteButton";
inline const std::string ACTION_DELETE_GENERAL = "deleteButton";
inline const std::string ACTION_DELETE_ALL = "Delete All";
inline const std::string ACTION_REPORTS = "reportsButton";
inline const std::string QUESTION_DELETE_RECORD = "Do you want to delete this record?";
inline const std::string QUESTION_DELETE_ALL = "Do you want to delete all?";
inline const std::string QUESTION_DELETE_CREW = "Delete this crew?";

// ---------------------------------------------------------------- builders
// Every text is escaped for its place; plain texts give the documented HTML.
// BuildFieldRow's kinds.
inline constexpr int FIELD_TEL = 0;
inline constexpr int FIELD_MAILTO = 1;
inline constexpr int FIELD_ACTION = 2;
inline constexpr int FIELD_TEXT = 3;
// The label of an address's second line: markup on purpose, an empty label.
// BuildFieldRow writes this one caption as it stands.
inline const std::string FIELD_LABEL_BLANK = "&nbsp;";
std::string BuildListItem(const std::string& caption, const std::string& id, const std::string& smallText);
std::string BuildDoubleRowItem(const std::string& caption, const std::string& id, const std::string& smallText,
                               const std::string& secondCaption);
std::string BuildConfirmListItem(const std::string& caption, const std::string& id, const std::string& smallText,
                                 const std::string& question);
std::string BuildFieldRow(const std::string& caption, int kind, const TField& field);
std::string BrToCR(const std::string& text);
// The template processor's handler for tags it does not know.
void RenderButtonTag(const std::string& name, std::string& value);

// ---------------------------------------------------------------- utilities
TDateTime SafeEncodeDate(int year, int month, int day);  // raises Exception "Invalid date"
// The key of a "key=description" item; an item without "=" is its own key.
std::string ItemKey(const std::string& item);
std::string SelectedKeyOrZero(const TIWComboBox* combo);
std::string SelectedKeyOrEmpty(const TIWComboBox* combo);
std::string SelectedKeyOrMinusOne(const TIWComboBox* combo);
bool ComboHasSelection(const TIWComboBox* combo);
bool EditHasText(const TIWEdit* edit);
void SelectFirstItem(TIWComboBox* combo);
// Selects a stored value again: the first item whose key (the part before the
// first "=") or whole text equals it, ignoring letter case; else nothing.
void SelectStoredValue(TIWComboBox* combo, const std::string& value);
// The first item whose whole text equals a typed entry, no-break spaces read
// as blanks and letter case ignored; -1 when none does.
int TypedItemIndex(const TIWComboBox* combo, const std::string& typed);
void CopyThroughStream(const TStringList& source, TStringList& destination);
// A year picker: the years from the one after the current date's down to
// firstYear, newest first, without a selection. The year after lets a
// period (or a date) of the last days of December run into January.
void FillYearItems(TIWComboBox* years, int firstYear);
// Selects the year in a picker of FillYearItems, adding it in its place
// when the picker lacks it, so that a picker always shows the date it holds.
void SelectYearItem(TIWComboBox* years, int year);
TStringList GetSelectedItems(const TIWListbox* listBox);
// Ties the captions of the page's regions to their fields: a label with a
// text and no click of its own, directly followed in its region by fields
// that a label can focus (edit, memo, drop-down, list box, date picker),
// becomes the label of the first of them that is shown (else of the first). Captions tied
// before are kept; labels placed by the template are left to it.
void TieCaptions(TIWAppForm* page);
// Names the fields that share one caption by the caption and their part,
// e.g. ("Start Time", {{hour, "hour"}, {minute, "minute"}, {marker, "AM or PM"}}).
// The caption loses a trailing colon, asterisk or blank.
void NameFieldParts(const std::string& caption, std::initializer_list<std::pair<TIWControl*, const char*>> parts);
TDateTime CombosToTime(const TIWComboBox* hourCombo, const TIWComboBox* minuteCombo, const TIWComboBox* amPmCombo);
TDateTime ParseTimeText(const std::string& text);
std::string ValueUnlessBlank(const std::string& value, const std::string& blankMarker, const std::string& def);
std::string MakeSafeFileName(const std::string& text);
std::string AbbreviateText(const std::string& text, int n);
std::string TruncateWithEllipsis(const std::string& text, int n);
std::string RandomDigits();

// ---------------------------------------------------------------- pictures
// The owner of the turns of picture work (TPictureWork) a session asks for:
// its signed-in user, by company and user id, so that one user holds at most
// one turn across all its sessions; before sign-in, the session.
std::string PictureOwner(const TIWApplication& app);
// The same for the session of the current request; "" outside a request.
std::string PictureOwner();
// Each checks the source's header (CheckPictureFile), then holds one turn of
// picture work for the current request's owner from the read to the written
// file; EPictureBusy when no turn came.
bool ConvertToJpeg(const std::string& sourceFile, const std::string& destFile);
bool MakeJpegThumbnail(const std::string& sourceFile, const std::string& destFile);
// Writes a failure about a server file to the log (standard error) with the
// file's path: users see only messages that name no folder of the server.
void LogFileFailure(const std::string& path, const std::string& what);
// The thumbnail's size: the longer side 100, the other scaled with integer
// division but at least 1; raises Exception for a width or height of 0.
inline constexpr int kThumbnailSide = 100;
struct TThumbnailSize {
    int Width;
    int Height;
};
TThumbnailSize ThumbnailSize(int width, int height);

// ---------------------------------------------------------------- credentials
// The descrambler's key: initial key, multiplier and addend. Read from the
// environment (KESTRANE_SCRAMBLE_KEY, KESTRANE_SCRAMBLE_MULTIPLIER,
// KESTRANE_SCRAMBLE_ADDEND, decimal or 0x-hex) with built-in defaults.
struct TScrambleKey {
    uint16_t InitialKey;
    uint16_t Multiplier;
    uint16_t Addend;
};
TScrambleKey ScrambleKeyFromEnvironment();
// Plain text of a scrambled value. Each character of the value is a code
// point 0..255 written in UTF-8; the result is likewise.
std::string DescrambleSetting(const std::string& value, uint16_t key);
std::string DescrambleSetting(const std::string& value, const TScrambleKey& key);
// The inverse, used by kestrane-scramble.
std::string ScrambleSetting(const std::string& plain, const TScrambleKey& key);

}  // namespace ks
