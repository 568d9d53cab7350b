// A UUID: sixteen bytes, read from and written as the usual 8-4-4-4-12 text.
//
// A plain value: copy it, compare it, hash it, use it from any thread. The text
// form is upper case ("799A8D30-4163-4835-BFA0-FF4E44C9F235"); reading accepts
// either case. Identifiers fixed in code are written with literal(), which
// checks the text when compiling.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lmt {

class Uuid {
public:
    using Bytes = std::array<uint8_t, 16>;

    // The all-zero UUID.
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // None unless the text is exactly 32 hexadecimal digits grouped 8-4-4-4-12
    // by hyphens.
    static constexpr std::optional<Uuid> fromString(std::string_view text);
    // A UUID written in code; malformed text does not compile.
    static consteval Uuid literal(std::string_view text);
    // A new random (version 4) UUID.
    static Uuid random();

    const Bytes& bytes() const { return bytes_; }
    // Upper-case text, 36 characters.
    std::string uuidString() const;

    constexpr auto operator<=>(const Uuid&) const = default;

private:
    static constexpr int hexValue(char c);
    Bytes bytes_{};
};

constexpr int Uuid::hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[byte++] = uint8_t(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

consteval Uuid Uuid::literal(std::string_view text) {
    std::optional<Uuid> uuid = fromString(text);
    if (!uuid)
        throw "malformed UUID literal";
    return *uuid;
}

} // namespace lmt

template <> struct std::hash<lmt::Uuid> {
    size_t operator()(const lmt::Uuid& uuid) const noexcept {
        size_t value = 0;
        for (uint8_t byte : uuid.bytes())
            value = value * 131 + byte;
        return value;
    }
};
