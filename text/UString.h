#pragma once

// The string family, typed by encoding: start here.
//
//   TextEncodings.h           the encoding tags (UTF8, UTF16, UTF32, Latin1, USAscii, Local8Bit, Binary8Bit)
//   IANANamedTextEncoding.h   an encoding named at run time
//   UStringRef.h              UStringRef<E>, the view every interface takes; U8("literal"); comparisons
//                             and searches on views
//   UStringRefIgnoringCase.h  comparisons that fold the ASCII letters only
//   EncodingCast.h            relabelling the same units under another type
//   UStringBody.h             the storage record: 64 units inline, larger text on the heap
//   AutoUString.h             the move-only result type of functions that produce text
//   CopiedUString.h           the value type kept in members, containers and map keys
//   MakeUString.h             compact owned copies of views
//   StringHelpers.h           find, rfind, substr, compare, find_first_of, find_last_of
//   UTextReceiver.h and the receivers built on it: UStringBuilder.h, UStringReceiver.h,
//   TextEncodingDataLabeller.h, TextEncodingDataRemover.h, UTextAppender.h, UTextConcatenator.h,
//   UStringAppender.h; the pull side: UTextReader.h, UStringReader.h
//
// Not included here (each pulls in more than most users need):
//   SharedUString.h, AutoNullTerminated.h, UTF8StringBuilder.h  shared, terminated and built strings
//   StringAlgorithms.h        trim, split, join, replace
//   ByteStrings.h             raw bytes as hex, UTF-8 and UTF-16 tests
//   Transcoder.h, Local8Bit.h conversion between the Unicode forms and the local encoding
//   NamedEncodingTranscoder.h, CharacterSet.h, CharacterSetNames.h  encodings named at run time (ICU)
//   UFormat.h, FormatOverride.h  the {name} message formatter and its override sets
//   PercentCoding.h, HTMLEscaper.h, URegex.h, CaseMap.h
//   ExceptionPL.h             the exception that carries a UTF-8 message
//   time/                     instants, intervals, dates, time zones and their text forms
//
// Text crosses interfaces as UStringRef<E>, comes back from functions as AutoUString<E> and is kept as
// CopiedUString<E>. Owned text carries no terminator.

#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/EncodingCast.h"
#include "text/IANANamedTextEncoding.h"
#include "text/MakeUString.h"
#include "text/StringHelpers.h"
#include "text/TextEncodings.h"
#include "text/UStringBody.h"
#include "text/UStringRef.h"
#include "text/UStringRefIgnoringCase.h"

#include "text/TextEncodingDataLabeller.h"
#include "text/TextEncodingDataRemover.h"
#include "text/UStringAppender.h"
#include "text/UStringBuilder.h"
#include "text/UStringReader.h"
#include "text/UStringReceiver.h"
#include "text/UTextAppender.h"
#include "text/UTextConcatenator.h"
#include "text/UTextReader.h"
#include "text/UTextReceiver.h"
