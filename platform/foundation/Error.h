// An error value in the manner of NSError: a domain, a code within it and a
// sentence for people. Plain value; copy it freely across threads.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace lmt {

struct Error {
    static constexpr const char* posixDomain = "lmt.POSIXErrorDomain";

    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;

    // An error of the POSIX domain carrying errno's value and text.
    static Error fromErrorCode(const std::error_code& error) {
        return {posixDomain, error.value(), error.message()};
    }

    bool operator==(const Error&) const = default;
};

} // namespace lmt
