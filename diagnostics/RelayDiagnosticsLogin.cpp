/*
 * Makes the random login values and the HTML form that carries one of them.
 * RelayDiagnosticsLoginRnd draws random bytes and returns them in digest form; the caller passes
 * such a value to RelayDiagnosticsLoginOut, which puts it in a hidden field. Neither function
 * remembers the value, so the caller has to store it in order to recognise it later.
 */
#include "diagnostics/RelayDiagnosticsLogin.h"

#include <string>
#include <vector>

#include "crypto/SecureRandom.h"
#include "diagnostics/DigestText.h"
#include "text/HTMLEscaper.h"
#include "text/UFormat.h"

AutoUString<UTF8> RelayDiagnosticsLoginRnd()
{
    // The randomness comes from these 16 bytes alone; the digest only gives them a fixed length
    // and a plain alphabet.
    const std::vector<unsigned char> bytes = SecureRandomBytes(16);
    return SHA1Base64(ConstData(bytes.data(), bytes.size()));
}

AutoUString<UTF8> RelayDiagnosticsLoginOut(const UStringRef<UTF8>& nonce, bool wrongPassword)
{
    static const char cTemplate[] =
        "<html><head>\t<title>{title}</title></head><body>\t<form action=\"/rd\" method=\"POST\">\t\t{text}\t\t"
        "<br />\t\t<input type=\"password\" placeholder=\"{password}\" name=\"password\" />\t\t<br />\t\t"
        "<input type=\"submit\" value=\"{login}\" />\t\t<input type=\"hidden\" name=\"rnd\" value=\"{rnd}\" />\t"
        "</form></body></html>";
    const AutoUString<UTF8> title = MakeUString(UFormat(U8("Relay Diagnostics Login page"), U8("Relay Diagnostics Login page")));
    const AutoUString<UTF8> prompt = MakeUString(UFormat(U8("Please, enter the password to access the Relay Diagnostics page:"),
                                                         U8("Please, enter the password to access the Relay Diagnostics page:")));
    // Without it a wrong password brings back the very same page, and nothing tells the user it was wrong.
    std::string said(reinterpret_cast<const char*>(prompt.Ref().begin()), prompt.Ref().SizeInUnits());
    // This text holds markup and is inserted unescaped, so only fixed wording may be added to it,
    // never anything from a request.
    if (wrongPassword) said = "<strong>The password was wrong.</strong> " + said;
    const auto* begin = reinterpret_cast<const uint8_t*>(said.data());
    const AutoUString<UTF8> text = MakeUString(UStringRef<UTF8>(begin, begin + said.size()));
    const AutoUString<UTF8> password = MakeUString(UFormat(U8("Password"), U8("Password")));
    const AutoUString<UTF8> login = MakeUString(UFormat(U8("Login"), U8("Login")));
    // Our own nonces hold only Base64 characters; escaping keeps the page sound whatever it is given.
    const HTMLEncodedString rnd = EscapeHTML(nonce, 0);
    // The values are joined in the order in which their placeholders appear in the template:
    // title, text, password, login, rnd. A placeholder that is moved needs its value moved too.
    return MakeUString(UFixedFormat(cTemplate) + title.Ref() + text.Ref() + password.Ref() + login.Ref() + rnd.Ref());
}
