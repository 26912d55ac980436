#include "front/current_directory.h"

#include "platform/platform.h"

#include <algorithm>

namespace {

// Calls a query of the GetCurrentDirectory kind, first with the customary
// 260 characters, again with the size it asks for when that is not enough.
template <typename Char, typename Query>
std::basic_string<Char> QueryPath(Query query) {
    std::basic_string<Char> buffer(260, Char{});
    for (;;) {
        const os::DWORD length = query(static_cast<os::DWORD>(buffer.size()), buffer.data());
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.assign(std::max<std::size_t>(length, buffer.size() + 1), Char{});
    }
}

}  // namespace

std::u16string CurrentDirectory() {
    return QueryPath<char16_t>([](os::DWORD size, char16_t* buffer) { return os::GetCurrentDirectoryW(size, buffer); });
}

std::string FullPathName(const std::string& name) {
    std::string full = QueryPath<char>(
        [&](os::DWORD size, char* buffer) { return os::GetFullPathNameA(name.c_str(), size, buffer); });
    return full.empty() ? name : full;
}
