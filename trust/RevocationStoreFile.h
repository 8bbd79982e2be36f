#pragma once
// The revocation store's file ("RevocationList.pem" at the place the caller names, binary DER whatever the
// name says): the store's CRLs as [1] IMPLICIT SET OF CertificateList, read once at start-up and written after
// every site gather and at shut-down. The file is replaced whole (a temporary file of its own in the same
// folder, flushed, renamed over it); an empty store never overwrites it.

#include "core/DebuggableException.h"
#include "platform/FileLocation.h"
#include "trust/RevocationStore.h"

// A store file of 4 GiB or more.
class RevocationStoreTooLarge : public DebuggableException {};

// Reads the file into the store when it exists (the store's earlier contents replaced). Errors leave a store
// that could not be parsed empty, and one whose file could not be read unchanged.
void LoadRevocations(const FileLocation& location, X509RevocationStore& store);
// Writes the store to the file unless it holds no CRL.
void StoreRevocations(const FileLocation& location, const X509RevocationStore& store);
