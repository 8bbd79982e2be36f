#pragma once
// ContentTypeReceiver: the StructuredFieldReceiver of a Content-Type value. It yields the MIME type and
// keeps the parameters the system uses: boundary, type and protocol (case kept), charset (lower-cased) and
// the micalg digests. Parameters longer than their buffer are cut; other parameters, comments and domain
// literals are ignored. A subtype holding "." ends the parse with InvalidMIMEData, "." being special.

#include <cstdint>

#include "core/Buffer.h"
#include "core/BufferFiller.h"
#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "formats/HashAlgorithmReceiver.h"
#include "formats/MIMEType.h"
#include "formats/StructuredFieldReceiver.h"
#include "text/UStringRef.h"

class ContentTypeReceiver : public StructuredFieldReceiver {
public:
    ContentTypeReceiver();

    // Empties every parameter and sets the type (and its major type).
    void Reset(MIMEType type);

    void Start() override { Reset(MIMEType::textPlain); }
    void ReceiveSpecialCharacter(unsigned char c) override;
    DataReceiver& StartAtom() override;
    void ReceiveEnd() override { ProcessBuffer(); }
    virtual DataReceiver& StartAttribute(ConstData name);

    MIMEMajorType MajorType() const { return m_major; }
    MIMEType Type() const { return m_type; }
    ConstData Boundary() const { return m_boundary.Filled(); }
    ConstData TypeParameter() const { return m_typeParameter.Filled(); }
    ConstData Charset() const { return m_charset.Filled(); }
    ConstData Protocol() const { return m_protocol.Filled(); }
    const HashAlgorithmNIDSet& Micalg() const { return m_micalg; }
    // The charset, or "iso-8859-1" when there was none.
    UStringRef<UTF8> CharacterSet() const;

    static const ByteSet& ContentTypeSpecials();

private:
    void ProcessBuffer();

    MIMEMajorType m_major;
    MIMEType m_type;
    BufferOfSize<80> m_token;
    unsigned char m_lastSpecial = ' ';
    BufferOfSize<80> m_boundary;
    BufferOfSize<80> m_typeParameter;
    BufferOfSize<40> m_charset;
    BufferOfSize<80> m_protocol;
    HashAlgorithmNIDSet m_micalg;
    BufferFiller m_filler;
    HashAlgorithmReceiver m_micalgReader;
};
