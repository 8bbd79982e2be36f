#pragma once

// Range<T>: a pair {begin, end} of positions, the end one past the last. Line breaks are reported as
// Range<uint64_t> (byte positions in a stream), lexemes as Range<uint32_t> (offsets from the text's start).

template <class T>
struct Range {
    T begin{};
    T end{};

    constexpr T Length() const { return end > begin ? end - begin : T{}; }
};

template <class T>
constexpr bool operator==(const Range<T>& a, const Range<T>& b) {
    return a.begin == b.begin && a.end == b.end;
}
template <class T>
constexpr bool operator!=(const Range<T>& a, const Range<T>& b) {
    return !(a == b);
}
