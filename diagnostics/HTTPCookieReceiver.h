#pragma once

// HTTPCookieReceiver: reads cookies from a "Cookie" field (a list) or one "Set-Cookie" field (one cookie) as
// a StructuredFieldMaker reports it; ";" and "=" are its extra special characters. An atom or quoted string
// replaces the text it is read into, so a value holding "=", "." or "," keeps only its part after the last
// of them (a quoted value keeps them all). A bare "Secure" or "HttpOnly" of a Set-Cookie field sets its flag.

#include <string>
#include <vector>

#include "core/ByteSet.h"
#include "core/StringReceiver.h"
#include "diagnostics/HTTPCookie.h"
#include "formats/StructuredFieldReceiver.h"

class HTTPCookieReceiver : public StructuredFieldReceiver {
public:
    HTTPCookieReceiver();

    StructuredFieldReceiver& CookieReader(std::vector<HTTPCookie>& list);
    StructuredFieldReceiver& SetCookieReader(HTTPCookie& cookie);

    void Start() override;
    void ReceiveSpecialCharacter(unsigned char c) override;
    DataReceiver& StartAtom() override;
    void ReceiveEnd() override;
    DataReceiver& StartAttribute(const std::string& name);

    static const ByteSet& CookieSpecials();

private:
    // Appends each piece of the date; the lexer cuts it at its blanks, commas and colons.
    class DateCollector : public DataReceiver {
    public:
        explicit DateCollector(std::string& target) : m_target(target) {}
        void Start() override;
        void Receive(ConstData data) override { m_target.append(data.Chars(), data.Length()); }
        void ReceiveEnd() override {}

    private:
        std::string& m_target;
    };

    void Reset();
    void TakeBareAttribute();

    std::vector<HTTPCookie>* m_list = nullptr;
    HTTPCookie* m_cookie = nullptr;
    bool m_setCookieMode = false;
    HTTPCookie m_current;
    unsigned char m_lastSpecial = ' ';
    std::string m_pending;
    std::string m_lastUnrecognised;
    std::string m_expires;
    std::string m_maxAge;
    bool m_inExpires = false;
    StringReceiver m_text;
    DateCollector m_date{m_expires};
};
