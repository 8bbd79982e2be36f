#pragma once

// The constant texts of the ClientRegister protocol: query parameter names, request types, answer texts,
// header names and the pieces of the relay-chain text. Shared by the registration plug-in, the forwarding of
// client notifications, the HTTP server's request handling and the parent connection. Built during static
// initialisation and never changed.

#include "text/UStringRef.h"

namespace ClientRegisterVocabulary {

// Query parameters.
extern const UStringRef<UTF8> cRequestType;
extern const UStringRef<UTF8> cBody;
extern const UStringRef<UTF8> cSequenceNumber;
extern const UStringRef<UTF8> cParentID;
extern const UStringRef<UTF8> cClientVersion;
extern const UStringRef<UTF8> cRelayVersion;
extern const UStringRef<UTF8> cMinRelayVersion;
extern const UStringRef<UTF8> cMinHops;
extern const UStringRef<UTF8> cMaxHops;
extern const UStringRef<UTF8> cRoot;
extern const UStringRef<UTF8> cRequiresProxy;
extern const UStringRef<UTF8> cIsRelay;
extern const UStringRef<UTF8> cMaxChildren;
extern const UStringRef<UTF8> cMaxRelayChildren;
extern const UStringRef<UTF8> cAdapterInfo;
extern const UStringRef<UTF8> cAdapterIpv6;
extern const UStringRef<UTF8> cComputerID;
extern const UStringRef<UTF8> cArgument;
extern const UStringRef<UTF8> cArgument1MV;
extern const UStringRef<UTF8> cArgument2;
extern const UStringRef<UTF8> cRelayPath;
extern const UStringRef<UTF8> cWOLSubnet;
extern const UStringRef<UTF8> cWOLPayload;
extern const UStringRef<UTF8> cPushNotifyType;
extern const UStringRef<UTF8> cPushNotifyPayload;

// Request types.
extern const UStringRef<UTF8> cRegisterMe;
extern const UStringRef<UTF8> cRegisterMe60;
extern const UStringRef<UTF8> cInvalidateAndReRegisterMe;
extern const UStringRef<UTF8> cVersion;
extern const UStringRef<UTF8> cGetComputerID;
extern const UStringRef<UTF8> cIsDescendant;
extern const UStringRef<UTF8> cFetchCommands;
extern const UStringRef<UTF8> cNotifyClient;
extern const UStringRef<UTF8> cNotifyAllClients;

// Answer texts; the parent's refusals are passed down as received.
extern const UStringRef<UTF8> cSuccess;
extern const UStringRef<UTF8> cRelayRejectClient;
extern const UStringRef<UTF8> cInvalidSequenceNumber;
extern const UStringRef<UTF8> cTooManyChildRelays;
extern const UStringRef<UTF8> cTooManyChildren;
extern const UStringRef<UTF8> cClientSignatureRequired;
extern const UStringRef<UTF8> cInvalidRegistrationSignature;

// Headers.
extern const UStringRef<UTF8> cClientHeaderPrefix;
extern const UStringRef<UTF8> cDeploymentSerialNumberHeader;
extern const UStringRef<UTF8> cRegisterSignatureHeader;
extern const UStringRef<UTF8> cRegisterMACListHeader;
extern const UStringRef<UTF8> cRegisterHardwareInfoHeader;
extern const UStringRef<UTF8> cRegisterHardwareTypeHeader;
extern const UStringRef<UTF8> cRelayChainHeader;
extern const UStringRef<UTF8> cGetComputerIDResultHeader;
extern const UStringRef<UTF8> cIsDescendantResultHeader;
extern const UStringRef<UTF8> cCommandRegisterHeader;
extern const UStringRef<UTF8> cCommandForceRefreshHeader;
extern const UStringRef<UTF8> cCommandResendReportHeader;
extern const UStringRef<UTF8> cCommandHasSiteVersionHeader;
extern const UStringRef<UTF8> cPersistentConnectionHeader;
extern const UStringRef<UTF8> cPersistentAddressHeader;
extern const UStringRef<UTF8> cPersistentSubnetHeader;
extern const UStringRef<UTF8> cWakeOnLANAdapterInfoHeader;
extern const UStringRef<UTF8> cDMZPersistentHeader;
extern const UStringRef<UTF8> cDMZAddressHeader;

// Pieces of the relay-chain text.
extern const UStringRef<UTF8> cRelayChainSeparator;
extern const UStringRef<UTF8> cRelayChainColon;
extern const UStringRef<UTF8> cRelayChainOpen;
extern const UStringRef<UTF8> cRelayChainClose;
extern const UStringRef<UTF8> cRelayChainRelayMark;

}  // namespace ClientRegisterVocabulary
