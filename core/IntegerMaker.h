#pragma once

// IntegerMaker: reads decimal text from a stream into an unsigned 32-bit target. TAB and space are ignored
// wherever they stand; any other non-digit, or a value above 4294967295, makes the text invalid. At
// ReceiveEnd the target gets the value only when a digit was seen and the text is valid, so a target keeps
// its previous value (the field's default) for bad or empty text. It never throws.

#include <cstdint>

#include "core/DataReceiver.h"

class IntegerMaker : public virtual DataReceiver {
public:
    IntegerMaker() = default;

    DataReceiver& operator()(uint32_t& target) {
        m_target = &target;
        return *this;
    }
    // No target: the maker only checks the text.
    DataReceiver& operator()() {
        m_target = nullptr;
        return *this;
    }

    bool DigitSeen() const { return m_digitSeen; }
    bool Invalid() const { return m_invalid; }
    uint32_t Value() const { return m_value; }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    uint32_t* m_target = nullptr;
    bool m_digitSeen = false;
    bool m_invalid = false;
    uint32_t m_value = 0;
};
