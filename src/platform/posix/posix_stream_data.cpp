// Reading a named stream's data (CreateStreamFileW, then ReadFile): the
// object is opened as CreateFileW opens it, with a descriptor of its own, and
// the stream is read from the store that holds it: the file "name:NAME"
// beside it (ntfs-3g's windows interface), or the value of its attribute,
// read whole (an attribute holds at most 64 KiB). Nothing is followed or
// opened that the object's own open would not: the walk's entry is opened
// as its listing saw it (a link reaches its target only where the listing
// gave a link), and a special file has no streams.
#include "posix_backend.h"

#include "../image/image_backend.h"

#include <algorithm>
#include <cstring>

namespace os {

namespace posix {

StreamObject* AsStream(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    Object* object = static_cast<Object*>(handle);
    return object->kind == Object::Kind::Stream ? static_cast<StreamObject*>(object) : nullptr;
}

BOOL ReadStream(StreamObject& stream, void* buffer, DWORD size, DWORD* read) {
    auto* out = static_cast<char*>(buffer);
    DWORD total = 0;
    if (!stream.data.fd.Valid()) {
        total = static_cast<DWORD>(std::min<std::size_t>(size, stream.data.value.size() - stream.position));
        std::memcpy(out, stream.data.value.data() + stream.position, total);
        stream.position += total;
    }
    if (stream.data.fd.Valid() && !ReadAll(stream.data.fd.Get(), out, size, total)) return 0;
    if (read != nullptr) *read = total;
    return 1;
}

}  // namespace posix

using namespace posix;

HANDLE CreateStreamFileW(const char16_t* lpFileName, const char16_t* lpStreamName, DWORD, DWORD dwFlagsAndAttributes) {
    const std::u16string_view full = lpStreamName != nullptr ? std::u16string_view(lpStreamName) : std::u16string_view();
    const std::u16string_view object = lpFileName != nullptr ? std::u16string_view(lpFileName) : std::u16string_view();
    LinuxPath path;
    DWORD error = ParsePath(object, path);
    std::string name;
    if (error == ERROR_SUCCESS && (full.size() <= 7 || !full.starts_with(u":") || !full.ends_with(u":$DATA") ||
                                   !StreamNameToLinux(full.substr(1, full.size() - 7), name))) {
        error = ERROR_INVALID_NAME;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (HANDLE inImage; image::CreateStream(path, full, dwFlagsAndAttributes, inImage)) return inImage;
    const std::unique_ptr<FileObject> file = OpenObject(object, path, dwFlagsAndAttributes);
    if (file == nullptr) return INVALID_HANDLE_VALUE;
    auto stream = std::make_unique<StreamObject>();
    stream->data = OpenStreamData(*file, name);
    if (stream->data.error != 0) {
        SetLastError(stream->data.error == ENOTSUP ? ERROR_NOT_SUPPORTED : ErrorFromErrno(stream->data.error));
        return INVALID_HANDLE_VALUE;
    }
    return static_cast<Object*>(stream.release());
}

}  // namespace os
