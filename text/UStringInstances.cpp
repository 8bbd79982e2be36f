// The instances of the string family and its receivers that the system uses, compiled once here.

#include "text/UString.h"

// Each line compiles the class's members for that encoding, whether or not they are called, so a
// template change that fails for one encoding shows up here. The same explicit instantiation may
// appear only once in the program.
template class UStringBody<UTF8>;
template class UStringBody<UTF16>;
template class UStringBody<UTF32>;
template class UStringBody<Local8Bit>;
template class UStringBody<IANANamedTextEncoding>;

template class AutoUString<UTF8>;
template class AutoUString<UTF16>;
template class AutoUString<UTF32>;
template class AutoUString<Local8Bit>;
template class AutoUString<IANANamedTextEncoding>;

template class CopiedUString<UTF8>;
template class CopiedUString<UTF16>;
template class CopiedUString<UTF32>;
template class CopiedUString<Local8Bit>;

template class UTextReceiver<UTF8>;
template class UTextReceiver<UTF16>;
template class UTextReceiver<UTF32>;
template class UTextReceiver<Latin1>;
template class UTextReceiver<USAscii>;
template class UTextReceiver<Binary8Bit>;
template class UTextReceiver<IANANamedTextEncoding>;

template class UStringBuilder<UTF8>;
template class UStringBuilder<UTF16>;
template class UStringBuilder<UTF32>;
template class UStringBuilder<IANANamedTextEncoding>;

// The argument is the destination string type, not an encoding: ReceiveEnd assigns the AutoUString
// returned by Finish to it, so both types must accept that assignment.
template class UStringReceiver<AutoUString<UTF8>>;
template class UStringReceiver<CopiedUString<UTF8>>;

template class TextEncodingDataLabeller<UTF8>;
template class TextEncodingDataLabeller<Latin1>;
template class TextEncodingDataLabeller<USAscii>;
template class TextEncodingDataLabeller<IANANamedTextEncoding>;

template class TextEncodingDataRemover<UTF8>;
template class TextEncodingDataRemover<UTF16>;

template class UTextAppender<UTF8>;
template class UTextConcatenator<UTF8>;
// The static_assert in this template requires one-byte units, so a UTF16 or UTF32 instance would
// not compile.
template class UStringAppender<UTF8>;

template class UStringReader<UTF8>;
template class UStringReader<UTF16>;
