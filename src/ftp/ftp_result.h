#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ftp/ftp_certificate.h"

// What an FTP verb gives back: its value, or the one failure that says why not.
namespace lumora::ftp {

struct Failure {
    std::string detail;       // what went wrong, in English, for logs and tests
    int curlCode = 0;         // libcurl's result code of the failed request; 0 when none
    std::string reply;        // the server's last refusal then, UTF-8; empty when none
    bool sessionLost = false; // the logged-in session ended with this failure
    // The certificate a server showed when connecting failed because it could
    // not be verified (or is not the trusted one).
    std::optional<FtpCertificate> rejectedCertificate;
    std::string reason; // for the user: a short Chinese reason (see ftp_reason.h)
};

template <class T> class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_failure(std::move(failure)) {}

    explicit operator bool() const { return m_value.has_value(); }
    const T& operator*() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T* operator->() const { return &*m_value; }
    T* operator->() { return &*m_value; }
    // Empty while the verb succeeded.
    const Failure& failure() const { return m_failure; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

template <> class Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_failure(std::move(failure)) {}

    explicit operator bool() const { return !m_failed; }
    const Failure& failure() const { return m_failure; }

private:
    bool m_failed = false;
    Failure m_failure;
};

} // namespace lumora::ftp
