#pragma once

// The readable name of a C++ type as written in source: namespaces, enclosing classes and template
// arguments spelled out, no mangling ("TextHeaderDecoder::UnknownTransferEncodingTag",
// "CaughtExceptionOfType<std::exception>"). Exception texts are built from it.

#include <typeinfo>

// The demangled name of the type. Each type is demangled once; the text is kept for the life of the
// process, so the pointer never dangles. Safe on any thread; never throws (when demangling or memory
// fails, the toolchain's own name is returned).
const char* ReadableTypeName(const std::type_info& type) noexcept;
