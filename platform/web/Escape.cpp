// Escaping for each context a text can reach (element text, attribute,
// JavaScript string, URL, JSON inside a script element) and the decoding of
// posted forms.
#include <cstdio>

#include "platform/web/WebInternal.h"

namespace ks {

namespace {

// The set kept as-is is letters, digits, '-', '.', '_' and '~'; every other byte, including each
// byte of a multi-byte UTF-8 character, is percent-encoded by UrlEncode.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Gives 0 to 15 for a hex digit in either case, or -1 for anything else, which UrlDecode takes as
// a broken escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes prefix then value in uppercase hex, zero-padded to at least digits places: prefix "\\x",
// value 0x1F and digits 2 give "\x1F".
void AppendHexEscape(std::string& out, const char* prefix, unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%0*X", prefix, digits, value);
    out += buffer;
}

// U+2028 and U+2029 end a line inside a script.
bool IsLineSeparatorAt(const std::string& s, size_t i) {
    // Matches the UTF-8 bytes E2 80 A8 or E2 80 A9 starting at i; i + 2 < size keeps all three
    // bytes in range, so a sequence cut short at the end is copied as plain bytes.
    return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
           static_cast<unsigned char>(s[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

}  // namespace

std::string HtmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    web::AppendHtmlEscaped(out, s);
    return out;
}

// Both quote kinds are escaped, so the result fits between single or double quotes; bytes 0x80 and
// up pass unchanged except the two line separators.
std::string JsStringEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // No "</script>" or "<!--" can come out of a string.
            case '<': out += "\\x3C"; break;
            case '>': out += "\\x3E"; break;
            default:
                // Remaining control bytes and DEL become \xNN, so byte 0x01 becomes "\x01".
                if (c < 0x20 || c == 0x7F) {
                    AppendHexEscape(out, "\\x", c, 2);
                } else if (IsLineSeparatorAt(s, i)) {
                    AppendHexEscape(out, "\\u", static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029, 4);
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// JavaScript escaping runs first and HTML escaping last because the attribute is entity-decoded
// before the script reads it; in the other order an entity such as &#39; would decode back into a
// live quote.
std::string JsInAttributeEscape(const std::string& s) { return HtmlEscape(JsStringEscape(s)); }

// The browser percent-decodes a javascript: address before it runs it, so a
// '%' is written as the escape \x25 and can never turn into a quote.
std::string JsInHrefEscape(const std::string& s) {
    std::string js;
    // The escape \x25 holds no '%' itself, so "50%" becomes "50\x25" and percent-decoding leaves
    // the script unchanged.
    for (char c : JsStringEscape(s)) {
        if (c == '%')
            js += "\\x25";
        else
            js += c;
    }
    // HTML escaping comes last because the attribute is entity-decoded before the address is
    // percent-decoded.
    return HtmlEscape(js);
}

// Each byte is encoded alone, so the UTF-8 bytes C3 A9 become "%C3%A9", and a space becomes "%20"
// rather than '+'.
std::string UrlEncode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            AppendHexEscape(out, "%", c, 2);
        }
    }
    return out;
}

// Returns false on a '%' not followed by two hex digits, leaving out partly filled. With
// plusAsSpace, "a%2Bb+c" gives "a+b c": only a raw '+' becomes a space, never a decoded one.
bool UrlDecode(const std::string& s, std::string& out, bool plusAsSpace) {
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            // Fewer than two characters follow the '%', as in "ab%4".
            if (i + 2 >= s.size()) return false;
            const int hi = HexValue(s[i + 1]);
            const int lo = HexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            // The decoded byte can be any value, including 0 from "%00"; the result is not checked
            // as UTF-8.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

namespace web {

// Replaces the five characters special in element text and quoted attributes with entities,
// appending to out.
void AppendHtmlEscaped(std::string& out, std::string_view s) {
    // Runs without special characters are copied whole.
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char* entity = nullptr;
        switch (s[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&#39;"; break;
            default: continue;
        }
        // Flush the plain run before the special character, then start the next run just past it.
        out.append(s.data() + start, i - start);
        out += entity;
        start = i + 1;
    }
    // The tail after the last special character, or all of s when there is none.
    out.append(s.data() + start, s.size() - start);
}

// Each "\r\n", lone "\r" or lone "\n" becomes one "<br>" and the text between is HTML-escaped:
// "a\r\nb\nc" gives "a<br>b<br>c".
std::string TextToHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const std::string_view view = text;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        AppendHtmlEscaped(out, view.substr(start, i - start));
        out += "<br>";
        // Swallow the '\n' of a "\r\n" pair so it does not add a second <br>.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    AppendHtmlEscaped(out, view.substr(start));
    return out;
}

// Splits on '&' and each pair at its first '=', with '+' read as space; empty pairs from
// "a=1&&b=2" or a trailing '&' are skipped, repeated names are all kept in order, and a pair with
// no '=' gets an empty value.
TFields ParseUrlEncoded(std::string_view body) {
    TFields fields;
    size_t start = 0;
    // Using <= reads the last pair after the final '&'; start then becomes size + 1 and ends the
    // loop, and an empty body gives no fields.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string pair(body.substr(start, end - start));
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            std::string name, value;
            // A broken escape keeps the text as it came rather than losing the field.
            if (!UrlDecode(pair.substr(0, eq), name, true)) name = pair.substr(0, eq);
            if (eq != std::string::npos && !UrlDecode(pair.substr(eq + 1), value, true)) value = pair.substr(eq + 1);
            fields.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return fields;
}

// The first field with that name wins; a missing name gives an empty string, the same as an empty
// value.
std::string FieldValue(const TFields& fields, const std::string& name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return {};
}

std::string JsonQuote(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendHexEscape(out, "\\u", c, 4);
                } else if (IsLineSeparatorAt(s, i)) {
                    AppendHexEscape(out, "\\u", static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029, 4);
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// {"a","b"} gives ["a","b"], and an empty vector gives [].
std::string JsonArray(const std::vector<std::string>& items) {
    std::string json = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) json += ',';
        json += JsonQuote(items[i]);
    }
    return json + "]";
}

// Allows only letters, digits, space and # ( ) , . % -, enough for "#FF0000", "rgb(0, 0, 0)" or
// "50%"; a quote, semicolon, slash or backslash rejects the value, and an empty string passes.
bool SafeCssValue(const std::string& s) {
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' ||
                        c == '(' || c == ')' || c == ',' || c == '.' || c == '%' || c == ' ' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Only A to Z change; every other byte, including UTF-8 letters, is kept.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits on HTML whitespace and compares each word exactly and case-sensitively: "a  b" contains
// "b" but not "a b".
bool HasClass(std::string_view classes, std::string_view name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
    size_t pos = 0;
    while (pos < classes.size()) {
        while (pos < classes.size() && blank(classes[pos])) ++pos;
        size_t end = pos;
        while (end < classes.size() && !blank(classes[end])) ++end;
        if (classes.substr(pos, end - pos) == name) return true;
        pos = end;
    }
    return false;
}

}  // namespace web
}  // namespace ks
