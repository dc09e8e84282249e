/*
 * Sends a rewrite or translation job to an OpenAI-compatible chat-completions endpoint and turns
 * the answer into replacement text or an EngineError. The constructor checks the URL with
 * isAcceptableUrl and splits it into the scheme, host and port the client connects to and the path
 * it posts to; after that these fields are only read. rewrite builds the request from systemPrompt
 * and the job's text, runs it on its own thread and client under a deadline for the whole call,
 * and maps each failure to one of two 502 errors.
 */
#include "LanguageModelEngine.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace qm::server {

namespace {

EngineError timeoutError() {
  return {502, "The language model did not answer in time. Please try again in a moment.", "engine_timeout"};
}

EngineError failureError() {
  return {502, "The language model service could not complete the request. Please try again later.",
          "engine_unavailable"};
}

// The run of white space that opens s: for "  helo " it gives two spaces, and trailingSpace gives
// the one space at the end.
QString leadingSpace(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  return s.left(i);
}

QString trailingSpace(const QString& s) {
  qsizetype i = s.size();
  while (i > 0 && s[i - 1].isSpace()) --i;
  return s.mid(i);
}

}  // namespace

// why must point to a string; it is written only when the URL is refused.
bool LanguageModelEngine::isAcceptableUrl(const std::string& url, std::string* why) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty() || (u.scheme() != u"http" && u.scheme() != u"https")) {
    *why = "the language-model URL must be an absolute http or https URL";
    return false;
  }
  if (u.scheme() == u"http") {
    const QString host = u.host();
    const bool loopback = host == u"localhost" || host == u"::1" || host.startsWith(u"127.");
    if (!loopback) {
      *why = "plain http is allowed only for a language model on this machine; use https";
      return false;
    }
  }
  return true;
}

LanguageModelEngine::LanguageModelEngine(LanguageModelOptions options) : options_(std::move(options)) {
  std::string why;
  if (!isAcceptableUrl(options_.url, &why)) throw std::invalid_argument(why);
  const QUrl u(QString::fromStdString(options_.url));
  schemeHostPort_ = u.scheme().toStdString() + "://" + u.authority(QUrl::FullyEncoded).toStdString();
  path_ = u.path(QUrl::FullyEncoded).toStdString();
  if (path_.empty()) path_ = "/";
  if (u.hasQuery()) path_ += "?" + u.query(QUrl::FullyEncoded).toStdString();
}

QString LanguageModelEngine::systemPrompt(const RewriteJob& job) {
  QString prompt;
  if (job.targetLanguage) {
    prompt = QStringLiteral(
                 "Translate the user's text into %1. Keep its meaning, tone and formatting, including line breaks. "
                 "Answer with the translation only, without quotes, notes or explanations.")
                 .arg(*job.targetLanguage);
  } else {
    prompt = QStringLiteral(
        "You are a careful proofreader. Correct the spelling, grammar and punctuation of the user's text and "
        "improve its wording only where it is unclear. Keep its language, meaning and formatting, including line "
        "breaks. Answer with the corrected text only, without quotes, notes or explanations.");
  }
  // The style is added only when it holds more than white space, and then as written, untrimmed.
  if (!job.stylePrompt.trimmed().isEmpty()) {
    prompt += QStringLiteral("\n\nThe writer's preferred style:\n") + job.stylePrompt;
  }
  return prompt;
}

RewriteOutcome LanguageModelEngine::rewrite(const RewriteJob& job) {
  QJsonObject body{
      {QStringLiteral("model"), QString::fromStdString(options_.model)},
      {QStringLiteral("temperature"), 0},
      {QStringLiteral("messages"),
       QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                              {QStringLiteral("content"), systemPrompt(job)}},
                  QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), job.text}}}},
  };
  const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);

  // A client per call keeps concurrent rewrites from sharing connection state; the shared pointer
  // lets the worker thread hold its own reference to the client.
  auto shared = std::make_shared<httplib::Client>(schemeHostPort_);
  httplib::Client& client = *shared;
  client.set_connection_timeout(options_.timeoutSeconds, 0);
  client.set_read_timeout(options_.timeoutSeconds, 0);
  client.set_write_timeout(options_.timeoutSeconds, 0);
  client.set_follow_location(false);
  client.set_tcp_nodelay(true);
  if (schemeHostPort_.rfind("https://", 0) == 0) client.enable_server_certificate_verification(true);
  httplib::Headers headers{{"Accept", "application/json"}};
  if (!options_.apiKey.empty()) headers.emplace("Authorization", "Bearer " + options_.apiKey);

  // The time-out bounds the whole answer: the library's own time-outs only bound each read, so a
  // model that trickles bytes would hold the request for ever. Past the deadline the call is cut.
  const auto started = std::chrono::steady_clock::now();
  // headers and payload are captured by reference; every path out of rewrite first waits for this
  // thread, so they outlive it.
  auto call = std::async(std::launch::async, [shared, &headers, &payload, this] {
    return shared->Post(path_, headers, payload.constData(), static_cast<size_t>(payload.size()), "application/json");
  });
  if (call.wait_for(std::chrono::seconds(options_.timeoutSeconds)) != std::future_status::ready) {
    // stop cuts the pending request so the thread ends; waiting for it is still required before
    // the locals it refers to go away.
    shared->stop();
    call.wait();
    return timeoutError();
  }
  auto result = call.get();
  if (!result) {
    const auto error = result.error();
    // A read that failed before the deadline is an answer that is not HTTP, not a slow one.
    const bool late = std::chrono::steady_clock::now() - started >= std::chrono::seconds(options_.timeoutSeconds);
    // With a 30-second limit, a read error at 31 seconds is a timeout and one at 2 seconds a
    // failure; every other library error is a failure.
    return (error == httplib::Error::Read || error == httplib::Error::Write) && late ? timeoutError() : failureError();
  }
  if (result->status < 200 || result->status > 299) return failureError();

  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(result->body), &parseError);
  // A missing or misshaped field yields an undefined value rather than an error, and a body that
  // does not parse gives an empty object, so each such case ends in the check below.
  const QJsonValue content =
      doc.object().value(u"choices").toArray().at(0).toObject().value(u"message").toObject().value(u"content");
  // Blank content counts as failure; otherwise the trimmed answer takes the job's outer white
  // space, so text "  helo\n" and answer "Hello" give "  Hello\n".
  if (!content.isString() || content.toString().trimmed().isEmpty()) return failureError();

  // Models drop the selection's surrounding white space; the replacement must keep it.
  return leadingSpace(job.text) + content.toString().trimmed() + trailingSpace(job.text);
}

}  // namespace qm::server
