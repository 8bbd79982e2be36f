#pragma once
// The binary mailbox response: the body of the answer to "mailbox-request". Little-endian, no framing:
//   version (1 byte: 1 or 2), epoch flag (1 byte: 1 = none), epoch (i64 us, only with flag 0),
//   file count (u32), per file: key (u64), fileID (u64), SHA-1 (u32 length + bytes), attribute count (u32),
//     per attribute name and value (u32 length + UTF-8 each),
//   computer count (u32), per computer: ID (u64), version (count byte + u32 parts), timestamp (i64 us),
//     signature (u32 length + bytes), signatureAlgorithm (i32, version 2 only), certificate (u32),
//     reference count (u32), per reference fileID (u64) and encryptedData (u32 length + bytes).
//
// Outside input: the reader bounds every file and computer count by the bytes a memory reader still holds
// (each entry's smallest encoding) before it sizes anything; from a stream it grows with what arrives.

#include "core/DataReader.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "mailbox/MailboxRecords.h"

class UnknownMailboxResponseVersion : public DebuggableException {};

// Start, the fields, ReceiveEnd. Version 1 leaves the signature algorithm out of the computers.
void WriteMailboxResponse(DataReceiver& out, const MailboxResponse& response);
// A version byte other than 1 or 2 throws UnknownMailboxResponseVersion before anything else is read; data
// that ends early throws NoMoreData. Bytes after the last computer are not read.
MailboxResponse ReadMailboxResponse(DataReader& in);

// The record forms used inside the response (and by the database for the attribute list).
void DataSerialize(ByteSink& out, const MailboxFileAttribute& attribute);
void DataSerialize(DataReader& in, MailboxFileAttribute& attribute);
void DataSerialize(ByteSink& out, const MailboxFile& file);
void DataSerialize(DataReader& in, MailboxFile& file);
void DataSerialize(ByteSink& out, const MailboxFileReference& reference);
void DataSerialize(DataReader& in, MailboxFileReference& reference);
void DataSerialize(ByteSink& out, const MailboxComputer& computer);
void DataSerialize(DataReader& in, MailboxComputer& computer);
void DataSerialize(ByteSink& out, const LegacyMailboxComputer& computer);
void DataSerialize(DataReader& in, LegacyMailboxComputer& computer);
