// What the assistant's two buttons do, with their optional custom titles.
// Plain values; equal when the case is the same and, for back and next, the
// custom titles are both absent or both present and equal.
#pragma once

#include <optional>
#include <string>

namespace lmt {

struct BackButtonMode {
    enum class Case { back, cancelAssistant };
    Case mode = Case::cancelAssistant;
    std::optional<std::string> customTitle;

    static BackButtonMode back(std::optional<std::string> customTitle = std::nullopt) {
        return {Case::back, std::move(customTitle)};
    }
    static BackButtonMode cancelAssistant() { return {Case::cancelAssistant, std::nullopt}; }
    bool operator==(const BackButtonMode&) const = default;
};

struct ContinueButtonMode {
    enum class Case { next, completeAssistant };
    Case mode = Case::next;
    std::optional<std::string> customTitle;

    static ContinueButtonMode next(std::optional<std::string> customTitle = std::nullopt) {
        return {Case::next, std::move(customTitle)};
    }
    static ContinueButtonMode completeAssistant() {
        return {Case::completeAssistant, std::nullopt};
    }
    bool operator==(const ContinueButtonMode&) const = default;
};

} // namespace lmt
