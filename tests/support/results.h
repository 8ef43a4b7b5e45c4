#pragma once

#include <string>

#include <gtest/gtest.h>

#include "result.h"

// A Result as a test's assertion, ASSERT_TRUE(succeeded(encoder.open(s))):
// a failure fails the assertion with its words as the program would say them.
template <class T, class E>::testing::AssertionResult succeeded(const Result<T, E>& result)
{
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failureText(result.error());
}

// The failure as the program would say it, or "" when there was none: for a
// table of cases that each expect their exact words, or none.
template <class T, class E> std::string failureTextOf(const Result<T, E>& result)
{
    return result ? std::string() : failureText(result.error());
}
