#include "formats/TextHeaderDecoder.h"

#include "core/Ascii.h"

void TextHeaderDecoder::Start()
{
    m_current = nullptr;
    m_step = Step::passingPlainText;
    m_text.Clear();
    m_hold.Clear();
    m_receiver->Start();
}

DataReceiver& TextHeaderDecoder::Output()
{
    if (!m_current) {
        m_current = &m_receiver->UseDefaultCharacterSet();
        m_current->Start();
    }
    return *m_current;
}

void TextHeaderDecoder::Flush()
{
    if (m_text.FilledLength())
        Output().Receive(m_text.Filled());
    m_text.Clear();
}

void TextHeaderDecoder::Emit(unsigned char b)
{
    if (m_text.Full())
        Flush();
    m_text.Put(b);
}

void TextHeaderDecoder::HoldAsText()
{
    Flush();
    if (m_hold.FilledLength())
        Output().Receive(m_hold.Filled());
    m_hold.Clear();
}

void TextHeaderDecoder::EndCurrentEncoding()
{
    if (m_current)
        m_current->ReceiveEnd();
    m_current = nullptr;
}

DataReceiver& TextHeaderDecoder::DecoderForNamedEncoding()
{
    const ConstData header = m_hold.Filled();
    const unsigned n = header.Length();
    if (n < 5 || header[n - 3] != '?')
        throw UnknownTransferEncodingTag();
    const ConstData charset(header.begin() + 2, header.begin() + n - 3);
    switch (header[n - 2]) {
    case 'B':
    case 'b':
        return m_lineMaker(m_base64(m_receiver->UseCharacterSet(charset)));
    case 'Q':
    case 'q':
        return m_q(m_receiver->UseCharacterSet(charset));
    default:
        throw UnknownTransferEncodingTag();
    }
}

void TextHeaderDecoder::TakeByte(unsigned char b)
{
    switch (m_step) {
    case Step::passingPlainText:
        if (b == '=') {
            Flush();
            Hold(b);
            m_step = Step::sawLeadingEqualSign;
        } else {
            Emit(b);
        }
        break;
    case Step::sawLeadingEqualSign:
        if (b == '?') {
            Hold(b);
            m_step = Step::recordingCharacterSet;
        } else if (b == '=') {
            HoldAsText();
            Hold(b);
        } else {
            HoldAsText();
            Emit(b);
            m_step = Step::passingPlainText;
        }
        break;
    case Step::recordingCharacterSet:
        Hold(b);
        if (b == '?') {
            m_step = Step::recordingEncoding;
        } else if (m_hold.FilledLength() > 82) {
            HoldAsText();
            m_step = Step::passingPlainText;
        }
        break;
    case Step::recordingEncoding:
        Hold(b);
        if (b == '?') {
            Flush();
            EndCurrentEncoding();
            DataReceiver& decoder = DecoderForNamedEncoding();
            m_current = &decoder;
            decoder.Start();
            m_hold.Clear();
            m_step = Step::passingEncodedText;
        } else if (m_hold.FilledLength() >= 85) {
            HoldAsText();
            m_step = Step::passingPlainText;
        }
        break;
    case Step::passingEncodedText:
        if (b == '?') {
            Flush();
            Hold(b);
            m_step = Step::sawTrailingQuestionMark;
        } else {
            Emit(b);
        }
        break;
    case Step::sawTrailingQuestionMark:
        if (b == '=') {
            Flush();
            m_hold.Clear();
            EndCurrentEncoding();
            m_step = Step::eatingWhiteSpace;
        } else if (b == '?') {
            HoldAsText();  // the first "?" is the word's text
            Hold(b);
        } else {
            m_hold.Clear();
            Emit('?');
            Emit(b);
            m_step = Step::passingEncodedText;
        }
        break;
    case Step::eatingWhiteSpace:
        if (b == ' ' || b == '\t') {
            if (m_hold.FilledLength() >= 84)
                HoldAsText();
            Hold(b);
        } else if (b == '=') {
            Hold(b);
            m_step = Step::sawEqualSignAfterWord;
        } else {
            HoldAsText();
            Emit(b);
            m_step = Step::passingPlainText;
        }
        break;
    case Step::sawEqualSignAfterWord:
        if (b == '?') {
            m_hold.Clear();  // the white space between two words is not text
            Hold('=');
            Hold('?');
            m_step = Step::recordingCharacterSet;
        } else if (b == '=') {
            HoldAsText();
            Hold(b);
            m_step = Step::sawLeadingEqualSign;
        } else {
            HoldAsText();
            Emit(b);
            m_step = Step::passingPlainText;
        }
        break;
    }
}

void TextHeaderDecoder::Receive(ConstData data)
{
    for (unsigned char b : data)
        TakeByte(b);
    Flush();
}

void TextHeaderDecoder::ReceiveEnd()
{
    HoldAsText();
    EndCurrentEncoding();
    m_step = Step::passingPlainText;
    m_receiver->ReceiveEnd();
}
