/*
 * Builds the server's HTML pages as strings. Each public function assembles a body and passes it
 * to page(), which wraps it in a fixed document with inline CSS and a header of site links. Values
 * from the store or the request go through escape(), while the body and introHtml are inserted as
 * given. hidden() writes the form fields that carry the CSRF token, the link code or the return
 * path to the POST and GET handlers the forms point at.
 */
#include "WebPages.h"

#include <map>

namespace qm::server::WebPages {

namespace {

// Only the title is escaped here. The body is inserted verbatim, so every caller escapes its own
// values before building it.
std::string page(const std::string& title, const std::string& body) {
  return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" + escape(title) +
         R"( · Quillmate</title>
<style>
body{font:16px/1.5 system-ui,sans-serif;margin:0;background:#f6f5f2;color:#1d1d1f}
header{padding:14px 24px;background:#fff;border-bottom:1px solid #ddd}
header a{margin-right:16px;color:#1d1d1f;text-decoration:none}
main{max-width:460px;margin:40px auto;background:#fff;padding:28px 32px;border-radius:12px;border:1px solid #ddd}
label{display:block;margin:12px 0 4px}
input[type=email],input[type=password],input[type=text]{width:100%;box-sizing:border-box;padding:8px;font-size:16px}
button{padding:8px 18px;font-size:16px;margin:16px 8px 0 0;border-radius:8px;border:1px solid #888;cursor:pointer}
button.primary{background:#2f6fde;color:#fff;border-color:#2f6fde}
.code{font:600 28px ui-monospace,monospace;letter-spacing:3px;text-align:center;padding:10px;background:#f0f0f0;border-radius:8px}
.error{color:#b3261e}
.muted{color:#666;font-size:14px}
dt{font-weight:600}
</style></head><body>
<header><a href="/"><strong>Quillmate</strong></a><a href="/pricing">Pricing</a><a href="/account">Account</a></header>
<main>
)" + body + "\n</main></body></html>\n";
}

// The value is escaped, but the name is placed as given; every caller here passes a fixed literal
// name.
std::string hidden(const std::string& name, const std::string& value) {
  return R"(<input type="hidden" name=")" + name + R"(" value=")" + escape(value) + R"(">)";
}

}  // namespace

// Replaces five characters and copies every other byte, so UTF-8 passes through unchanged. The
// output works in element text and in quoted attributes alike, so a<b & "c" becomes a&lt;b &amp;
// &quot;c&quot;.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string statusDisplayName(const std::string& raw) {
  // Built once on first use. Its keys match the statuses the command line accepts.
  static const std::map<std::string, std::string> names = {
      {"active", "Active"}, {"grace", "Grace Period"}, {"expired", "Expired"}, {"past_due", "Past Due"},
      {"unpaid", "Unpaid"}, {"inactive", "Inactive"},  {"unknown", "Unknown"}};
  auto it = names.find(raw);
  // Any unlisted value, including an empty one, shows as Unknown.
  return it == names.end() ? "Unknown" : it->second;
}

std::string signIn(const std::string& csrf, const std::string& next, const std::string& heading,
                   const std::string& introHtml, const std::string& error) {
  // introHtml is inserted as markup, not escaped, so it must already be valid HTML.
  std::string body = "<h1>" + escape(heading) + "</h1>\n" + introHtml;
  if (!error.empty()) body += R"(<p class="error" role="alert">)" + escape(error) + "</p>";
  // The CSRF token and the page to return to are posted back to /sign-in together with the
  // credentials.
  body += R"(<form method="post" action="/sign-in">)" + hidden("csrf", csrf) + hidden("next", next) +
          R"(<label for="email">E-mail</label><input id="email" name="email" type="email" autocomplete="username" required>
<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password" required>
<button class="primary" type="submit">Sign in</button></form>)";
  return page(heading, body);
}

std::string enterCode(const std::string& error) {
  std::string body = "<h1>Link a device</h1><p>Enter the code that Quillmate shows on your computer.</p>";
  if (!error.empty()) body += R"(<p class="error" role="alert">)" + escape(error) + "</p>";
  // A GET form, so the code arrives at /device as the query parameter code.
  body += R"(<form method="get" action="/device"><label for="code">Code</label>
<input id="code" name="code" type="text" autocomplete="off" required><button class="primary" type="submit">Continue</button></form>)";
  return page("Link a device", body);
}

std::string confirmDevice(const std::string& csrf, const DeviceSession& session, const std::string& email) {
  // The same two fields go into both the approve and deny forms, so either post names the session
  // by its user code and carries the token.
  const std::string fields = hidden("csrf", csrf) + hidden("code", session.userCode);
  std::string body = "<h1>Link this device?</h1>\n<p>Make sure this code matches the one Quillmate shows:</p>";
  body += R"(<p class="code" id="user-code">)" + escape(session.userCode) + "</p>";
  // The device name comes from the device itself and the e-mail from the account, so both are
  // escaped.
  body += "<p><strong>" + escape(session.deviceName) + "</strong> asks to use your account <strong>" +
          escape(email) + "</strong>.</p>";
  body += R"(<form method="post" action="/device/approve" style="display:inline">)" + fields +
          R"(<button class="primary" type="submit">Approve</button></form>)";
  body += R"(<form method="post" action="/device/deny" style="display:inline">)" + fields +
          R"(<button type="submit">Deny</button></form>)";
  // Signing out needs the CSRF token as well, so it is a separate POST form too.
  body += R"(<form method="post" action="/sign-out">)" + hidden("csrf", csrf) +
          R"(<p class="muted">Not you? <button type="submit">Sign out</button></p></form>)";
  return page("Link this device?", body);
}

std::string message(const std::string& title, const std::string& text) {
  return page(title, "<h1>" + escape(title) + "</h1>\n<p id=\"message\">" + escape(text) + "</p>");
}

std::string account(const std::string& csrf, const User& user) {
  std::string body = "<h1>Your account</h1><dl>";
  body += "<dt>E-mail</dt><dd>" + escape(user.email) + "</dd>";
  body += "<dt>Subscription</dt><dd id=\"status\">" + escape(statusDisplayName(user.subscriptionStatus)) + "</dd>";
  // The counts are numbers turned to text, so they need no escaping.
  body += "<dt>Usage</dt><dd>" + std::to_string(user.usage.rewriteCount) + " requests, " +
          std::to_string(user.usage.inputCharacters) + " characters in, " +
          std::to_string(user.usage.outputCharacters) + " characters out</dd></dl>";
  body += R"(<p class="muted">This server takes no payments. Its administrator sets each account's subscription
status with <code>quillmate-server user set-status</code>.</p>)";
  body += R"(<form method="post" action="/sign-out">)" + hidden("csrf", csrf) +
          R"(<button type="submit">Sign out</button></form>)";
  return page("Your account", body);
}

// Fixed text with nothing from the request in it.
std::string pricing() {
  return page("Pricing", R"(<h1>Pricing</h1>
<p>Quillmate proofreads and rewrites the text you select in any application.</p>
<p>This is a self-hosted Quillmate server. It does not sell subscriptions: its administrator creates accounts
and sets their subscription status. Ask the person who runs this server for access.</p>
<p class="muted">Administrators: <code>quillmate-server user add EMAIL</code>, then
<code>quillmate-server user set-status EMAIL active</code>.</p>)");
}

std::string home() {
  return page("Quillmate", R"(<h1>Quillmate server</h1>
<p>This server checks and rewrites text for the Quillmate desktop program.</p>
<p><a href="/account">Your account</a> · <a href="/pricing">Pricing</a> · <a href="/device">Link a device</a></p>)");
}

}  // namespace qm::server::WebPages
