#pragma once

// The element tree and element events over the XML library's SAX2 reader (Xerces-C 3.2).
//
// SAXParser configures one reader with the system's settings: namespaces on (names reach the receiver as
// local names, namespace declarations are not attributes), XML Schema support with full checking, and,
// when a schema file is given, validation of every document against that one grammar, loaded once and
// cached in the reader. Every document type declaration is refused: the handler fails the parse with the
// library's "invalid document structure" error when the reader reports the start of a DTD, before any
// element is reported; external DTD loading and the library's own entity resolution are off, so nothing is
// fetched from files or the network. Elements nested deeper than cMaximumXMLNestingDepth fail the parse.
// Errors and fatal errors throw ExceptionPL with "XML parsing error: {msg} Line {num}, Character {pos}";
// warnings are logged in "debug".
//
// ParseXMLToTree parses bytes or text into an XMLElement tree; a document without a root element throws
// FormatError. The library must be initialised first (formats/XercesInitialization.h).

#include <cstdint>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include "core/AutoPtr.h"
#include "core/ConstData.h"
#include "core/DataReader.h"
#include "core/NullOr.h"
#include "formats/XMLElement.h"
#include "formats/XMLReceiver.h"
#include "formats/XMLTreeParser.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

// The system's supplier of external entities. Nothing in the system implements it; a resolver owns the
// readers it hands out, which must outlive the parse.
class EntityResolver {
public:
    virtual ~EntityResolver() = default;
    virtual DataReader& ResolveEntity(const UStringRef<Local8Bit>& publicId, const UStringRef<Local8Bit>& systemId) = 0;
};

// The library's input stream over a DataReader.
class DataReaderBinInputStream : public xercesc::BinInputStream {
public:
    explicit DataReaderBinInputStream(DataReader* reader) : m_reader(reader) {}
    XMLFilePos curPos() const override { return m_position; }
    // What the reader has, up to the maximum; 0 only at the reader's end.
    XMLSize_t readBytes(XMLByte* toFill, XMLSize_t maxToRead) override;
    const XMLCh* getContentType() const override { return nullptr; }

private:
    DataReader* m_reader;
    uint64_t m_position = 0;
};

// The library's input source over a DataReader; the reader must outlive the parse.
class DataReaderInputSource : public xercesc::InputSource {
public:
    explicit DataReaderInputSource(DataReader* reader) : m_reader(reader) {}
    xercesc::BinInputStream* makeStream() const override { return new DataReaderBinInputStream(m_reader); }

private:
    DataReader* m_reader;
};

// Forwards the library's events to an XMLReceiver as UTF-8 and turns errors into exceptions.
class SAXHandler : public xercesc::DefaultHandler {
public:
    explicit SAXHandler(XMLReceiver& receiver) : m_receiver(receiver) {}

    void setDocumentLocator(const xercesc::Locator* locator) override { m_locator = locator; }
    void startDocument() override { m_depth = 0; }
    void startElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override;
    void endElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname) override;
    void characters(const XMLCh* chars, XMLSize_t length) override;
    // Any document type declaration fails the parse.
    void startDTD(const XMLCh* name, const XMLCh* publicId, const XMLCh* systemId) override;

    void warning(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;

private:
    [[noreturn]] void Fail(const char* message);

    XMLReceiver& m_receiver;
    const xercesc::Locator* m_locator = nullptr;
    uint32_t m_depth = 0;
};

class SAXEntityResolver : public xercesc::EntityResolver {
public:
    explicit SAXEntityResolver(::EntityResolver* resolver) : m_resolver(resolver) {}
    xercesc::InputSource* resolveEntity(const XMLCh* publicId, const XMLCh* systemId) override;

private:
    ::EntityResolver* m_resolver;
};

class SAXParser {
public:
    // A schema file that cannot be opened throws the file error; one that is no valid schema throws the
    // library's exception or ExceptionPL.
    SAXParser(XMLReceiver& receiver, const NullOr<FileLocation>& schema,
              NullOrRef<::EntityResolver> resolver = NullOrRef<::EntityResolver>());
    ~SAXParser();
    SAXParser(const SAXParser&) = delete;
    SAXParser& operator=(const SAXParser&) = delete;

    void Parse(DataReader& reader);
    void Parse(ConstData bytes);
    void Parse(const UStringRef<UTF8>& text);

    void setReaderFeature(const XMLCh* name, bool value);

private:
    XMLReceiver& m_receiver;
    AutoPtr<SAXEntityResolver> m_entityResolver;
    AutoPtr<SAXHandler> m_handler;
    AutoPtr<xercesc::SAX2XMLReader> m_reader;
};

AutoPtr<XMLElement> ParseXMLToTree(ConstData bytes, const NullOr<FileLocation>& schema,
                                   NullOrRef<::EntityResolver> resolver);
AutoPtr<XMLElement> ParseXMLToTree(const UStringRef<UTF8>& text, const NullOr<FileLocation>& schema);
// Parses with the given parser, whose receiver is the given tree builder.
AutoPtr<XMLElement> ParseXMLToTree(SAXParser* parser, XMLTreeParser* builder, ConstData bytes);
