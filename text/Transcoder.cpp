// The fixed-encoding streaming transcoders, compiled once here.

#include "text/Transcoder.h"

template class GenericTranscoder<UTF16, UTF8>;
template class GenericTranscoder<UTF32, UTF8>;
template class GenericTranscoder<UTF8, UTF16>;
template class GenericTranscoder<UTF32, UTF16>;
template class GenericTranscoder<UTF8, UTF32>;
template class GenericTranscoder<UTF16, UTF32>;
template class GenericTranscoder<UTF8, USAscii>;
template class GenericTranscoder<UTF8, Latin1>;
