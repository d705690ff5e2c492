// Exceptions, class names, the string list, variants, text and file routines.
#include "platform/rtl/SysUtils.h"

#include <cxxabi.h>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <typeinfo>

namespace ks {

// ---------------------------------------------------------------- TObject

std::string TObject::ClassName() const {
    // typeid on the dereferenced object gives the dynamic type, so a derived object reports the
    // derived class name. With the Itanium ABI, which cxxabi.h belongs to, this name is mangled.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle allocates the result with malloc, so the unique_ptr releases it with
    // std::free. On a nonzero status the mangled name is used unchanged.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled);
    // Only the class's own name counts: drop namespaces, but not the
    // qualifiers inside template arguments.
    const std::string head = name.substr(0, name.find('<'));
    // Example: "ks::TList<std::string>" gives head "ks::TList", last "::" at 2, result
    // "TList<std::string>". An offset found in head is valid in name because head is its prefix.
    const size_t colon = head.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

// ---------------------------------------------------------------- TStringList

namespace {

// Shared by every index check; the message carries the bad index, e.g. Delete(5) on a three-line
// list throws "List index out of bounds (5)".
[[noreturn]] void ListIndexError(int i) {
    throw EStringListError("List index out of bounds (" + std::to_string(i) + ")");
}

}  // namespace

const std::string& TStringList::operator[](int i) const {
    if (i < 0 || i >= Count()) ListIndexError(i);
    return lines_[static_cast<size_t>(i)];
}

std::string& TStringList::operator[](int i) {
    if (i < 0 || i >= Count()) ListIndexError(i);
    return lines_[static_cast<size_t>(i)];
}

void TStringList::Insert(int i, const std::string& line) {
    // Unlike the other checks, i == Count() is allowed here and appends at the end.
    if (i < 0 || i > Count()) ListIndexError(i);
    lines_.insert(lines_.begin() + i, line);
}

void TStringList::Delete(int i) {
    if (i < 0 || i >= Count()) ListIndexError(i);
    lines_.erase(lines_.begin() + i);
}

// Linear scan with ASCII case-insensitive comparison that returns the first hit, so later
// duplicates are never reported.
int TStringList::IndexOf(const std::string& line) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(lines_[static_cast<size_t>(i)], line)) return i;
    return -1;
}

// The name is everything before the first '='. "a=b=c" gives name "a" and value "b=c". A line with
// no '=' yields empty for both. Going through operator[] makes a bad index throw.
std::string TStringList::Names(int i) const {
    const std::string& line = (*this)[i];
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const {
    const std::string& line = (*this)[i];
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// Lines without '=' are skipped, so a bare line "key" never matches the name "key"; names compare
// case-insensitively through SameText.
int TStringList::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = lines_[static_cast<size_t>(i)];
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(line.substr(0, eq), name)) return i;
    }
    return -1;
}

// A missing name and a present but empty value both give an empty string; IndexOfName tells them
// apart.
std::string TStringList::Values(const std::string& name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

// Every line, the last included, ends with CRLF, so lines "a","b" give "a\r\nb\r\n" and an empty
// list gives "".
std::string TStringList::Text() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// CR, LF and CRLF all end a line. Example "a\r\nb\n\nc" gives "a","b","","c", the CRLF pair
// counting as one break. A final terminator adds no empty last line, so SetText(Text()) restores
// lines that contain no CR or LF.
void TStringList::SetText(const std::string& text) {
    lines_.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines_.push_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines_.push_back(text.substr(start));
}

void TStringList::LoadFromFile(const std::string& path) {
    // stat comes before opening so that a missing path or a folder is reported with its own errno
    // text.
    struct stat st {};
    int error = 0;
    if (::stat(path.c_str(), &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    std::ifstream in;
    if (error == 0) {
        in.open(path, std::ios::binary);
        // When the failed open left errno at zero, EACCES is reported instead so the message still
        // has a reason.
        if (!in) error = errno != 0 ? errno : EACCES;
    }
    if (error != 0) throw Exception("Cannot open file \"" + path + "\". " + std::strerror(error));
    // Binary mode keeps CR bytes intact for SetText to split on.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Exception("Cannot read file \"" + path + "\"");
    // A leading UTF-8 byte order mark is dropped so it does not become part of the first line.
    if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    SetText(content);
}

// ---------------------------------------------------------------- TVariant

std::string TVariant::ToString() const {
    // Unassigned and null values both print as empty text; booleans and doubles are formatted by
    // BoolToStr and FloatToStr.
    struct Visitor {
        std::string operator()(const VUnassigned&) const { return {}; }
        std::string operator()(const VNull&) const { return {}; }
        std::string operator()(bool b) const { return BoolToStr(b); }
        std::string operator()(int32_t i) const { return std::to_string(i); }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return FloatToStr(d); }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, v_);
}

// ---------------------------------------------------------------- text

namespace {

// Every control byte and the space (0 to 32) count as blank; bytes of 128 and above, UTF-8
// included, are never trimmed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Only ASCII letters change case and other bytes pass through, so case mapping never changes a
// string's length or breaks multibyte sequences.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string TrimLeft(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return s.substr(b);
}

std::string TrimRight(const std::string& s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return s.substr(0, e);
}

std::string UpperCase(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

std::string LowerCase(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Lengths are compared first; folding is ASCII-only, so "Ä" and "ä" are different.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// The prefix is the first argument; the comparison ignores ASCII case.
bool StartsText(const std::string& prefix, const std::string& s) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// Case-sensitive. When s is shorter than prefix, compare sees only the shorter text, which cannot
// equal prefix, so the result is false.
bool StartsStr(const std::string& prefix, const std::string& s) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string StringReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
    // An empty search string would match at every position and never advance, so the input comes
    // back unchanged.
    if (from.empty()) return s;
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += to;
        // The search resumes past the replaced text, so matches never overlap and the replacement
        // is not rescanned: "aaa" with "aa" to "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    return out;
}

// ---------------------------------------------------------------- UTF-8

namespace {

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when the
// byte starts none.
size_t DecodeUtf8At(const std::string& s, size_t i, uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    uint32_t min;
    // Example: bytes C3 A9 give len 2 and cp 3, then (3 << 6) | 0x29 = 0xE9, above the minimum
    // 0x80, so 2 is returned.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1Fu;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0Fu;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Rejects overlong forms (below the minimum for the length, e.g. C0 80 for zero), values past
    // U+10FFFF and UTF-16 surrogate halves.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Byte offsets of every code point start, plus the end.
std::vector<size_t> CodePointOffsets(const std::string& s) {
    std::vector<size_t> offsets;
    size_t i = 0;
    while (i < s.size()) {
        offsets.push_back(i);
        uint32_t cp;
        const size_t len = DecodeUtf8At(s, i, cp);
        // An invalid byte counts as a code point of its own, so the position always advances and
        // the loop ends.
        i += len == 0 ? 1 : len;
    }
    // The closing offset makes offsets[k + 1] - offsets[k] each code point's byte length and
    // size() - 1 the count.
    offsets.push_back(s.size());
    return offsets;
}

bool IsAscii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::vector<uint32_t> Utf8ToCodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        const size_t len = DecodeUtf8At(s, i, cp);
        if (len == 0) {
            // An invalid byte becomes the code point with the same value, as if read as Latin-1,
            // so decoding never fails.
            out.push_back(static_cast<unsigned char>(s[i]));
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

// The byte count follows the value: below 0x80 one byte, below 0x800 two, below 0x10000 three,
// else four. Example 0xE9 gives C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string CodePointsToUtf8(const std::vector<uint32_t>& codePoints) {
    std::string out;
    // One byte per code point is the smallest size the output can have.
    out.reserve(codePoints.size());
    for (uint32_t cp : codePoints) AppendUtf8(out, cp);
    return out;
}

int Utf8Length(const std::string& s) {
    // Pure ASCII text has one byte per character, so the offset table is not built.
    if (IsAscii(s)) return static_cast<int>(s.size());
    return static_cast<int>(CodePointOffsets(s).size() - 1);
}

// Pascal-style: index is 1-based and both index and count are in code points; an index below 1
// acts as 1. Example: Copy("héllo", 2, 3) finds offsets 0,1,3,4,5,6 and returns bytes 1 to 4,
// "éll".
std::string Copy(const std::string& s, int index, int count) {
    if (count <= 0) return {};
    if (index < 1) index = 1;
    if (IsAscii(s)) {
        const auto start = static_cast<size_t>(index - 1);
        if (start >= s.size()) return {};
        return s.substr(start, static_cast<size_t>(count));
    }
    const std::vector<size_t> offsets = CodePointOffsets(s);
    const size_t chars = offsets.size() - 1;
    const auto start = static_cast<size_t>(index - 1);
    if (start >= chars) return {};
    // A count reaching past the end is clipped to the last code point; a start past the end
    // returned empty above.
    const size_t end = std::min(chars, start + static_cast<size_t>(count));
    return s.substr(offsets[start], offsets[end] - offsets[start]);
}

// ---------------------------------------------------------------- files

std::string ExtractFilePath(const std::string& path) {
    // The trailing slash is kept: "/a/b.txt" gives "/a/" and a bare name gives "". Only '/' is a
    // separator.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The dot is included: "x/a.tar.gz" gives ".gz". Only the name part is searched, so a dot in a
// folder name is ignored.
std::string ExtractFileExt(const std::string& path) {
    const std::string name = ExtractFileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so the extension is appended: "dir.v1/file"
    // with ".txt" gives "dir.v1/file.txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    return (!path.empty() && path.back() == '/') ? path : path + "/";
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
    std::string out(path);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Missing parents are created first, one level per recursive call: "a/b/c/" becomes dir "a/b/c"
// with parent "a/b".
bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    const std::string dir = ExcludeTrailingPathDelimiter(path);
    if (DirectoryExists(dir)) return true;
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(dir));
    // The parent != dir test keeps the recursion from calling itself on the same path.
    if (!parent.empty() && parent != dir && !DirectoryExists(parent) && !ForceDirectories(parent)) return false;
    // A failed mkdir still counts as success when the folder exists afterwards, such as one made
    // at the same moment elsewhere.
    if (::mkdir(dir.c_str(), 0775) != 0) return DirectoryExists(dir);
    // A folder shared through a set-group-id folder (the report and picture
    // folders, which the database server writes into) is shared alike: it
    // takes the permissions of the folder above, whatever the umask.
    struct stat above {};
    // A one-component relative path has no parent text, so the current folder's mode is checked
    // instead.
    if (::stat((parent.empty() ? std::string(".") : parent).c_str(), &above) == 0 && (above.st_mode & S_ISGID))
        ::chmod(dir.c_str(), above.st_mode & 07777);
    return true;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

namespace {

TDateTime ModificationTime(const struct stat& st) {
    // Seconds and nanoseconds become whole milliseconds since the epoch; precision below a
    // millisecond is dropped.
    return LocalDateTimeFromUnixMs(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

}  // namespace

bool FileAge(const std::string& path, TDateTime& out) {
    struct stat st {};
    // stat follows symbolic links; a folder is not treated as a file, so false is returned.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    out = ModificationTime(st);
    return true;
}

// Earlier state in rec is discarded. All matches are gathered into rec.Pending, sorted, and the
// first is returned through FindNext; the result is 0 on a hit and an errno value otherwise,
// ENOENT when nothing matched.
int FindFirst(const std::string& pattern, int attr, TSearchRec& rec) {
    FindClose(rec);
    const std::string folder = ExtractFilePath(pattern).empty() ? std::string("./") : ExtractFilePath(pattern);
    std::string mask = ExtractFileName(pattern);
    // "*.*" is widened to "*" so names without a dot match too.
    if (mask == "*.*") mask = "*";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return errno;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        // Matching ignores case; without FNM_PERIOD a wildcard also matches hidden names and "."
        // and "..".
        if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        struct stat st {};
        // lstat describes a symbolic link itself, so a link to a folder is not marked faDirectory
        // and gets size 0.
        if (::lstat((folder + name).c_str(), &st) != 0) continue;
        TSearchRec entry;
        entry.Name = name;
        // Read-only reflects whether this process may write the entry, not the stored mode bits.
        entry.Attr = (S_ISDIR(st.st_mode) ? faDirectory : 0) | (::access((folder + name).c_str(), W_OK) != 0 ? faReadOnly : 0);
        // Folders appear only when attr includes faDirectory; other entries pass whatever attr
        // holds.
        if ((entry.Attr & faDirectory) && !(attr & faDirectory)) continue;
        entry.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
        entry.TimeStamp = ModificationTime(st);
        rec.Pending.push_back(std::move(entry));
    }
    // Folders list their entries in name order, as the report list expects
    // of its time-stamped names.
    std::sort(rec.Pending.begin(), rec.Pending.end(), [](const TSearchRec& a, const TSearchRec& b) {
        // "." and ".." sort first; other names compare lowercased, with a byte-wise tiebreak so
        // names differing only in case keep a fixed order.
        const bool aDots = a.Name == "." || a.Name == "..", bDots = b.Name == "." || b.Name == "..";
        if (aDots != bDots) return aDots;
        const std::string la = LowerCase(a.Name), lb = LowerCase(b.Name);
        return la != lb ? la < lb : a.Name < b.Name;
    });
    return FindNext(rec);
}

int FindNext(TSearchRec& rec) {
    // When the list is used up the state is cleared, so further calls keep returning ENOENT.
    if (rec.Next >= rec.Pending.size()) {
        FindClose(rec);
        return ENOENT;
    }
    // Each entry is returned once, so its name can be moved rather than copied.
    TSearchRec& entry = rec.Pending[rec.Next++];
    rec.Name = std::move(entry.Name);
    rec.Size = entry.Size;
    rec.Attr = entry.Attr;
    rec.TimeStamp = entry.TimeStamp;
    return 0;
}

void FindClose(TSearchRec& rec) {
    rec.Pending.clear();
    rec.Next = 0;
}

void Sleep(int milliseconds) {
    // Zero or negative durations return at once without sleeping.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ks
