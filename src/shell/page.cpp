// The page's policy and the bridge script, one of each for both shells.
#include "shell/page.h"

#include "json/json.h"
#include "shell/bridge.h"

namespace tulvar::shell {

// Finds the meta tag by its http-equiv text, then takes the quoted content value after it; if
// there is no tag, no content before the tag's closing '>', or no closing quote, it returns
// kDefaultPagePolicy.
std::string PagePolicy(std::string_view indexHtml) {
  const std::size_t tag = indexHtml.find("http-equiv=\"Content-Security-Policy\"");
  if (tag == std::string_view::npos) return std::string(kDefaultPagePolicy);
  // The content must be this tag's own, not an attribute of a later element.
  const std::size_t head = indexHtml.find('>', tag);
  std::size_t start = indexHtml.find("content=\"", tag);
  if (start == std::string_view::npos || start > head) return std::string(kDefaultPagePolicy);
  // Nine is the length of `content="`, so start now points at the policy's first character.
  start += 9;
  const std::size_t end = indexHtml.find('"', start);
  if (end == std::string_view::npos) return std::string(kDefaultPagePolicy);
  // For example, `content="default-src 'self'"` yields default-src 'self'.
  return std::string(indexHtml.substr(start, end - start));
}

std::string BridgeScriptOver(std::string_view transport) {
  std::string names;
  // Joins the quoted method names as "A", "B", which becomes the array literal the script loops
  // over.
  for (const std::string& method : Bridge::Methods()) {
    if (!names.empty()) names += ", ";
    names += json::Quote(method);
  }
  // The transport goes in ahead of asError and the loop, so its send is in scope, and its early
  // return skips making window.tulvar.
  return std::string(R"JS(// window.tulvar: one asynchronous function per backend method.
(() => {
  'use strict';
)JS") +
         std::string(transport) + R"JS(
  const asError = (reason) => {
    if (reason instanceof Error) return new Error(reason.message);
    if (typeof reason === 'string') return new Error(reason);
    if (reason && typeof reason.message === 'string') return new Error(reason.message);
    return new Error(String(reason));
  };
  const bridge = {};
  for (const method of [)JS" +
         names + R"JS(]) {
    bridge[method] = (...args) => send(method, args).catch((reason) => { throw asError(reason); });
  }
  Object.defineProperty(window, 'tulvar', { value: Object.freeze(bridge), enumerable: true });
})();
)JS";
}

}  // namespace tulvar::shell
