#pragma once
// The PEM text of the built-in certificates, generated at configure time (trust/extra.cmake); empty for a
// certificate the build was given no file for.

const char* BuiltInActionSiteRegistrarPEM();
const char* BuiltInActionSiteRegistrar4096PEM();
const char* BuiltInRoot4096PEM();
