#include "front/current_directory.h"

#include "platform/platform.h"

#include <algorithm>

namespace {

// Calls a query of the GetCurrentDirectoryA kind, first with the customary
// 260 characters, again with the size it asks for when that is not enough.
template <typename Query>
std::string QueryPath(Query query) {
    std::string buffer(260, '\0');
    for (;;) {
        const os::DWORD length = query(static_cast<os::DWORD>(buffer.size()), buffer.data());
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.assign(std::max<std::size_t>(length, buffer.size() + 1), '\0');
    }
}

}  // namespace

std::string CurrentDirectory() {
    return QueryPath([](os::DWORD size, char* buffer) { return os::GetCurrentDirectoryA(size, buffer); });
}

std::string FullPathName(const std::string& name) {
    std::string full =
        QueryPath([&](os::DWORD size, char* buffer) { return os::GetFullPathNameA(name.c_str(), size, buffer); });
    return full.empty() ? name : full;
}
