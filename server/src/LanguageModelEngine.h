#pragma once

#include "Engine.h"

#include <string>

namespace qm::server {

struct LanguageModelOptions {
  std::string url;    // the chat-completions endpoint, e.g. https://host/v1/chat/completions
  std::string model;
  std::string apiKey;  // never logged
  int timeoutSeconds = 30;
};

// Any OpenAI-compatible chat-completions endpoint. Rewrites in the account's style and translates.
class LanguageModelEngine final : public RewriteEngine {
 public:
  explicit LanguageModelEngine(LanguageModelOptions options);
  RewriteOutcome rewrite(const RewriteJob& job) override;

  // Plain http is allowed for loopback hosts only, so a key never crosses a network in the clear.
  static bool isAcceptableUrl(const std::string& url, std::string* why);
  static QString systemPrompt(const RewriteJob& job);

 private:
  LanguageModelOptions options_;
  std::string schemeHostPort_;
  std::string path_;
};

}  // namespace qm::server
