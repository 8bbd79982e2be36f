#pragma once
// The settings store's side of the text layer's start-up hook (text/DeploymentEncodings.h): client settings
// (type 2) read through ConfigurationString, so that the deployment's encoding can come from the
// "KIVClient" settings while text/ links nothing of this layer.

#include "text/CopiedUString.h"
#include "text/UStringRef.h"

// The stored value of the client setting, else the default.
CopiedUString<UTF8> ReadClientStringSetting(const UStringRef<UTF8>& component, const UStringRef<UTF8>& section,
                                            const UStringRef<UTF8>& name, const UStringRef<UTF8>& defaultValue);

// Makes ReadClientStringSetting the text layer's client-setting reader; the relay calls it at start-up.
void InstallClientStringSettingReader();
