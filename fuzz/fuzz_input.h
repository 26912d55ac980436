// The byte form of a fuzz case: fields read front to back, little-endian,
// zero once the input runs out. The seed maker writes the same form, so a
// seed decodes to the case it was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint64_t Number(int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            if (pos_ < size_) value |= std::uint64_t{data_[pos_++]} << (8 * i);
        }
        return value;
    }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Number(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    std::uint64_t U64() { return Number(8); }

    // A byte string: its length in `lengthBytes` bytes, then its bytes.
    std::string Text(int lengthBytes = 1) {
        const std::size_t length = static_cast<std::size_t>(Number(lengthBytes));
        const std::size_t n = length < size_ - pos_ ? length : size_ - pos_;
        std::string text(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return text;
    }
    // Everything not read yet.
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> rest(data_ + pos_, data_ + size_);
        pos_ = size_;
        return rest;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class Output {
public:
    void Number(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void U8(std::uint64_t value) { Number(value, 1); }
    void U16(std::uint64_t value) { Number(value, 2); }
    void U32(std::uint64_t value) { Number(value, 4); }
    void U64(std::uint64_t value) { Number(value, 8); }
    void Text(const std::string& text, int lengthBytes = 1) {
        Number(text.size(), lengthBytes);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void Raw(const std::vector<std::uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The case an input holds.
template <typename Case>
Case ReadCase(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Case c;
    c.Read(in);
    return c;
}

}  // namespace fuzz
