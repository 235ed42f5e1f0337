#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "ftp/ftp_result.h"

namespace lumora::test {

// An FTP verb's result as an assertion, which names the failure's detail.
template <class T>::testing::AssertionResult ok(const ftp::Result<T>& result)
{
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.failure().detail;
}

// A failure of the test's own making, such as a size that does not match.
inline ftp::Failure failure(std::string detail)
{
    ftp::Failure failure;
    failure.detail = std::move(detail);
    return failure;
}

// A verb's value, empty when it failed: for comparing with what was expected.
template <class T> std::optional<T> value(const ftp::Result<T>& result)
{
    if (!result)
        return std::nullopt;
    return *result;
}

} // namespace lumora::test
