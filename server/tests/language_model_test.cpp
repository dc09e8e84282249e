// The language-model engine against a small scripted OpenAI-compatible endpoint on loopback.
#include "LanguageModelEngine.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <QJsonArray>

namespace qm::server::test {
namespace {

using Keys = std::vector<std::string>;
const std::string kEmail = "ada@example.com";
const std::string kPassword = "correct horse battery";
// The backend is configured with this key; the first test checks that it reaches the model as a
// Bearer header and never appears in the server's access log.
const std::string kKey = "sk-test-key-never-logged";

// Answers chat completions the way the test says, and remembers what it was asked.
class ScriptedModel {
 public:
  using Script = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The handler records the body and Authorization header before running the script, so lastBody()
  // reflects the request even when the script sleeps or sends an error. The constructor returns
  // only once the server is running, so url() is usable straight away.
  explicit ScriptedModel(Script script) : script_(std::move(script)) {
    http_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's own threads while the test thread reads these fields,
        // so both sides take the mutex.
        std::lock_guard lock(mutex_);
        lastBody_ = parseObject(req.body);
        lastAuthorization_ = req.get_header_value("Authorization");
      }
      script_(req, res);
    });
    // A free loopback port is chosen at bind time, so tests never contend for a fixed port.
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() must come before join(): listen_after_bind blocks until the server is stopped, and
  // without stop() the join would never return.
  ~ScriptedModel() {
    http_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }
  QJsonObject lastBody() {
    std::lock_guard lock(mutex_);
    return lastBody_;
  }
  std::string lastAuthorization() {
    std::lock_guard lock(mutex_);
    return lastAuthorization_;
  }

  // Builds a minimal chat-completion reply with one choice. The content is passed through
  // verbatim, so tests can return white space or a trailing newline to exercise the engine's
  // trimming.
  static Script answer(const QString& content) {
    return [content](const httplib::Request&, httplib::Response& res) {
      const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0},
                                                                {"message", QJsonObject{{"role", "assistant"}, {"content", content}}}}}}};
      res.set_content(QJsonDocument(body).toJson().toStdString(), "application/json");
    };
  }

 private:
  Script script_;
  httplib::Server http_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mutex_;
  QJsonObject lastBody_;
  std::string lastAuthorization_;
};

// Points a TestServer at the given model URL with model name "test-model", key kKey and a final
// value of 1, which the tests below treat as the one-second deadline. It then adds the account and
// links a device, so every rewrite carries a valid token.
struct Backend {
  explicit Backend(const std::string& modelUrl)
      : server([&](ServerOptions& o) {
          o.languageModel = LanguageModelOptions{modelUrl, "test-model", kKey, 1};
        }) {
    server.addUser(kEmail, kPassword);
    link = server.link(kEmail, kPassword);
  }
  // targetLanguage is sent only when a language is given; annotate maps to
  // includeChangeAnnotations.
  httplib::Result rewrite(const QString& text, std::optional<QString> language = {}, bool annotate = false) {
    QJsonObject body{{"selectedText", text}, {"sourceApp", "org.gnome.TextEditor"}, {"appVersion", "0.1.0"},
                     {"macOSVersion", "Debian GNU/Linux 12 (bookworm)"}, {"includeChangeAnnotations", annotate}};
    if (language) body["targetLanguage"] = *language;
    return server.postJson("/api/v1/rewrite", body, link.token);
  }
  TestServer server;
  TestServer::Link link;
};

TEST(LanguageModel, RewritesInTheAccountsStyleAndAnnotatesItself) {
  ScriptedModel model(ScriptedModel::answer("The cat sat on the mat.\n"));
  Backend backend(model.url());
  backend.server.patchJson("/api/v1/me/profile", {{"baseStylePrompt", "Write like a ship's captain."}}, backend.link.token);

  // The selection has two leading spaces and a trailing newline. The model answers "The cat sat on
  // the mat.\n", and the expected result keeps "  " before the trimmed answer and "\n" after it.
  const auto r = backend.rewrite("  the cat sit on the mat.\n", {}, true);
  ASSERT_EQ(r->status, 200) << r->body;
  const QJsonObject answer = parseObject(r->body);
  // The model's answer is trimmed; the selection's own surrounding white space is kept.
  EXPECT_EQ(answer["correctedText"].toString(), "  The cat sat on the mat.\n");
  const QJsonArray changes = answer["changeAnnotations"].toArray();
  ASSERT_EQ(changes.size(), 2);
  // "the" follows the two leading spaces, so it spans UTF-16 offsets 2 to 5. "The" has the same
  // length, so the corrected span is the same.
  EXPECT_EQ(changes[0].toObject(), (QJsonObject{{"kind", "grammar"}, {"originalStartUtf16", 2}, {"originalEndUtf16", 5},
                                                {"correctedStartUtf16", 2}, {"correctedEndUtf16", 5},
                                                {"originalText", "the"}, {"correctedText", "The"}}));
  EXPECT_EQ(changes[1].toObject()["kind"], "spelling");
  EXPECT_EQ(changes[1].toObject()["originalText"], "sit");

  const QJsonObject sent = model.lastBody();
  EXPECT_EQ(sent["model"], "test-model");
  const QJsonArray messages = sent["messages"].toArray();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0].toObject()["role"], "system");
  EXPECT_TRUE(messages[0].toObject()["content"].toString().contains("Write like a ship's captain."));
  EXPECT_EQ(messages[1].toObject(), (QJsonObject{{"role", "user"}, {"content", "  the cat sit on the mat.\n"}}));
  EXPECT_EQ(model.lastAuthorization(), "Bearer " + kKey);

  // Every logged line is scanned, so the key must not leak anywhere in the request log, not only
  // in the rewrite's own line.
  for (const std::string& line : backend.server.accessLog(1)) EXPECT_EQ(line.find(kKey), std::string::npos);
}

TEST(LanguageModel, Translates) {
  ScriptedModel model(ScriptedModel::answer("Hallo Welt"));
  Backend backend(model.url());
  const auto r = backend.rewrite("Hello world", QStringLiteral("German"));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(parseObject(r->body)["correctedText"], "Hallo Welt");
  const QString system = model.lastBody()["messages"].toArray()[0].toObject()["content"].toString();
  EXPECT_TRUE(system.startsWith("Translate the user's text into German.")) << system.toStdString();
}

TEST(LanguageModel, FailuresBecomeAClear502) {
  struct Case {
    const char* name;
    ScriptedModel::Script script;
    const char* code;
  };
  const Case cases[] = {
      {"server error", [](const httplib::Request&, httplib::Response& res) { res.status = 500; }, "engine_unavailable"},
      {"not JSON", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); },
       "engine_unavailable"},
      {"no content", ScriptedModel::answer("  "), "engine_unavailable"},
      {"too slow",
       [](const httplib::Request&, httplib::Response& res) {
         // 1600 ms is past the one-second deadline, so the engine gives up before this reply is
         // sent.
         std::this_thread::sleep_for(std::chrono::milliseconds(1600));
         // The answer script is called with an empty request, since it only writes the response.
         ScriptedModel::answer("late")({}, res);
       },
       "engine_timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModel model(c.script);
    Backend backend(model.url());
    const auto r = backend.rewrite("Some text.");
    ASSERT_EQ(r->status, 502) << r->body;
    EXPECT_EQ(parseObject(r->body)["code"].toString().toStdString(), c.code);
    EXPECT_FALSE(parseObject(r->body)["error"].toString().isEmpty());
    // rewriteCount must still be 0 after a failure: usage is recorded only for successful
    // rewrites.
    EXPECT_EQ(parseObject(backend.server.get("/api/v1/me", backend.link.token)->body)["usageSummary"]
                  .toObject()["rewriteCount"]
                  .toInteger(),
              0)
        << "a failed rewrite is not counted";
  }
}

// A peer on loopback that answers every connection with `reply`, one byte every `gapMs`.
class RawPeer {
 public:
  // Accepts a single connection, reads once (up to 4096 bytes) without parsing the request, then
  // sends the reply one byte at a time.
  RawPeer(std::string reply, int gapMs) {
    fd_ = listenOnLoopback(4, &port_);
    thread_ = std::thread([this, reply = std::move(reply), gapMs] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)!recv(c, buf, sizeof buf, 0);
      // done_ is checked before each byte, so the destructor can cut a long trickle short.
      for (size_t i = 0; i < reply.size() && !done_; ++i) {
        // MSG_NOSIGNAL stops a client that has hung up from raising SIGPIPE in the test process; a
        // failed send simply ends the loop.
        if (send(c, &reply[i], 1, MSG_NOSIGNAL) != 1) break;
        if (gapMs) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
      }
      ::close(c);
    });
  }
  ~RawPeer() {
    done_ = true;
    // Shutting down the listening socket ends an accept that is still waiting, so the thread
    // returns and join() cannot hang.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(LanguageModel, TheTimeOutBoundsTheWholeAnswerAndANonHttpAnswerIsUnavailable) {
  {
    // Headers trickle in, a byte each 200 ms: no single read waits the one-second time-out.
    RawPeer trickle("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(60, 'a') + "\r\n\r\n", 200);
    Backend backend(trickle.url());
    // The reply is 17 + 11 + 60 + 4 = 92 bytes; at 200 ms a byte that is about 18.4 s. Finishing
    // in under 5 s therefore shows a deadline on the whole answer, not on each read.
    const auto started = std::chrono::steady_clock::now();
    const auto r = backend.rewrite("Some text.");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r->status, 502) << r->body;
    EXPECT_EQ(parseObject(r->body)["code"], "engine_timeout");
    EXPECT_LT(seconds, 5.0) << "answered after the one-second deadline, not after the trickle";
  }
  {
    // A non-HTTP banner sent all at once arrives well inside the deadline, so it must surface as
    // engine_unavailable rather than engine_timeout.
    RawPeer ssh("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", 0);
    Backend backend(ssh.url());
    const auto r = backend.rewrite("Some text.");
    ASSERT_EQ(r->status, 502) << r->body;
    EXPECT_EQ(parseObject(r->body)["code"], "engine_unavailable");
  }
}

TEST(LanguageModel, UnreachableModelIsA502) {
  std::string url;
  {
    // The model is destroyed at the end of this scope, so nothing listens on its port when the
    // backend connects.
    ScriptedModel gone(ScriptedModel::answer("x"));
    url = gone.url();
  }
  Backend backend(url);
  const auto r = backend.rewrite("Some text.");
  ASSERT_EQ(r->status, 502);
  EXPECT_EQ(parseObject(r->body)["code"], "engine_unavailable");
}

TEST(LanguageModel, PlainHttpOnlyOnThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.com/v1/chat/completions", true}, {"http://127.0.0.1:9000/v1/chat/completions", true},
      {"http://localhost:9000/v1/chat/completions", true},   {"http://[::1]:9000/v1/chat/completions", true},
      {"http://10.0.0.5/v1/chat/completions", false},       {"http://api.example.com/v1/chat/completions", false},
      {"ftp://127.0.0.1/x", false},                         {"not a url", false},
  };
  for (const auto& [url, ok] : cases) {
    std::string why;
    EXPECT_EQ(LanguageModelEngine::isAcceptableUrl(url, &why), ok) << url;
    // The reason string is filled exactly when a URL is refused and left empty when it is
    // accepted.
    EXPECT_EQ(why.empty(), ok) << url;
  }
}

}  // namespace
}  // namespace qm::server::test
