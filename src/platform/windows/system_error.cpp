#include "platform/windows/system_error.h"

#include "platform/windows/wide_text.h"

namespace chimewell::platform::windows {

std::string system_error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    DWORD const length
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer)
        text = to_utf8(std::wstring_view(buffer, length));
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        text = "error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

}
