#pragma once
// Errors are values: a message text, and for wrapped errors the cause they carry.
// The message travels unchanged into log lines, replies and server results.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorla {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // An error whose text is `prefix` followed by the cause's text (the "%w" form:
    // "impossible de memoriser ce poste: %w"); the cause stays attached.
    static Error wrap(std::string_view prefix, const Error& cause) {
        Error e(std::string(prefix) + cause.message());
        e.cause_ = std::make_shared<Error>(cause);
        return e;
    }

    const std::string& message() const { return message_; }
    // The wrapped cause, or nullptr.
    const Error* cause() const { return cause_.get(); }

    friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

private:
    std::string message_;
    std::shared_ptr<Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace vorla
