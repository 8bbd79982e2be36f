#pragma once
// BIOs over the system's byte streams: a source that reads a DataReader ("data reader") and a sink that
// writes to a byte writer ("data writer"). The stream is borrowed: it must outlive the BIO, and freeing the
// BIO never touches it. A stream's exception never passes through the library: the BIO reports -1 (or 0
// from control) and the library call on top fails with its own error.

#include "core/ByteSink.h"
#include "core/DataReader.h"
#include "crypto/AutoBIO.h"

AutoBIO NewReadingBIO(DataReader& reader);
AutoBIO NewWritingBIO(ByteSink& writer);
