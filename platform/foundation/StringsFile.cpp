/*
 * Parses .strings text with a cursor over a string_view: run alternates skipping blanks and
 * comments with reading a key, then either ";" alone or "=", a value and ";". Any syntax error,
 * including an unterminated comment or string, makes the whole parse answer none; there is no
 * partial table.
 */
#include "platform/foundation/StringsFile.h"

#include <cstdint>

namespace lmt {
namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<std::map<std::string, std::string>> run() {
        std::map<std::string, std::string> table;
        for (;;) {
            if (!skipSpaceAndComments())
                return std::nullopt;
            if (at_ >= text_.size())
                return table;
            auto key = token();
            if (!key || !skipSpaceAndComments())
                return std::nullopt;
            // A key followed straight by ";" maps to itself, so "OK"; gives OK = OK.
            if (peek() == ';') {
                ++at_;
                table[*key] = *key;
                continue;
            }
            if (peek() != '=')
                return std::nullopt;
            ++at_;
            if (!skipSpaceAndComments())
                return std::nullopt;
            auto value = token();
            if (!value || !skipSpaceAndComments() || peek() != ';')
                return std::nullopt;
            ++at_;
            // A repeated key keeps the value of its last entry.
            table[*key] = *value;
        }
    }

private:
    // Answering NUL at the end lets callers compare without checking bounds first.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    bool skipSpaceAndComments() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                size_t end = text_.find('\n', at_);
                // A line comment stops at the newline, which the loop then skips as space; with no
                // newline it consumes the rest of the text.
                at_ = end == std::string_view::npos ? text_.size() : end;
            } else if (text_.substr(at_, 2) == "/*") {
                size_t end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos)
                    return false;
                at_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    std::optional<std::string> token() {
        if (peek() != '"') {
            // Unquoted tokens: letters, digits and a few punctuation marks.
            std::string word;
            // An unquoted token takes only letters, digits, "_" and ".", so key = value; parses,
            // but a token starting with any other character is an error.
            while (at_ < text_.size() && (isalnum(static_cast<unsigned char>(text_[at_])) ||
                                          text_[at_] == '_' || text_[at_] == '.'))
                word += text_[at_++];
            if (word.empty())
                return std::nullopt;
            return word;
        }
        ++at_;
        std::string result;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"')
                return result;
            if (c != '\\') {
                result += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            char escaped = text_[at_++];
            switch (escaped) {
            case 'n':
                result += '\n';
                break;
            case 't':
                result += '\t';
                break;
            case 'r':
                result += '\r';
                break;
            case 'U':
            case 'u': {
                if (at_ + 4 > text_.size())
                    return std::nullopt;
                uint32_t code = std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16);
                at_ += 4;
                appendUtf8(result, code);
                break;
            }
            default:
                // Any other escaped character stands for itself, which covers \" and \\.
                result += escaped;
                break;
            }
        }
        // The text ended before a closing quote.
        return std::nullopt;
    }

    static void appendUtf8(std::string& out, uint32_t code) {
        // Encodes one code point of up to 16 bits as UTF-8: 0xE9 becomes C3 A9 (0xC0|0x03,
        // 0x80|0x29), and 0x20AC becomes E2 82 AC.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string_view text_;
    size_t at_ = 0;
};

} // namespace

std::optional<std::map<std::string, std::string>> StringsFile::parse(std::string_view text) {
    return Parser(text).run();
}

} // namespace lmt
