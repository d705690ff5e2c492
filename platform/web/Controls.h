// The controls of the web-forms layer: each renders one element with its
// name as id and takes back what the browser posts. Part of Web.h, which
// pages include.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "platform/rtl/SysUtils.h"

namespace ks {

class TIWApplication;
class TIWAppForm;
class TIWRegion;
class TIWServerControllerBase;

using TNotifyEvent = std::function<void(TObject* sender)>;
// EventParams carries name=value lines: the callback parameters, the key code
// of a key event, and so on.
using TIWAsyncEvent = std::function<void(TObject* sender, TStringList& eventParams)>;

// ---------------------------------------------------------------- colours and layout

// A colour value as the pages write it: $00BBGGRR (so $0000FF is red), or a
// system colour ($FF0000nn, nn the system colour index).
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                        clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                        clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                        clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
inline constexpr TColor clScrollBar = 0xFF000000, clBackground = 0xFF000001, clActiveCaption = 0xFF000002,
                        clInactiveCaption = 0xFF000003, clMenu = 0xFF000004, clWindow = 0xFF000005,
                        clWindowFrame = 0xFF000006, clMenuText = 0xFF000007, clWindowText = 0xFF000008,
                        clCaptionText = 0xFF000009, clActiveBorder = 0xFF00000A, clInactiveBorder = 0xFF00000B,
                        clAppWorkSpace = 0xFF00000C, clHighlight = 0xFF00000D, clHighlightText = 0xFF00000E,
                        clBtnFace = 0xFF00000F, clBtnShadow = 0xFF000010, clGrayText = 0xFF000011,
                        clBtnText = 0xFF000012, clInactiveCaptionText = 0xFF000013, clBtnHighlight = 0xFF000014,
                        cl3DDkShadow = 0xFF000015, cl3DLight = 0xFF000016, clInfoText = 0xFF000017,
                        clInfoBk = 0xFF000018;
inline constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
// The CSS colour ("#rrggbb") of a colour value; "" for clNone, clDefault and
// values that name no colour (the control then keeps the style sheet's).
std::string ColorToCss(TColor color);

// A coordinate of a control placed by position. Assigning it, 0 included,
// places the control by coordinates inside its region.
class TCoord {
public:
    TCoord() = default;
    TCoord& operator=(int value) {
        value_ = value;
        assigned_ = true;
        return *this;
    }
    TCoord& operator+=(int delta) { return *this = value_ + delta; }
    TCoord& operator-=(int delta) { return *this = value_ - delta; }
    operator int() const { return value_; }
    bool Assigned() const { return assigned_; }

private:
    int value_ = 0;
    bool assigned_ = false;
};

// How a control fills its region: alTop stacks it at the top, as wide as the
// region; alClient lets it take the region's whole width.
enum class TAlign { alNone, alTop, alClient };
// The edges of its region a positioned control keeps its distance to. With
// both akLeft and akRight (and a region of known width) it stretches with
// the region.
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

// ---------------------------------------------------------------- escaping

std::string HtmlEscape(const std::string& s);         // element text and attribute values
std::string JsStringEscape(const std::string& s);     // inside a '...' JavaScript string
std::string JsInAttributeEscape(const std::string& s);  // JsStringEscape, then HtmlEscape
std::string JsInHrefEscape(const std::string& s);       // inside javascript:f('...') of an href
std::string UrlEncode(const std::string& s);          // percent-encoding of a path segment or query value
// Percent-decoding ('+' stays unless plusAsSpace); false for a broken escape.
bool UrlDecode(const std::string& s, std::string& out, bool plusAsSpace = false);

// ---------------------------------------------------------------- controls

// The base of every control. Name is the element id and the post name.
class TIWControl : public TObject {
public:
    TIWControl(TIWAppForm* form, const std::string& name);
    ~TIWControl() override;

    TIWAppForm* Form() const { return form_; }
    const std::string& Name() const { return name_; }
    TIWRegion* Parent() const { return parent_; }
    void SetParent(TIWRegion* parent);
    // Creation order on the page: children keep it inside their region.
    unsigned long long Sequence() const { return sequence_; }
    // Moves the control into sibling's region, right after sibling and
    // after the controls placed after it before (a line under a field).
    void PlaceAfter(const TIWControl& sibling);

    bool Visible = true;
    bool Enabled = true;
    // The page's order of its fields. Templates and regions lay fields out in
    // that order, so the browser's own order (the phone keyboard's next key)
    // follows it; no tabindex is written, which would put the fields before
    // the title bar and every other link.
    int TabOrder = -1;
    std::string Css;   // CSS class
    std::string Hint;  // title attribute
    // What assistive technology calls a control that no caption names (a
    // cell of a grid, the minutes beside an hour): aria-label.
    std::string AriaLabel;
    // Extra attributes written as they stand into the element (set only by
    // the program, never from input), e.g. "onkeypress=return submitenter(this,event)".
    std::string ExtraTagParams;
    // Script run by the browser on an element event: event name ("onLoad",
    // "onKeyDown", ...) to lines of script. Set only by the program.
    std::map<std::string, TStringList> ScriptEvents;

    // Position and look of controls created at run time (0 / empty: unset).
    // A control whose Left or Top was assigned is placed by coordinates.
    TCoord Left, Top;
    int Width = 0, Height = 0, ZIndex = 0;
    std::string Color, FontColor;  // CSS colours (ColorToCss for colour values)
    TAlign Align = TAlign::alNone;
    TAnchors Anchors = akLeft | akTop;
    int Tag = 0;  // the program's own number, e.g. the row a control belongs to
    // Whether the page's FieldsChanged counts this input: clear for fields
    // that carry the page's own state rather than what the user typed.
    bool TrackChanges = true;

    // Asynchronous events; an unset one is not sent by the browser.
    TIWAsyncEvent OnAsyncClick, OnAsyncChange, OnAsyncEnter, OnAsyncExit, OnAsyncKeyUp;

    bool IsVisibleInPage() const;  // visible, and every containing region visible
    void SetFocus();               // the browser puts the focus here after this request

    // The control's HTML (its element with id=Name); escapes every text.
    // Always one element, so that a reply can replace it by its id.
    virtual std::string RenderHTML() const = 0;
    // Takes the posted value of an input control; others ignore it.
    virtual void ApplyPostedValue(const std::string& value) { (void)value; }
    virtual bool IsInput() const { return false; }
    // What a browser posts for this input in its current state; false when it
    // posts nothing (an unchecked box, a list without selection).
    virtual bool PostedValue(std::string& value) const {
        (void)value;
        return false;
    }
    // Controls without a look of their own (timers): rendered even when the
    // template does not place them.
    virtual bool IsNonVisual() const { return false; }

    // Destroys the control (and children): at the end of the current request
    // when called during one (a handler may free its own sender), at once
    // otherwise. The name is free for a new control at once.
    void Free();

protected:
    // id, class, style, title, aria-label, events, extras. extraClass and
    // extraStyle are the control kind's own additions; without named the
    // kind writes aria-label on an inner element of its own.
    std::string CommonAttributes(const std::string& extraClass = "", const std::string& extraStyle = "",
                                 bool named = true) const;
    // The asynchronous events the browser sends for this control, e.g. "click change".
    virtual std::string AsyncEventNames() const;
    // Placed by coordinates inside its region (not by a template tag).
    bool Positioned() const;

private:
    friend class TIWAppForm;
    TIWAppForm* form_;
    std::string name_;
    TIWRegion* parent_ = nullptr;
    unsigned long long sequence_ = 0;
};

// A caption. With FocusControl set to a field the browser can focus (edit,
// memo, drop-down, list box, date picker), it renders as that field's
// <label>: a tap on it focuses the field, which takes it as its name.
class TIWLabel : public TIWControl {
public:
    using TIWControl::TIWControl;
    std::string Caption;
    bool RawText = false;  // Caption is markup on purpose
    TIWControl* FocusControl = nullptr;  // cleared when that control is freed
    std::string RenderHTML() const override;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// Number classes of Css: "integerPositive", "realPositive" and the signed
// "real" bring the phone's number keyboard (inputmode). A keyboard of that
// kind may have no minus key (an iPhone's), so an editable "real" field is
// followed by a "±" button (class "ks-sign", aria-controls naming the
// field) with which the runtime flips the field's sign. The button follows
// the field's state in the browser (hidden, disabled) rather than carrying
// its own: a reply swaps the field alone.
class TIWEdit : public TIWControl {
public:
    using TIWControl::TIWControl;
    std::string Text;
    bool PasswordPrompt = false;
    bool ReadOnly = false;
    int MaxLength = 0;
    TAlignment Alignment = TAlignment::taLeftJustify;
    bool SubmitOnAsyncEvent = true;
    std::string Placeholder;
    std::string RenderHTML() const override;
    // A read-only field keeps its text whatever the browser posts.
    void ApplyPostedValue(const std::string& value) override {
        if (!ReadOnly) Text = value;
    }
    bool IsInput() const override { return true; }
    bool PostedValue(std::string& value) const override {
        value = Text;
        return true;
    }
};

class TIWMemo : public TIWControl {
public:
    using TIWControl::TIWControl;
    TStringList Lines;
    bool ReadOnly = false;
    std::string Text() const;                 // lines joined with "\r\n" (no trailing break)
    void SetText(const std::string& text);
    std::string RenderHTML() const override;
    void ApplyPostedValue(const std::string& value) override {
        if (!ReadOnly) SetText(value);
    }
    bool IsInput() const override { return true; }
    bool PostedValue(std::string& value) const override {
        value = Text();
        return true;
    }
};

// What drop-down lists and list boxes share: a required list stops a full
// submit while nothing is selected; the alert names it by FriendlyName (or
// Name): "<FriendlyName> is required".
struct TListSelectionRule {
    // When false an entry NoSelectionText is offered before the items;
    // when true it shows only while nothing is selected.
    bool RequireSelection = true;
    std::string NoSelectionText = "-- No Selection --";
    bool Required = false;
    std::string FriendlyName;
};

// A drop-down list. Items are texts, as a rule "key=description", shown
// whole unless ItemsHaveValues. ItemIndex -1 is no selection.
class TIWComboBox : public TIWControl, public TListSelectionRule {
public:
    using TIWControl::TIWControl;
    TStringList Items;
    int ItemIndex = -1;
    bool ItemsHaveValues = false;    // "key=description" items show the description
    std::string Text() const;        // the whole selected item, "" without selection
    std::string RenderHTML() const override;
    // The element without the items it shares with the list source of the
    // same page: its own attributes, no-selection entry and selected item
    // only; the browser copies the other items from source.
    std::string RenderCopyHTML(const std::string& source) const;
    void ApplyPostedValue(const std::string& value) override;  // the option index; anything else selects nothing
    bool IsInput() const override { return true; }
    bool PostedValue(std::string& value) const override;

private:
    std::string RenderList(const std::string* source) const;
};

class TIWListbox : public TIWControl, public TListSelectionRule {
public:
    using TIWControl::TIWControl;
    TStringList Items;               // shown texts
    std::vector<std::string> ItemKeys;  // kept on the server, one per item (may be shorter)
    bool MultiSelect = false;
    std::vector<bool> Selected;      // one per item
    int ItemIndex = -1;              // first selected item
    bool IsSelected(int index) const;  // Selected[index], or index == ItemIndex
    std::string RenderHTML() const override;
    // As TIWComboBox::RenderCopyHTML: the selected items only.
    std::string RenderCopyHTML(const std::string& source) const;
    void ApplyPostedValue(const std::string& value) override;  // comma-separated item indexes
    bool IsInput() const override { return true; }
    bool PostedValue(std::string& value) const override;

private:
    std::string RenderList(const std::string* source) const;
};

class TIWCheckBox : public TIWControl {
public:
    using TIWControl::TIWControl;
    std::string Caption;
    bool Checked = false;
    std::string RenderHTML() const override;
    void ApplyPostedValue(const std::string& value) override;  // "" (not posted) unchecks
    bool IsInput() const override { return true; }
    bool PostedValue(std::string& value) const override;
};

// A button submits the page (full request) and runs OnClick; a button with
// OnAsyncClick sends an asynchronous click instead.
class TIWButton : public TIWControl {
public:
    using TIWControl::TIWControl;
    std::string Caption;
    TNotifyEvent OnClick;
    std::string RenderHTML() const override;
};

// Raw HTML lines (the listing pages' HTMLContainer). With RawText the lines
// are written as they stand; otherwise they are escaped.
class TIWText : public TIWControl {
public:
    using TIWControl::TIWControl;
    TStringList Lines;
    bool RawText = true;
    std::string Text() const;
    void SetText(const std::string& text);
    std::string RenderHTML() const override;
};

// A container of controls.
class TIWRegion : public TIWControl {
public:
    using TIWControl::TIWControl;
    bool RenderInvisibleControls = true;  // false: invisible children are left out of the HTML
    int BorderWidth = 0;
    std::string BorderColor;  // CSS colour of the border; "" the text colour
    // In creation order; creating, moving or freeing a child changes it.
    const std::vector<TIWControl*>& Children() const { return children_; }
    // The children the region's element holds: not placed by a template tag
    // of their own, and visible unless invisible ones are rendered.
    std::vector<TIWControl*> RenderedChildren() const;
    // Regions render through OpenTag and their children only (as the
    // replies' snapshots do), so no region kind renders otherwise.
    std::string RenderHTML() const final;
    // The region's element with renderChild's text for each rendered child.
    std::string RenderWith(const std::function<std::string(const TIWControl&)>& renderChild) const;
    // The element's opening tag; the children follow it, then "</div>".
    std::string OpenTag() const;

private:
    friend class TIWControl;
    friend class TIWAppForm;
    void AppendHTML(std::string& html) const;
    void AddChild(TIWControl* child);
    void RemoveChild(TIWControl* child);
    std::vector<TIWControl*> children_;
};

class TIWLink : public TIWControl {
public:
    using TIWControl::TIWControl;
    std::string Caption;
    std::string URL;     // only http(s), relative or mailto/tel addresses are rendered as links
    std::string Target;  // e.g. "_blank"
    std::string RenderHTML() const override;
};

// A JPEG picture held in memory, served as a resource of the session.
class TIWImage : public TIWControl {
public:
    using TIWControl::TIWControl;
    std::string AltText;
    int JpegQuality = 90;
    TNotifyEvent OnClick;  // async click when set
    // Sets the picture from RGB pixels (3 bytes a pixel) or from a JPEG file's bytes.
    void SetRGB(int width, int height, std::vector<unsigned char> rgb);
    void SetBitmap(const TBitmap& bitmap);
    void SetJpeg(std::vector<unsigned char> jpegBytes);
    // A picture file (upright, whatever its camera recorded); with Width and
    // Height set, scaled with smoothing to fit twice that box. Raises
    // Exception when unreadable.
    void LoadFromFile(const std::string& path);
    void Clear();
    bool HasPicture() const;
    unsigned Version() const { return version_; }  // changes with every new picture
    std::string RenderHTML() const override;
    // The picture as JPEG bytes: a JPEG as given, or the pixels encoded at
    // JpegQuality once per picture and quality (every request for the
    // picture is served from that). The reference holds until the picture
    // or JpegQuality changes.
    const std::vector<unsigned char>& JpegBytes() const;
    // The encodings made so far, each a whole JPEG compression of the pixels.
    unsigned Encodings() const { return encodings_; }

protected:
    std::string AsyncEventNames() const override;

private:
    TBitmap bitmap_;
    std::vector<unsigned char> jpeg_;
    unsigned version_ = 0;
    // The encoding of bitmap_, with the version and quality it was made of.
    mutable std::vector<unsigned char> encoded_;
    mutable unsigned encodedVersion_ = 0;
    mutable int encodedQuality_ = -1;
    mutable unsigned encodings_ = 0;
};

class TIWTimer : public TIWControl {
public:
    using TIWControl::TIWControl;
    int Interval = 1000;  // milliseconds
    TIWAsyncEvent OnAsyncTimer;
    // An element the browser runtime schedules the tick from while enabled.
    std::string RenderHTML() const override;
    bool IsNonVisual() const override { return true; }
};

// A whole-day date input.
class TTIWDatePicker : public TIWControl {
public:
    using TIWControl::TIWControl;
    int Year = 0, Month = 0, Day = 0;  // 0: empty
    TDateTime Date() const;            // 0 when empty
    void SetDate(TDateTime d);
    std::string RenderHTML() const override;
    void ApplyPostedValue(const std::string& value) override;  // yyyy-mm-dd; anything else empties it
    bool IsInput() const override { return true; }
    bool PostedValue(std::string& value) const override;
};

struct TUploadedFile {
    std::string OriginalName;  // as the browser sent it (never used as a path)
    std::string TempPath;      // where the layer stored the bytes
    size_t Size = 0;
};

// Uploads several files. For each accepted file OnAsyncUploadCompleted runs
// with fileName set to the browser's name without any path part; the handler
// sets destPath (folder) and fileName (a name without any path part); the
// layer then checks both (the folder must lie inside the content folder) and
// moves the file there. A handler that leaves destPath empty or clears
// saveFile discards the file. OnAsyncFileStored then tells the outcome of
// each file the handler kept: a page keeps a name only for a file the layer
// really stored.
//
// The browser sends each chosen file in a request of its own (so a batch of
// camera pictures never meets the body limit) and marks its row in the list
// stored or failed by the outcome the reply carries.
class TIWFileUploader : public TIWControl {
public:
    using TIWControl::TIWControl;
    std::vector<std::string> AllowedExtensions;  // without dot, e.g. "jpg", letter case ignored; empty: any
    size_t MaxFileSize = 20 * 1024 * 1024;
    size_t MinFileSize = 0;  // 0: no minimum besides the refusal of empty files
    int MaxFiles = 10;
    std::function<void(TObject* sender, const TUploadedFile& file, std::string& destPath, std::string& fileName, bool& saveFile)>
        OnAsyncUploadCompleted;
    // After the move: destPath and fileName as the handler set them.
    std::function<void(TObject* sender, const std::string& destPath, const std::string& fileName, bool stored)>
        OnAsyncFileStored;
    TNotifyEvent OnAsyncUploadSuccess;  // after all files of one upload, when one was stored

    // Texts; {file}, {extensions}, {sizeLimit} and {minSizeLimit} are filled in.
    std::string DropAreaText = "Drop files here to upload";
    std::string UploadButtonText = "Upload a file";
    std::string CancelButtonText = "Cancel";
    std::string UploadFailedText = "Upload failed";
    std::string MultipleFilesDropText = "You may only drop a single file";
    std::string ProgressOfText = "of";
    std::string RemoveButtonText = "Remove";
    std::string InvalidExtensionText = "{file} has an invalid extension. Only {extensions} files are allowed.";
    std::string TooLargeText = "{file} is too large, maximum file size is {sizeLimit}.";
    std::string TooSmallText = "{file} is too small, minimum file size is {minSizeLimit}.";
    std::string EmptyFileText = "{file} is empty, please select files again without it.";
    std::string NoFilesText = "No files to upload.";
    std::string TooManyFilesText = "You may only upload {maxFiles} files at once.";
    std::string OnLeaveText = "The files are being uploaded, if you leave now the upload will be cancelled.";

    // Internal: the browser's ids of the uploads stored, so that one sent
    // again (its reply was lost) is not stored twice.
    std::unordered_set<std::string> StoredUploadIds;

    // Whether a file name from the browser has an allowed extension.
    bool ExtensionAllowed(const std::string& fileName) const;
    std::string RenderHTML() const override;
};

}  // namespace ks
