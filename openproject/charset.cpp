#include "openproject/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <new>

namespace ferndocket {
namespace {

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Splits "type/subtype; name=value; name="quoted; value"" at the semicolons outside quotes.
template <class OnPart>
void for_each_parameter(std::string_view content_type, OnPart on_part) {
    size_t start = 0;
    bool in_quotes = false;
    bool first = true;
    for (size_t i = 0; i <= content_type.size(); ++i) {
        if (i < content_type.size()) {
            const char c = content_type[i];
            if (in_quotes && c == '\\') {
                ++i;
                continue;
            }
            if (c == '"') in_quotes = !in_quotes;
            if (in_quotes || c != ';') continue;
        }
        if (!first && !on_part(trim_ows(content_type.substr(start, i - start)))) return;
        first = false;
        start = i + 1;
    }
}

std::string unquote(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        out.push_back(value[i]);
    }
    return out;
}

// Writes U+FFFD for every sequence that the source converter cannot read, whatever the
// converter's own substitution character is.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*,
                                      int32_t, UConverterCallbackReason reason, UErrorCode* error) {
    if (reason > UCNV_IRREGULAR) return;
    static constexpr UChar kReplacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_converter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
    std::optional<std::string> charset;
    for_each_parameter(content_type, [&](std::string_view parameter) {
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) return true;
        if (!equals_ignoring_ascii_case(trim_ows(parameter.substr(0, equals)), "charset")) {
            return true;
        }
        charset = unquote(trim_ows(parameter.substr(equals + 1)));
        return false;
    });
    return charset;
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
    if (bytes.empty()) return {};
    ConverterPtr source;
    if (!charset.empty() && charset.find('\0') == std::string_view::npos) {
        source = open_converter(std::string(charset));
    }
    if (!source) source = open_converter("UTF-8");
    ConverterPtr target = open_converter("UTF-8");
    if (!source || !target) throw std::bad_alloc();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(source.get(), substitute_replacement_character, nullptr, nullptr, nullptr,
                        &status);

    std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
    char* out_position = out.data();
    const char* in_position = bytes.data();
    UChar pivot[4096];
    UChar* pivot_source = pivot;
    UChar* pivot_target = pivot;
    bool reset = true;
    for (;;) {
        status = U_ZERO_ERROR;
        ucnv_convertEx(target.get(), source.get(), &out_position, out.data() + out.size(),
                       &in_position, bytes.data() + bytes.size(), pivot, &pivot_source,
                       &pivot_target, pivot + std::size(pivot), reset, true, &status);
        reset = false;
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        const auto used = static_cast<size_t>(out_position - out.data());
        out.resize(out.size() * 2);
        out_position = out.data() + used;
    }
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    out.resize(static_cast<size_t>(out_position - out.data()));
    return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    return decode_text(bytes, "UTF-8");
}

}  // namespace ferndocket
