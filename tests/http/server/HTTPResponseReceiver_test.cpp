// A raw header text's fields into a response receiver: the one-pass road for plain heads and the general parser
// give the same events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/server/HTTPResponseReceiver.h"
#include "http/server/HTTPText.h"

namespace {

// Every response event as text, for comparing two ways of delivering the same header.
class FieldRecorder : public HTTPResponseReceiver {
public:
    DataReceiver& StartField(const UStringRef<UTF8>& name) override
    {
        events += "[" + HTTPText::Std(name) + "]";
        return m_value;
    }
    void EndField() override { events += "<end>"; }

    std::string events;

private:
    class Value : public DataReceiver {
    public:
        explicit Value(std::string& events) : m_events(events) {}
        using DataReceiver::Receive;
        void Start() override { m_events += "{"; }
        void Receive(ConstData data) override { m_events.append(data.Chars(), data.Length()); }
        void ReceiveEnd() override { m_events += "}"; }

    private:
        std::string& m_events;
    };
    Value m_value{events};
};

// A head's fields go to the receiver without the general header parser where their shape allows; whatever the
// shape, the receiver gets exactly what the general parser gives it.
TEST(AnswerFields, GiveWhatTheGeneralParserGives)
{
    const std::string longName(47, 'n');
    const std::vector<std::string> heads = {
        "",
        "\r\n",
        "Content-Length: 5\r\nX-Tavrix-ClientRegister-Status: Success\r\n\r\n",
        "Empty:\r\nSpaces:   \r\nTabbed:\t\tvalue \t\r\nColons: a:b: c\r\n\r\n",
        "Name With Space : v\r\n: nameless\r\n\r\n",
        "MiXeD-CaSe: Keeps Its Case\r\n\r\n",
        "Folded: first\r\n  second\r\n\tthird\r\nNext: n\r\n\r\n",
        "No colon here\r\nAfter: a\r\n\r\n",
        longName + ": at the limit less one\r\n" + longName + "n: at the limit\r\n\r\n",
        "Bare: lf\nOther: x\r\n\r\n",
        "Lone: cr\rinside\r\n\r\n",
        "Body: follows\r\n\r\nTrailer: after the empty line\r\n\r\n",
        "Unended: last line\r\n",
        "Cut: short",
        "Cut: at the cr\r",
    };
    for (const std::string& head : heads) {
        FieldRecorder general;
        PutParsedFields(general, HTTPText::Ref(head));
        FieldRecorder answer;
        PutAllFields(answer, HTTPText::Ref(head));
        EXPECT_EQ(answer.events, general.events) << head;
    }
    // The plain head gives its fields (so the comparison above compares something).
    FieldRecorder plain;
    PutAllFields(plain, U8("X-Kiv: 1\r\nContent-Length: 5\r\n\r\n"));
    EXPECT_EQ(plain.events, "[x-kiv]{1}<end>[content-length]{5}<end>");
}

}  // namespace
