// What both shells give the page besides its files: the content-security policy sent
// with it, and the bridge script that defines window.tulvar over a shell's own transport.
#pragma once

#include <string>
#include <string_view>

namespace tulvar::shell {

// The policy sent when the page's document names none of its own.
inline constexpr std::string_view kDefaultPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The policy of the Content-Security-Policy meta tag of `indexHtml` (the page's
// index.html; "" when there is none), so that the header never says otherwise;
// kDefaultPagePolicy when the document names no policy in its tag.
std::string PagePolicy(std::string_view indexHtml);

// The bridge script: window.tulvar, frozen, with one asynchronous function per bridge
// method (in the order of Bridge::Methods), each resolving to the method's result or
// rejecting with an Error that holds the failure's text.
//
// `transport` is the shell's part, JavaScript run first inside the script's function:
// it defines `send(method, args)`, which delivers one call (args is the array of its
// arguments) and returns a promise of its result; a rejection of any kind becomes such
// an Error. It may `return` when its channel is missing: then no window.tulvar is made.
std::string BridgeScriptOver(std::string_view transport);

}  // namespace tulvar::shell
