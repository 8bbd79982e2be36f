#include "formats/StructuredFieldMaker.h"

#include "core/Ascii.h"

const ByteSet& StructuredFieldMaker::Specials()
{
    static const ByteSet set = [] {
        ByteSet s;
        for (unsigned char c : {')', ',', '.', ':', ';', '<', '>', '@', '\\', ']'})
            s.Add(c);
        return s;
    }();
    return set;
}

const ByteSet& StructuredFieldMaker::AtomBytes()
{
    static const ByteSet set = [] {
        ByteSet s = Ascii::Alphanumeric();
        for (unsigned char c : {'!', '#', '$', '%', '&', '\'', '*', '+', '-', '/', '=', '?', '^', '_', '`', '{', '|', '}', '~'})
            s.Add(c);
        for (unsigned b = 0x7F; b <= 0xFF; ++b)
            s.Add(static_cast<unsigned char>(b));
        return s;
    }();
    return set;
}

bool StructuredFieldMaker::IsAtomChar(unsigned char b) const
{
    return AtomBytes().Contains(b) && !m_receiver->ExtraSpecials().Contains(b);
}

void StructuredFieldMaker::Start()
{
    m_whiteSpace = &Ascii::LinearWhiteSpace();
    m_lexeme = &DataReceiver::Ignore();
    m_step = &StructuredFieldMaker::StartLexeme;
    m_escape = false;
    m_commentDepth = 0;
    m_receiver->Start();
}

void StructuredFieldMaker::Receive(ConstData data)
{
    while (!data.IsEmpty())
        data = (this->*m_step)(data);
}

void StructuredFieldMaker::ReceiveEnd()
{
    m_lexeme->ReceiveEnd();
    m_lexeme = &DataReceiver::Ignore();
    m_step = &StructuredFieldMaker::StartLexeme;
    m_receiver->ReceiveEnd();
}

void StructuredFieldMaker::BeginLexeme(DataReceiver& lexeme, Step step)
{
    m_lexeme = &lexeme;
    m_escape = false;
    m_step = step;
    m_lexeme->Start();
}

void StructuredFieldMaker::EndLexeme()
{
    m_lexeme->ReceiveEnd();
    m_lexeme = &DataReceiver::Ignore();
    m_step = &StructuredFieldMaker::StartLexeme;
}

ConstData StructuredFieldMaker::StartLexeme(ConstData data)
{
    const unsigned char* p = data.begin();
    const unsigned char* end = data.end();
    while (p < end && m_whiteSpace->Contains(*p))
        ++p;
    if (p == end)
        return ConstData();
    const unsigned char b = *p;
    if (Specials().Contains(b) || m_receiver->ExtraSpecials().Contains(b)) {
        m_receiver->ReceiveSpecialCharacter(b);
        return ConstData(p + 1, end);
    }
    if (b == '"') {
        BeginLexeme(m_receiver->StartQuotedString(), &StructuredFieldMaker::AddToQuotedString);
        return ConstData(p + 1, end);
    }
    if (b == '(') {
        m_commentDepth = 1;
        BeginLexeme(m_receiver->StartComment(), &StructuredFieldMaker::AddToComment);
        return ConstData(p + 1, end);
    }
    if (b == '[') {
        BeginLexeme(m_receiver->StartDomainLiteral(), &StructuredFieldMaker::AddToDomainLiteral);
        return ConstData(p + 1, end);
    }
    if (IsAtomChar(b)) {
        BeginLexeme(m_receiver->StartAtom(), &StructuredFieldMaker::AddToAtom);
        return ConstData(p, end);
    }
    throw InvalidMIMEData();
}

ConstData StructuredFieldMaker::AddToAtom(ConstData data)
{
    const unsigned char* p = data.begin();
    const unsigned char* end = data.end();
    while (p < end && IsAtomChar(*p))
        ++p;
    if (p > data.begin())
        m_lexeme->Receive(ConstData(data.begin(), p));
    if (p < end)
        EndLexeme();
    return ConstData(p, end);
}

ConstData StructuredFieldMaker::AddToQuotedString(ConstData data) { return AddToDelimited(data, '"', false); }

ConstData StructuredFieldMaker::AddToDomainLiteral(ConstData data) { return AddToDelimited(data, ']', false); }

ConstData StructuredFieldMaker::AddToComment(ConstData data) { return AddToDelimited(data, ')', true); }

ConstData StructuredFieldMaker::AddToDelimited(ConstData data, unsigned char closer, bool nests)
{
    const unsigned char* p = data.begin();
    const unsigned char* end = data.end();
    if (m_escape) {
        m_lexeme->Receive(ConstData(p, p + 1));
        m_escape = false;
        return ConstData(p + 1, end);
    }
    const unsigned char* run = p;
    while (p < end) {
        const unsigned char b = *p;
        if (b == '\\') {
            if (p > run)
                m_lexeme->Receive(ConstData(run, p));
            m_escape = true;
            return ConstData(p + 1, end);
        }
        if (nests && b == '(') {
            ++m_commentDepth;
        } else if (b == closer && (!nests || --m_commentDepth == 0)) {
            if (p > run)
                m_lexeme->Receive(ConstData(run, p));
            EndLexeme();
            return ConstData(p + 1, end);
        }
        ++p;
    }
    if (p > run)
        m_lexeme->Receive(ConstData(run, p));
    return ConstData();
}
