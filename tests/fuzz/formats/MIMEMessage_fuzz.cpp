// A MIME message as the site-content and upload readers take it: lines, header fields (Content-Type read as
// a structured field, other values through the encoded-word decoder), the body through its transfer
// decoding, and a multipart body split into parts that are messages again. The outcome must not depend on
// how the input is cut.

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "core/LineMaker.h"
#include "formats/ContentTypeReceiver.h"
#include "formats/HashAlgorithmNameLookup.h"
#include "formats/MessageMaker.h"
#include "formats/MessageReceiver.h"
#include "formats/MulticharsetTextReceiver.h"
#include "formats/MultipartSplitter.h"
#include "formats/StructuredFieldMaker.h"
#include "formats/TextHeaderDecoder.h"
#include "formats/TransferDecodingDataMaker.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"

namespace {

// Sends the input through a chain of LineMaker, MessageMaker and MessageLog, and compares the text
// logged for the uncut input with that for the cut one. MessageLog gathers each field's value and
// interprets it when the field ends. What it keeps from the content type and transfer encoding
// decides, at the start of the body, whether the body is decoded or split. A split body feeds a
// nested MessageLog through the same kind of chain, and the nested log is added to the outer one
// at the end.
int32_t NoDigests(const UStringRef<UTF8>&) { return 0; }

// Both charset choices return the same m_text, so a value's charset names are logged as they come
// and its text follows in one run at ReceiveEnd. The log passed in belongs to the caller and must
// outlive this object.
class CharsetLog : public MulticharsetTextReceiver {
public:
    explicit CharsetLog(std::string& log) : m_log(log) {}
    void Start() override { m_log += "{"; }
    DataReceiver& UseDefaultCharacterSet() override
    {
        m_log += "[default]";
        return m_text;
    }
    DataReceiver& UseCharacterSet(ConstData name) override
    {
        m_log += "[" + std::string(name.Chars(), name.Length()) + "]";
        return m_text;
    }
    void ReceiveEnd() override
    {
        m_log += m_text.log + "}";
        m_text.log.clear();
    }

private:
    std::string& m_log;
    fuzz::DataLog m_text;
};

// One level of message nesting. The chain calls it in order: fields first, then the body, then the
// end; StartBody relies on the state the fields left behind.
class MessageLog : public MessageReceiver {
public:
    explicit MessageLog(int depth) : m_depth(depth) {}

    void Start(uint64_t position) override { log += "start " + std::to_string(position) + "\n"; }
    DataReceiver& StartField(uint64_t, ConstData name) override
    {
        // Copied, because EndField needs the name after this call has returned.
        m_name.assign(name.Chars(), name.Length());
        m_value.log.clear();
        return m_value;
    }
    void EndField(uint64_t position) override
    {
        // Cuts off the first and last character of the recorded log, so 5 characters leave the
        // middle 3. The size test matters because size() - 2 would wrap around for a shorter log.
        const std::string value = m_value.log.size() >= 2 ? m_value.log.substr(1, m_value.log.size() - 2) : "";
        log += "field " + m_name + " " + std::to_string(position) + ": ";
        const ConstData bytes(value.data(), value.size());
        // The comparison is exact, so only names handed over in lower case reach these two
        // branches.
        if (m_name == "content-type") {
            StructuredFieldMaker maker(m_type);
            maker.Start();
            maker.Receive(bytes);
            maker.ReceiveEnd();
            log += std::to_string(m_type.Type().value) + " " + std::string(m_type.Boundary().Chars(), m_type.Boundary().Length());
        } else if (m_name == "content-transfer-encoding") {
            // Only stored, so nothing follows the colon in the log; a later field of the same name
            // replaces it.
            m_encoding = value;
        } else {
            CharsetLog text(log);
            TextHeaderDecoder decoder;
            DataReceiver& in = decoder(text);
            in.Start();
            in.Receive(bytes);
            in.ReceiveEnd();
        }
        log += "\n";
    }
    LineReceiver& StartBody(uint64_t position) override
    {
        log += "body " + std::to_string(position) + "\n";
        // The outermost message has depth 0, so nested ones reach depth 3 at most. A multipart
        // body at depth 3 is decoded like a plain one, which bounds the recursion whatever the
        // input says.
        if (m_type.MajorType().value == MIMEMajorType::multipart && !m_type.Boundary().IsEmpty() && m_depth < 3) {
            // The nested log and its maker are members because the returned receiver goes on using
            // them after this call.
            m_part = std::make_unique<MessageLog>(m_depth + 1);
            m_partMaker(*m_part);
            return m_splitter(m_partMaker, UStringRef<UTF8>(m_type.Boundary().begin(), m_type.Boundary().end()));
        }
        return m_decoding(ConstData(m_encoding.data(), m_encoding.size()), m_body);
    }
    void ReceiveEnd(uint64_t position) override
    {
        // A body given to the splitter is found in the nested log instead, and the brackets keep
        // the levels apart.
        log += m_body.log;
        if (m_part)
            log += "[" + m_part->log + "]";
        log += "end " + std::to_string(position) + "\n";
        m_body.log.clear();
    }

    std::string log;

private:
    int m_depth;
    std::string m_name;
    std::string m_encoding;
    fuzz::DataLog m_value;
    fuzz::DataLog m_body;
    ContentTypeReceiver m_type;
    TransferDecodingDataMaker m_decoding;
    MultipartSplitter m_splitter;
    MessageMaker m_partMaker;
    std::unique_ptr<MessageLog> m_part;
};

std::string Read(const uint8_t* data, size_t size, bool cut)
{
    fuzz::CutInput input = fuzz::Cut(data, size);
    if (!cut)
        input.longest = 0;
    // Each object refers to the one before it, so this order of declaration lets the receivers
    // outlive their senders.
    MessageLog message(0);
    MessageMaker maker(message);
    LineMaker lines(maker);
    try {
        lines.Start();
        fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { lines.Receive(ConstData(p, p + n)); });
        lines.ReceiveEnd();
    } catch (const DebuggableException& e) {
        return std::string("error ") + typeid(e).name(); // where it stopped may depend on the cuts
    }
    return message.log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetHashAlgorithmNIDLookup(&NoDigests);
    fuzz::SameOutcome(Read(data, size, false), Read(data, size, true));
    return 0;
}
