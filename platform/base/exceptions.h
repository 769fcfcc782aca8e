// The class library's exception family, as the engine and the application
// use it: every failure the system reports is one of these or derives from
// one of them. Messages are engine text (Windows-1252).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace platform {

// Base of every exception the system raises on purpose. Carries a message.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

protected:
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

// A failure of the data-access layer; the engine's own error derives from it.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A text that cannot be read as the number, date, time or boolean asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A variant that cannot take the type asked for (a null as a number, an array
// as a text); a conversion error, so handlers of EConvertError see it too.
class EVariantError : public EConvertError {
public:
    using EConvertError::EConvertError;
};

// An object used as a class it is not: a stream on a field that holds no
// BLOB, a field class asked for a value it does not have.
class EInvalidCast : public Exception {
public:
    using Exception::Exception;
};

// The silent exception: it ends an operation without a message to the user.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
};

// A floating-point operation without a value: the integral part of a NaN or
// an infinity, a result outside the range of its type.
class EInvalidOp : public Exception {
public:
    EInvalidOp() : Exception("Invalid floating point operation") {}
};

// Raises EDatabaseError with the message.
[[noreturn]] void DatabaseError(std::string_view message);

}  // namespace platform
