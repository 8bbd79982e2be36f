#pragma once

// Pair<N, V>: a name and its value, the form in which the small XML library keeps attributes.

#include <utility>

template <class N, class V>
struct Pair {
    Pair() = default;
    Pair(N name, V value) : first(std::move(name)), second(std::move(value)) {}

    const N& Name() const { return first; }
    N& Name() { return first; }
    const V& Value() const { return second; }
    V& Value() { return second; }

    N first;
    V second;
};
