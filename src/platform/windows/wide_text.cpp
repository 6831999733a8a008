#include "platform/windows/wide_text.h"

#include "lib/utf8_text.h"

#include <cstdint>

namespace chimewell::platform::windows {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16");

void append_utf8(std::string& out, uint32_t code_point)
{
    if (code_point < 0x80) {
        out.push_back(char(code_point));
    } else if (code_point < 0x800) {
        out.push_back(char(0xC0 | (code_point >> 6)));
        out.push_back(char(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(char(0xE0 | (code_point >> 12)));
        out.push_back(char(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code_point >> 18)));
        out.push_back(char(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code_point & 0x3F)));
    }
}

}

std::wstring to_wide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t code_point = next_utf8_code_point(text, i);
        if (code_point >= 0x10000) {
            code_point -= 0x10000;
            out.push_back(wchar_t(0xD800 + (code_point >> 10)));
            out.push_back(wchar_t(0xDC00 + (code_point & 0x3FF)));
        } else {
            out.push_back(wchar_t(code_point));
        }
    }
    return out;
}

std::string to_utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = uint16_t(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}
