#pragma once

// Uint64Maker: reads a decimal numeral from a stream into an unsigned 64-bit target. TAB and space are
// skipped wherever they stand; any other non-digit, or a value that would overflow, makes the text invalid.
// At ReceiveEnd the target gets the value only when a digit was seen and the text is valid.

#include <cstdint>

#include "core/DataReceiver.h"

class Uint64Maker : public virtual DataReceiver {
public:
    Uint64Maker() = default;
    explicit Uint64Maker(uint64_t& target) : m_target(&target) {}

    DataReceiver& operator()() {
        m_target = nullptr;
        return *this;
    }
    DataReceiver& operator()(uint64_t& target) {
        m_target = &target;
        return *this;
    }

    bool DigitSeen() const { return m_digitSeen; }
    bool Invalid() const { return m_invalid; }
    uint64_t Value() const { return m_value; }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    uint64_t* m_target = nullptr;
    bool m_digitSeen = false;
    bool m_invalid = false;
    uint64_t m_value = 0;
};
