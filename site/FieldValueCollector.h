#pragma once
// Collects one header field's value (bounded: a value longer than the cap keeps its first bytes and is
// marked cut) and hands it whole to its owner at the end of the value.

#include <functional>
#include <string>

#include "core/DataReceiver.h"

class FieldValueCollector : public DataReceiver {
public:
    static constexpr size_t cap = 65536;
    using Done = std::function<void(const std::string& value, bool cut)>;

    DataReceiver& operator()(Done done)
    {
        m_done = std::move(done);
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override
    {
        m_value.clear();
        m_cut = false;
    }
    void Receive(ConstData data) override
    {
        const size_t room = cap - m_value.size();
        if (data.Length() > room)
            m_cut = true;
        m_value.append(data.Chars(), data.Length() < room ? data.Length() : room);
    }
    void ReceiveEnd() override
    {
        if (m_done)
            m_done(m_value, m_cut);
    }

private:
    Done m_done;
    std::string m_value;
    bool m_cut = false;
};
