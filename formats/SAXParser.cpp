#include "formats/SAXParser.h"

#include <string>
#include <utility>

#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include "core/Buffer.h"
#include "formats/FormatError.h"
#include "formats/XMLNestingTooDeep.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileReading.h"
#include "text/ExceptionPL.h"
#include "text/Transcoder.h"

using xercesc::Attributes;
using xercesc::DTDElementDecl;
using xercesc::Grammar;
using xercesc::InputSource;
using xercesc::LexicalHandler;
using xercesc::SAX2XMLReaderImpl;
using xercesc::SAXParseException;
using xercesc::XMLPlatformUtils;
using xercesc::XMLString;
using xercesc::XMLUni;

namespace {

UStringRef<UTF16> Utf16View(const XMLCh* text, XMLSize_t length)
{
    const auto* begin = reinterpret_cast<const uint16_t*>(text);
    return UStringRef<UTF16>(begin, begin + length);
}

AutoUString<UTF8> ToUTF8(const XMLCh* text)
{
    if (!text) return AutoUString<UTF8>();
    return Transcode<UTF8, UTF16>(Utf16View(text, XMLString::stringLen(text)));
}

UStringRef<UTF8> View(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string AsString(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// "XML parsing error: {msg} Line {num}, Character {pos}"
std::string ErrorText(const std::string& message, uint64_t line, uint64_t column)
{
    return "XML parsing error: " + message + " Line " + std::to_string(line) + ", Character " + std::to_string(column);
}

std::string ErrorText(const SAXParseException& exception)
{
    return ErrorText(AsString(ToUTF8(exception.getMessage()).Ref()), exception.getLineNumber(),
                     exception.getColumnNumber());
}

// The library tells the lexical handler of a DTD only when the declaration has a subset; "<!DOCTYPE a>"
// alone would pass. This reader reports every declaration there, so the handler refuses them all.
class DocumentTypeReportingReader : public SAX2XMLReaderImpl {
public:
    DocumentTypeReportingReader() : SAX2XMLReaderImpl(XMLPlatformUtils::fgMemoryManager, nullptr) {}

    void doctypeDecl(const DTDElementDecl& elemDecl, const XMLCh* const publicId, const XMLCh* const systemId,
                     const bool hasIntSubset, const bool hasExtSubset) override
    {
        if (LexicalHandler* handler = getLexicalHandler()) handler->startDTD(elemDecl.getFullName(), publicId, systemId);
        SAX2XMLReaderImpl::doctypeDecl(elemDecl, publicId, systemId, hasIntSubset, hasExtSubset);
    }
};

}  // namespace

XMLSize_t DataReaderBinInputStream::readBytes(XMLByte* toFill, XMLSize_t maxToRead)
{
    // A reader may have nothing at the moment without being finished; 0 would end the document early.
    Buffer window(toFill, toFill + maxToRead);
    while (window.position == toFill && m_reader->Unfinished()) *m_reader >> window;
    const XMLSize_t count = static_cast<XMLSize_t>(window.position - toFill);
    m_position += count;
    return count;
}

void SAXHandler::Fail(const char* message)
{
    const uint64_t line = m_locator ? m_locator->getLineNumber() : 0;
    const uint64_t column = m_locator ? m_locator->getColumnNumber() : 0;
    throw ExceptionPL(View(ErrorText(message, line, column)));
}

void SAXHandler::startElement(const XMLCh*, const XMLCh* localname, const XMLCh*, const Attributes& attributes)
{
    if (m_depth >= cMaximumXMLNestingDepth) {
        ThrowXMLNestingTooDeep(m_locator ? m_locator->getLineNumber() : 0,
                               m_locator ? m_locator->getColumnNumber() : 0);
    }
    XMLAttributeMap map;
    const XMLSize_t count = attributes.getLength();
    for (XMLSize_t i = 0; i < count; ++i) {
        SharedUString<UTF8> name(ToUTF8(attributes.getLocalName(i)));
        map[name] = SharedUString<UTF8>(ToUTF8(attributes.getValue(i)));
    }
    const AutoUString<UTF8> name = ToUTF8(localname);
    ++m_depth;
    m_receiver.StartElement(name.Ref(), map);
}

void SAXHandler::endElement(const XMLCh*, const XMLCh*, const XMLCh*)
{
    if (m_depth > 0) --m_depth;
    m_receiver.EndElement();
}

void SAXHandler::characters(const XMLCh* chars, XMLSize_t length)
{
    const AutoUString<UTF8> text = Transcode<UTF8, UTF16>(Utf16View(chars, length));
    m_receiver.Characters(text.Ref());
}

void SAXHandler::startDTD(const XMLCh*, const XMLCh*, const XMLCh*)
{
    Fail("invalid document structure");
}

void SAXHandler::warning(const SAXParseException& exception)
{
    if (IsLogging(U8("debug"))) {
        const std::string text = ErrorText(exception);
        LogStreamHandler(U8("debug"), U8("")) << View(text);
    }
}

void SAXHandler::error(const SAXParseException& exception) { throw ExceptionPL(View(ErrorText(exception))); }

void SAXHandler::fatalError(const SAXParseException& exception) { throw ExceptionPL(View(ErrorText(exception))); }

InputSource* SAXEntityResolver::resolveEntity(const XMLCh* publicId, const XMLCh* systemId)
{
    const AutoUString<Local8Bit> publicText = Transcode<Local8Bit, UTF16>(
        Utf16View(publicId, publicId ? XMLString::stringLen(publicId) : 0));
    const AutoUString<Local8Bit> systemText = Transcode<Local8Bit, UTF16>(
        Utf16View(systemId, systemId ? XMLString::stringLen(systemId) : 0));
    DataReader& reader = m_resolver->ResolveEntity(publicText.Ref(), systemText.Ref());
    return new DataReaderInputSource(&reader);
}

SAXParser::SAXParser(XMLReceiver& receiver, const NullOr<FileLocation>& schema, NullOrRef<::EntityResolver> resolver)
    : m_receiver(receiver), m_handler(new SAXHandler(receiver))
{
    // The factory's reader, made directly so that every document type declaration reaches the handler.
    m_reader.Reset(new DocumentTypeReportingReader());
    m_reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    m_reader->setFeature(XMLUni::fgXercesSchema, true);
    m_reader->setFeature(XMLUni::fgXercesSchemaFullChecking, true);
    // This library build has no switch that refuses a DOCTYPE: the handler's startDTD does it. Nothing
    // outside the document itself is read: no external DTD, no entity or schema fetched by its location.
    m_reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    m_reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    m_reader->setFeature(XMLUni::fgXercesLoadSchema, false);
    m_reader->setLexicalHandler(m_handler.Get());
    if (!resolver.IsNull()) {
        m_entityResolver.Reset(new SAXEntityResolver(&resolver.Value()));
        m_reader->setEntityResolver(m_entityResolver.Get());
    }
    if (!schema.IsNull()) {
        m_reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
        m_reader->setFeature(XMLUni::fgXercesDynamic, false);
        FileReadingPath path(schema.Value(), false);
        FileReader fileReader(path, 0);
        DataReaderInputSource source(&fileReader);
        if (!m_reader->loadGrammar(source, Grammar::SchemaGrammarType, true)) {
            throw ExceptionPL(U8("XML parsing error: the schema could not be loaded"));
        }
        m_reader->setFeature(XMLUni::fgXercesUseCachedGrammarInParse, true);
    } else {
        m_reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    }
    m_reader->setContentHandler(m_handler.Get());
    m_reader->setErrorHandler(m_handler.Get());
}

SAXParser::~SAXParser() = default;

void SAXParser::Parse(DataReader& reader)
{
    DataReaderInputSource source(&reader);
    m_reader->parse(source);
}

void SAXParser::Parse(ConstData bytes)
{
    ConstDataReader reader(bytes);
    Parse(reader);
}

void SAXParser::Parse(const UStringRef<UTF8>& text) { Parse(ConstData(text.begin(), text.begin() + text.SizeInUnits())); }

void SAXParser::setReaderFeature(const XMLCh* name, bool value) { m_reader->setFeature(name, value); }

AutoPtr<XMLElement> ParseXMLToTree(SAXParser* parser, XMLTreeParser* builder, ConstData bytes)
{
    parser->Parse(bytes);
    if (!builder->HasRoot()) throw FormatError();
    return builder->ReleaseRoot();
}

AutoPtr<XMLElement> ParseXMLToTree(ConstData bytes, const NullOr<FileLocation>& schema,
                                   NullOrRef<::EntityResolver> resolver)
{
    XMLTreeParser builder;
    SAXParser parser(builder, schema, resolver);
    return ParseXMLToTree(&parser, &builder, bytes);
}

AutoPtr<XMLElement> ParseXMLToTree(const UStringRef<UTF8>& text, const NullOr<FileLocation>& schema)
{
    return ParseXMLToTree(ConstData(text.begin(), text.begin() + text.SizeInUnits()), schema,
                          NullOrRef<::EntityResolver>());
}
