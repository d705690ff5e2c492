// libFuzzer target: the decoders and encoders of the web-forms layer on
// their own (URL decoding, form bodies, cookies, forwarded request details,
// the escapes for each context), with the properties each promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/web/WebInternal.h"

namespace {

using namespace ks;

// Reports only the input's size, never its bytes, then aborts so that libFuzzer saves the input as
// a crash.
[[noreturn]] void Fail(const char* what, const std::string& input) {
    std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
    std::abort();
}

void Check(bool ok, const char* what, const std::string& input) {
    if (!ok) Fail(what, input);
}

// Splits the input at its first NUL into two texts (the second may be empty).
void Split(const std::string& input, std::string& a, std::string& b) {
    // For "a\0b\0c", a is "a" and b is "b\0c"; without a NUL, substr with npos gives a the whole
    // input and b stays empty.
    const size_t nul = input.find('\0');
    a = input.substr(0, nul);
    b = nul == std::string::npos ? std::string() : input.substr(nul + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 16 KiB are skipped.
    if (size > 16 * 1024) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);

    // URL decoding and the form body.
    std::string decoded;
    // When decoding with the third argument set succeeds, each escape only shrinks, so the result
    // is never longer than the input.
    if (UrlDecode(input, decoded, true)) Check(decoded.size() <= input.size(), "decoded text grew", input);
    std::string back;
    // Encoding and then decoding must give back the input exactly, for any bytes.
    Check(UrlDecode(UrlEncode(input), back) && back == input, "UrlEncode does not decode to its input", input);
    const web::TFields fields = web::ParseUrlEncoded(input);
    for (const auto& [name, value] : fields) {
        Check(web::FieldValue(fields, name).size() <= input.size(), "first value longer than the body", input);
        Check(value.size() <= input.size(), "field value longer than the body", input);
    }

    // Cookies and the details a proxy forwards.
    std::string first, second;
    Split(input, first, second);
    THttpRequest request;
    // Text before the NUL feeds the cookie and host headers, and text after it feeds the forwarded
    // prefix and protocol, so one input reaches both kinds of header.
    request.Headers["cookie"] = first;
    request.Headers["x-forwarded-prefix"] = second;
    request.Headers["x-forwarded-proto"] = second;
    request.Headers["host"] = first;
    // The results are ignored; these calls are checked only by the sanitizers.
    web::CookieValue(request, kSessionCookie);
    web::CookieValue(request, second);
    const TRequestInfo info = web::RequestInfoOf(request);
    // The application path comes from forwarded headers and must hold no character that can end an
    // attribute, a string or a statement.
    for (char c : info.ApplicationPath)
        Check(c != '"' && c != '\'' && c != '<' && c != ';' && c != ' ' && c != '\\',
              "unsafe character in the application path", input);

    // Escapes: nothing that ends the context can come out.
    const std::string html = HtmlEscape(input);
    Check(html.find_first_of("<>\"'") == std::string::npos, "HtmlEscape leaves markup", input);
    const std::string js = JsStringEscape(input);
    for (size_t i = 0; i < js.size(); ++i) {
        if (js[i] == '\\') {
            // The character after a backslash is part of an escape, so it is skipped.
            ++i;
            continue;
        }
        Check(js[i] != '\'' && js[i] != '"' && js[i] != '<' && js[i] != '>' && js[i] != '\n' && js[i] != '\r',
              "JsStringEscape leaves an unescaped character", input);
    }
    const std::string href = JsInHrefEscape(input);
    Check(href.find_first_of("<>\"'%") == std::string::npos, "JsInHrefEscape leaves a breaking character", input);
    const std::string json = web::JsonQuote(input);
    Check(json.size() >= 2 && json.front() == '"' && json.back() == '"', "JsonQuote is not a string", input);
    Check(json.find_first_of("<>&\n\r", 1) == std::string::npos, "JsonQuote leaves a character", input);
    // Only the characters between the opening and closing quotes are checked.
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] == '\\') {
            ++i;
            continue;
        }
        Check(json[i] != '"', "JsonQuote leaves an unescaped quote", input);
    }
    const std::string text = web::TextToHtml(input);
    // Every '<' must begin "<br>", the only markup TextToHtml may produce.
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1))
        Check(text.compare(at, 4, "<br>") == 0, "TextToHtml leaves markup", input);

    // Names from the browser.
    if (web::SafeFileName(first))
        Check(first != "." && first != ".." && first.find('/') == std::string::npos, "unsafe file name accepted",
              input);
    // The results are ignored; only crashes and sanitizer reports count here.
    web::ValidControlName(first);
    web::ContentTypeForFile(first);
    web::SafeCssValue(first);
    return 0;
}
