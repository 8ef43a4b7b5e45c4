#pragma once

// How an operation that can fail says why: a Result<T> holds the value, or
// a Failure. Every unit of the programs returns one where it can fail with a
// reason; an operation that cannot fail, or that answers yes or no, keeps its
// bool. Nothing here prints: the caller that decides the failure is worth
// saying says it once, with failureText, and nothing is thrown.
//
//     Result<Project> project = loadProject(path);
//     if (!project)
//         report({Severity::error, "project", project.error().reason, project.error().place});
//
// It has std::expected's shape (has_value, operator bool, *, ->, error,
// value_or) but is our own: the fuzz targets are built with the machine's
// clang, whose C++ library headers offer std::expected to GCC alone. Unlike
// std::expected nothing throws: reading the value of a failure, or the
// failure of a value, is a bug that asserts.

#include <cassert>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "sourcePlace.h"

struct Failure {
    std::string reason;  // one line, in the system's own words
    // Where a person wrote the input the failure is about, when it is about
    // such input; empty otherwise.
    SourcePlace place;
};

// A failure on its way into a Result of any value type (see failed).
template <class E> struct Unexpected {
    E failure;
};

template <class T> inline constexpr bool isUnexpected = false;
template <class E> inline constexpr bool isUnexpected<Unexpected<E>> = true;

// What a Result of T takes as its value: what T is made from, but neither
// another such Result nor a failure on its way in.
template <class U, class R>
inline constexpr bool isResultOrFailure
    = std::same_as<std::remove_cvref_t<U>, R> || isUnexpected<std::remove_cvref_t<U>>;
template <class U, class T, class R>
concept ValueOf = std::constructible_from<T, U&&> && !isResultOrFailure<U, R>;

template <class T = void, class E = Failure> class [[nodiscard]] Result {
public:
    template <ValueOf<T, Result> U = T> Result(U&& value) : held(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Unexpected<E> failure) : held(std::in_place_index<1>, std::move(failure.failure)) {}

    bool has_value() const { return held.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*()
    {
        assert(has_value());
        return *std::get_if<0>(&held);
    }
    const T& operator*() const
    {
        assert(has_value());
        return *std::get_if<0>(&held);
    }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }
    template <class U> T value_or(U&& other) const
    {
        return has_value() ? **this : static_cast<T>(std::forward<U>(other));
    }

    const E& error() const
    {
        assert(!has_value());
        return *std::get_if<1>(&held);
    }

private:
    std::variant<T, E> held;
};

// An operation that gives nothing back but may fail; a default one succeeded.
template <class E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(Unexpected<E> failure) : failure(std::in_place_index<1>, std::move(failure.failure)) {}

    bool has_value() const { return failure.index() == 0; }
    explicit operator bool() const { return has_value(); }

    const E& error() const
    {
        assert(!has_value());
        return *std::get_if<1>(&failure);
    }

private:
    std::variant<std::monostate, E> failure;
};

// A failed Result of any value type, for `return failed("why");`.
inline Unexpected<Failure> failed(std::string reason, SourcePlace place = {})
{
    return {Failure{std::move(reason), std::move(place)}};
}

// Another Result's failure passed on as it is, for `return failed(read.error());`.
template <class E>
requires std::derived_from<E, Failure> Unexpected<E> failed(E failure)
{
    return {std::move(failure)};
}

// The failure as a person reads it: the compilers' "file:line:column: what"
// when it has a place (as far as the place is known), else the reason alone.
inline std::string failureText(const Failure& failure)
{
    const std::string place = placeText(failure.place);
    return place.empty() ? failure.reason : place + ": " + failure.reason;
}
