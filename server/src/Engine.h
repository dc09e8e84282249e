#pragma once

#include <QString>

#include <optional>
#include <string>
#include <variant>

namespace qm::server {

struct RewriteJob {
  QString text;
  QString stylePrompt;
  std::optional<QString> targetLanguage;
};

// A refusal or failure the client shows as it is: HTTP status, message, machine code.
struct EngineError {
  int status = 502;
  std::string message;
  std::string code;
};

using RewriteOutcome = std::variant<QString, EngineError>;

class RewriteEngine {
 public:
  virtual ~RewriteEngine() = default;
  // Called from many request threads at once.
  virtual RewriteOutcome rewrite(const RewriteJob& job) = 0;
};

}  // namespace qm::server
