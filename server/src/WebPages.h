#pragma once

#include "Store.h"

#include <string>

namespace qm::server {

// The few HTML pages of the server's own web site. Every value is escaped here.
namespace WebPages {
std::string escape(std::string_view text);
std::string statusDisplayName(const std::string& rawStatus);

std::string signIn(const std::string& csrf, const std::string& next, const std::string& heading,
                   const std::string& introHtml, const std::string& error);
std::string enterCode(const std::string& error);
std::string confirmDevice(const std::string& csrf, const DeviceSession& session, const std::string& email);
std::string message(const std::string& title, const std::string& text);
std::string account(const std::string& csrf, const User& user);
std::string pricing();
std::string home();
}  // namespace WebPages

}  // namespace qm::server
