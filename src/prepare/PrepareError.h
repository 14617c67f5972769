// The one error of the preparation pipeline; its message is what the user reads.
//
//   throw PrepareError::probeFailed(stderrText);
//   catch (const std::exception& e) { show(e.what()); }   // the same text as errorDescription()
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

namespace telvane {

class PrepareError : public std::exception {
public:
    struct ProbeFailed {
        std::string text;
        bool operator==(const ProbeFailed&) const = default;
    };
    struct NotEnoughSpace {
        std::int64_t needed = 0;  // bytes
        std::int64_t free = 0;    // bytes
        bool operator==(const NotEnoughSpace&) const = default;
    };
    struct FfmpegFailed {
        std::string text;
        bool operator==(const FfmpegFailed&) const = default;
    };
    struct ToolsMissing {
        bool operator==(const ToolsMissing&) const = default;
    };
    struct Unreadable {
        bool operator==(const Unreadable&) const = default;
    };
    struct NoVideo {
        bool operator==(const NoVideo&) const = default;
    };
    using Case = std::variant<ProbeFailed, NotEnoughSpace, FfmpegFailed, ToolsMissing, Unreadable, NoVideo>;

    explicit PrepareError(Case value);

    static PrepareError probeFailed(std::string text) { return PrepareError(ProbeFailed{std::move(text)}); }
    static PrepareError notEnoughSpace(std::int64_t needed, std::int64_t free)
    {
        return PrepareError(NotEnoughSpace{needed, free});
    }
    static PrepareError ffmpegFailed(std::string text) { return PrepareError(FfmpegFailed{std::move(text)}); }
    static PrepareError toolsMissing() { return PrepareError(ToolsMissing{}); }
    static PrepareError unreadable() { return PrepareError(Unreadable{}); }
    static PrepareError noVideo() { return PrepareError(NoVideo{}); }

    const Case& value() const { return value_; }
    template <class T>
    bool is() const
    {
        return std::holds_alternative<T>(value_);
    }

    // The message shown to the user.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const PrepareError& other) const { return value_ == other.value_; }

private:
    Case value_;
    std::string description_;
};

// A byte count in decimal units as file sizes are written: "999 bytes", "1.0 kB", "3.5 MB", "11.2 GB".
std::string byteCountText(std::int64_t bytes);

// The last `count` non-empty lines of a tool's complaint, joined by "\n".
std::string lastLines(std::string_view text, size_t count);

}  // namespace telvane
