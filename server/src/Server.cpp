/*
 * Serves the Quillmate JSON API and its HTML pages. Impl maps each route to a handler method and
 * keeps all users, sessions, usage counts and throttles in the Store. A device is linked in three
 * steps: the app starts a session, a signed-in browser approves its user code, and the app's poll
 * then receives a bearer token once. Browser visitors carry a session cookie: anonymous ones are
 * stored nowhere, while signed-in ones are stored as a hash of the cookie, and each form must
 * return the visitor's CSRF token. Requests are assigned to separate worker lanes, and throttles
 * plus a semaphore bound the costly work of rewrites and password hashing.
 */
#include "Server.h"

#include "BuiltinEngine.h"
#include "Connections.h"
#include "Crypto.h"
#include "Store.h"
#include "TextDiff.h"
#include "WebPages.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <strings.h>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <semaphore>
#include <thread>

namespace qm::server {

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kSessionCookie = "qm_session";
constexpr const char* kAnonymousPrefix = "qma_";
// Used both for the stored web-session expiry and for the cookie's Max-Age, which is 3600 s.
constexpr int64_t kWebSessionTtlMs = 3600 * 1000;
constexpr int64_t kApprovalPickupGraceMs = 5 * 60 * 1000;  // an approval in time may be collected a little late
// Counted with `graphemeCount`, as are the style prompt and device name limits below.
constexpr int kMaxTextCharacters = 16000;
constexpr int kMaxStylePromptCharacters = 4000;
constexpr int kMaxDeviceNameCharacters = 200;
// The character limit decides 413: a JSON-escaped emoji sequence may take dozens of bytes per
// character, so the byte limit only stops bodies no valid request could have.
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Each password hash takes 64 MiB and most of a core; more than two at once only swaps.
constexpr std::ptrdiff_t kConcurrentPasswordHashes = 2;
// The number of sign-in requests that may wait for the sign-in lane's workers.
constexpr size_t kSignInQueue = 32;
// Throttles, per minute.
constexpr int kStartsPerMinute = 30;
// Per client address; the per-account limit below adds a second bound on the same attempts.
constexpr int kSignInsPerAddress = 20;
constexpr int kSignInsPerAccount = 10;
constexpr int kDeviceLookupsPerMinute = 30;
constexpr const char* kUnauthorizedMessage = "Sign in required. Open Quillmate Settings and link your account.";
constexpr const char* kTooLongMessage = "Selected text is too long. Please choose 16,000 characters or fewer.";

// Set per worker thread by the pre-routing handler and read, then cleared, by `logAccess` on that
// same thread.
thread_local std::chrono::steady_clock::time_point tRequestStart{};

// Gives whole seconds in UTC, with milliseconds dropped: 1500 becomes "1970-01-01T00:00:01Z".
std::string isoTime(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Every JSON answer is compact and marked no-store.
void sendJson(httplib::Response& res, int status, const QJsonObject& body) {
  res.status = status;
  const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
  res.set_content(json.constData(), static_cast<size_t>(json.size()), kJson);
  res.set_header("Cache-Control", "no-store");
}

void sendError(httplib::Response& res, int status, const std::string& message, const std::string& code) {
  QJsonObject body{{QStringLiteral("error"), q(message)}};
  // The "code" member is left out when `code` is empty.
  if (!code.empty()) body.insert(QStringLiteral("code"), q(code));
  sendJson(res, status, body);
}

QJsonObject usageJson(const Usage& u) {
  return {{QStringLiteral("inputCharacters"), static_cast<qint64>(u.inputCharacters)},
          {QStringLiteral("outputCharacters"), static_cast<qint64>(u.outputCharacters)},
          {QStringLiteral("rewriteCount"), static_cast<qint64>(u.rewriteCount)}};
}

QJsonObject profileJson(const User& u) {
  return {{QStringLiteral("email"), q(u.email)},
          {QStringLiteral("subscriptionStatus"), q(u.subscriptionStatus)},
          {QStringLiteral("baseStylePrompt"), q(u.baseStylePrompt)},
          {QStringLiteral("usageSummary"), usageJson(u.usage)}};
}

QJsonObject annotationJson(const ChangeAnnotation& a) {
  return {{QStringLiteral("kind"), a.kind},
          {QStringLiteral("originalStartUtf16"), a.originalStartUtf16},
          {QStringLiteral("originalEndUtf16"), a.originalEndUtf16},
          {QStringLiteral("correctedStartUtf16"), a.correctedStartUtf16},
          {QStringLiteral("correctedEndUtf16"), a.correctedEndUtf16},
          {QStringLiteral("originalText"), a.originalText},
          {QStringLiteral("correctedText"), a.correctedText}};
}

// The request body as a JSON object, or a 400 already written.
std::optional<QJsonObject> jsonBody(const httplib::Request& req, httplib::Response& res) {
  QJsonParseError error;
  // Both unparsable JSON and a valid non-object, such as an array, get the same 400.
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    sendError(res, 400, "The request body must be a JSON object.", "invalid_request");
    return std::nullopt;
  }
  return doc.object();
}

// A required string member, or a 400 already written.
std::optional<QString> requiredString(const QJsonObject& o, const char* key, httplib::Response& res) {
  const QJsonValue v = o.value(QLatin1String(key));
  // A missing member, null or any other non-string gets a 400 that names the key.
  if (!v.isString()) {
    sendError(res, 400, std::string("The request needs \"") + key + "\" as a string.", "invalid_request");
    return std::nullopt;
  }
  return v.toString();
}

std::string normaliseEmail(std::string email) {
  const auto first = email.find_first_not_of(" \t\r\n");
  const auto last = email.find_last_not_of(" \t\r\n");
  // Trims whitespace at both ends; a value that is all whitespace becomes empty.
  email = first == std::string::npos ? std::string() : email.substr(first, last - first + 1);
  // Lowercases byte by byte, so only ASCII letters change.
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return email;
}

// Codes are typed by people: accept lower case, spaces and a missing dash.
std::string normaliseUserCode(const std::string& raw) {
  // Keeps only letters, in upper case: "abcd efgh" and "ABCD-EFGH" both give "ABCD-EFGH".
  std::string letters;
  for (char c : raw) {
    if (std::isalpha(static_cast<unsigned char>(c))) letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Anything other than exactly 8 letters gives an empty string, which callers treat as no valid
  // code.
  if (letters.size() != 8) return {};
  return letters.substr(0, 4) + "-" + letters.substr(4);
}

// Splits the Cookie header on ';', strips leading spaces and returns the value of the first part
// that starts with "name=". For "a=1; qm_session=x" this gives "x"; when the cookie is absent it
// gives an empty string.
std::string cookieValue(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    const auto start = part.find_first_not_of(' ');
    if (start != std::string::npos) part.erase(0, start);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// Only our own pages may be the target of the redirect after signing in.
std::string safeNext(const std::string& next) {
  // Offset 13 is just past "/device?code=", so only letters and dashes may follow it; anything
  // else, an absolute URL included, falls back to /account.
  if (next == "/account") return next;
  if (next.rfind("/device?code=", 0) == 0 &&
      next.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-", 13) == std::string::npos) {
    return next;
  }
  return "/account";
}


}  // namespace

std::unique_ptr<Store> openStore(const ServerOptions& options) {
  // A configured database is opened as given; otherwise a SQLite file in the data directory is
  // used, and that directory is created first when missing.
  if (!options.database.empty()) return openStore(options.database);
  ensurePrivateDirectory(options.dataDirectory);
  return openStore(databasePath(options.dataDirectory).string());
}

std::filesystem::path databasePath(const std::filesystem::path& dir) { return dir / "quillmate-server.sqlite3"; }

void ensurePrivateDirectory(const std::filesystem::path& dir) {
  // Only a directory we create is made private; an existing one the operator chose keeps its mode.
  if (std::filesystem::exists(dir)) return;
  std::filesystem::create_directories(dir);
  // `replace` leaves exactly owner read, write and execute (0700).
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

std::filesystem::path defaultDataDirectory() {
  // XDG_DATA_HOME is used only when it holds an absolute path; otherwise HOME is used, or the
  // working directory when HOME is unset or empty.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "quillmate-server";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local/share/quillmate-server";
}

// Holds all server state. The store, engine and options are set once in the constructor and then
// shared by all worker threads.
struct Server::Impl {
  ServerOptions options;
  std::unique_ptr<Store> store;
  std::unique_ptr<RewriteEngine> engine;
  // At most two password verifications run at once; other sign-ins block here.
  std::counting_semaphore<kConcurrentPasswordHashes> passwordHashes{kConcurrentPasswordHashes};
  ConnectionServer http;
  // Stays -1 until `bind` succeeds, so `publicUrl` is meaningful only after binding when no public
  // URL is configured.
  int boundPort = -1;
  bool secureCookies = false;
  std::mutex logMutex;

  explicit Impl(ServerOptions o) : options(std::move(o)) {
    // Crypto is initialised before anything hashes or makes tokens; failure stops construction.
    if (!Crypto::initialise()) throw std::runtime_error("libsodium could not be initialised");
    store = openStore(options);
    // A configured language model takes precedence; otherwise the built-in engine uses the
    // proofreader option.
    if (options.languageModel) engine = std::make_unique<LanguageModelEngine>(*options.languageModel);
    else engine = std::make_unique<BuiltinEngine>(options.proofreader);
    // Unless the options supply a clock, the wall clock in Unix milliseconds is used.
    if (!options.clockMs) {
      options.clockMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
    }
    if (!options.accessLog) {
      // The mutex keeps lines written by concurrent workers from interleaving.
      options.accessLog = [this](const std::string& line) {
        std::lock_guard lock(logMutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
      };
    }
    // Cookies get the Secure attribute only when the public URL is https.
    secureCookies = options.publicUrl.rfind("https://", 0) == 0;
    // `routes` runs before `lanes`, and both read `options` only after the defaults above are
    // filled in.
    routes();
    lanes();
  }

  int64_t now() const { return options.clockMs(); }

  std::string publicUrl() const {
    if (!options.publicUrl.empty()) return options.publicUrl;
    const std::string host = options.address.find(':') != std::string::npos ? "[" + options.address + "]"
                                                                           : options.address;
    return "http://" + host + ":" + std::to_string(boundPort);
  }

  // The address throttles count: the peer, or the last hop a trusted proxy reports.
  std::string clientAddress(const httplib::Request& req) const {
    const auto& trusted = options.trustedProxies;
    // X-Forwarded-For is read only when the peer is a listed trusted proxy; otherwise any
    // forwarded header is ignored.
    if (std::find(trusted.begin(), trusted.end(), req.remote_addr) == trusted.end()) return req.remote_addr;
    std::string forwarded = req.get_header_value("X-Forwarded-For");
    if (const auto comma = forwarded.rfind(','); comma != std::string::npos) forwarded.erase(0, comma + 1);
    const auto first = forwarded.find_first_not_of(' ');
    const auto last = forwarded.find_last_not_of(' ');
    // An empty or blank header falls back to the peer address.
    return first == std::string::npos ? req.remote_addr : forwarded.substr(first, last - first + 1);
  }

  // ---- API ----------------------------------------------------------------------------------

  std::optional<TokenOwner> authenticate(const httplib::Request& req, httplib::Response& res) {
    const std::string header = req.get_header_value("Authorization");
    std::optional<TokenOwner> owner;
    // The scheme is matched case-insensitively, and the header must be longer than "Bearer "; only
    // the token's hash is passed to the store.
    if (header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0) {
      owner = store->tokenOwner(Crypto::tokenHash(std::string_view(header).substr(7)));
    }
    // The 401 and its WWW-Authenticate header are already written here, so callers simply return
    // on nullopt.
    if (!owner) {
      res.set_header("WWW-Authenticate", "Bearer realm=\"quillmate\"");
      sendError(res, 401, kUnauthorizedMessage, "unauthorized");
    }
    return owner;
  }

  void startDeviceLink(const httplib::Request& req, httplib::Response& res) {
    // Throttled before the body is parsed, so refused requests cost no further work.
    if (auto wait = store->throttle("start:" + clientAddress(req), kStartsPerMinute, now())) {
      res.set_header("Retry-After", std::to_string(*wait));
      sendError(res, 429, "Too many link requests. Please try again in a moment.", "rate_limited");
      return;
    }
    const auto body = jsonBody(req, res);
    if (!body) return;
    const auto name = requiredString(*body, "deviceName", res);
    if (!name) return;
    if (graphemeCount(*name) > kMaxDeviceNameCharacters) {
      sendError(res, 400, "The device name is too long.", "invalid_request");
      return;
    }
    // The plain poll token is sent to the app only in this answer; the session stores only its
    // hash.
    const std::string pollToken = Crypto::randomToken("qmp_");
    DeviceSession session;
    session.id = Crypto::randomId("ds_");
    session.pollTokenHash = Crypto::tokenHash(pollToken);
    // A blank device name is stored as "Quillmate".
    session.deviceName = name->trimmed().isEmpty() ? "Quillmate" : name->toStdString();
    session.state = "pending";
    session.createdAtMs = now();
    // The TTL is widened to 64 bits before it is multiplied into milliseconds.
    session.expiresAtMs = session.createdAtMs + int64_t{options.deviceSessionTtlSeconds} * 1000;
    for (int attempt = 0;; ++attempt) {
      session.userCode = Crypto::userCode();
      // Any runtime_error from the store is taken as a user-code collision, and the loop retries
      // with a fresh code.
      try {
        store->addDeviceSession(session);
        break;
      } catch (const std::runtime_error&) {
        if (attempt == 4) throw;  // five code collisions in a row: something else is wrong
      }
    }
    sendJson(res, 200,
             {{QStringLiteral("deviceSessionId"), q(session.id)},
              {QStringLiteral("userCode"), q(session.userCode)},
              {QStringLiteral("verificationUrl"), q(publicUrl() + "/device?code=" + session.userCode)},
              {QStringLiteral("pollToken"), q(pollToken)},
              {QStringLiteral("pollIntervalSeconds"), options.pollIntervalSeconds},
              {QStringLiteral("expiresAt"), q(isoTime(session.expiresAtMs))}});
  }

  void pollDeviceLink(const httplib::Request& req, httplib::Response& res) {
    const auto body = jsonBody(req, res);
    if (!body) return;
    const auto id = requiredString(*body, "deviceSessionId", res);
    if (!id) return;
    const auto pollToken = requiredString(*body, "pollToken", res);
    if (!pollToken) return;
    const auto session = store->deviceSession(id->toStdString());
    // An unknown session id and a wrong poll token get the same 404; the hashes are compared in
    // constant time.
    if (!session || !Crypto::constantTimeEqual(Crypto::tokenHash(pollToken->toStdString()), session->pollTokenHash)) {
      sendError(res, 404, "This account link request is not known. Start the link flow again.",
                "device_session_not_found");
      return;
    }
    const int64_t t = now();
    auto status = [&](const char* s) { sendJson(res, 200, {{QStringLiteral("status"), QLatin1String(s)}}); };
    auto expired = [&] {
      sendError(res, 410, "Account linking expired. Start the link flow again.", "device_session_expired");
    };
    if (session->state == "pending") {
      // A pending session expires at exactly `expiresAtMs`.
      if (t >= session->expiresAtMs) expired();
      else status("pending");
    } else if (session->state == "denied") {
      status("denied");
    } else if (session->state == "approved") {
      // An approved session may still be collected up to five minutes past its expiry.
      if (t >= session->expiresAtMs + kApprovalPickupGraceMs) return expired();
      const std::string token = Crypto::randomToken("qmb_");
      // The bearer token is returned only if the store records its hash; when that fails, the app
      // is told "expired" and the token is discarded.
      if (!store->completeDeviceLink(session->id, Crypto::tokenHash(token), t)) return status("expired");
      // A session without a user id looks up id 0; when no user is found the answer is "expired".
      const auto user = store->user(session->userId.value_or(0));
      if (!user) return status("expired");
      sendJson(res, 200,
               {{QStringLiteral("status"), QStringLiteral("approved")},
                {QStringLiteral("approval"),
                 QJsonObject{{QStringLiteral("email"), q(user->email)},
                             {QStringLiteral("bearerToken"), q(token)},
                             {QStringLiteral("deviceSessionId"), q(session->id)},
                             {QStringLiteral("subscriptionStatus"), q(user->subscriptionStatus)},
                             {QStringLiteral("baseStylePrompt"), q(user->baseStylePrompt)}}}});
    } else {
      // Already linked (the token went out once) or revoked: this request can no longer be used.
      status("expired");
    }
  }

  void revokeDeviceSession(const httplib::Request& req, httplib::Response& res) {
    const auto owner = authenticate(req, res);
    if (!owner) return;
    const auto body = jsonBody(req, res);
    if (!body) return;
    const auto id = requiredString(*body, "deviceSessionId", res);
    if (!id) return;
    // The store is given the owner's id, so a session of another account is reported as unknown.
    if (!store->revokeDeviceSession(id->toStdString(), owner->userId, now())) {
      sendError(res, 404, "This device session is not known for this account.", "device_session_not_found");
      return;
    }
    // Success is a 204 with no body.
    res.status = 204;
  }

  void me(const httplib::Request& req, httplib::Response& res) {
    const auto owner = authenticate(req, res);
    if (!owner) return;
    const auto user = store->user(owner->userId);
    // A valid token whose user no longer exists is treated as signed out.
    if (!user) return sendError(res, 401, kUnauthorizedMessage, "unauthorized");
    sendJson(res, 200, profileJson(*user));
  }

  void updateProfile(const httplib::Request& req, httplib::Response& res) {
    const auto owner = authenticate(req, res);
    if (!owner) return;
    const auto body = jsonBody(req, res);
    if (!body) return;
    const auto prompt = requiredString(*body, "baseStylePrompt", res);
    if (!prompt) return;
    if (graphemeCount(*prompt) > kMaxStylePromptCharacters) {
      sendError(res, 400, "The writing style is too long. Please keep it to 4,000 characters or fewer.",
                "style_prompt_too_long");
      return;
    }
    // The result of the update is not checked; the profile is read back and returned.
    store->setBaseStylePrompt(owner->userId, prompt->toStdString());
    const auto user = store->user(owner->userId);
    if (!user) return sendError(res, 401, kUnauthorizedMessage, "unauthorized");
    sendJson(res, 200, profileJson(*user));
  }

  void rewrite(const httplib::Request& req, httplib::Response& res) {
    const auto owner = authenticate(req, res);
    if (!owner) return;
    const auto user = store->user(owner->userId);
    if (!user) return sendError(res, 401, kUnauthorizedMessage, "unauthorized");
    const std::string& status = user->subscriptionStatus;
    // Only "active" and "grace" may rewrite; "past_due" and "unpaid" get billing_action_required,
    // and every other status gets billing_required.
    if (status != "active" && status != "grace") {
      if (status == "past_due" || status == "unpaid") {
        sendError(res, 403,
                  "Your Quillmate subscription has a billing problem. Update your billing details to keep "
                  "using Quillmate.",
                  "billing_action_required");
      } else {
        sendError(res, 403, "An active Quillmate subscription is required. Subscribe to keep using Quillmate.",
                  "billing_required");
      }
      return;
    }
    // Throttled per account id, after the subscription check and before the body is parsed.
    if (auto wait = store->throttle("user:" + std::to_string(user->id), options.rateLimitPerMinute, now())) {
      res.set_header("Retry-After", std::to_string(*wait));
      sendError(res, 429, "Quillmate is receiving too many requests right now. Please try again in a moment.",
                "rate_limited");
      return;
    }
    const auto body = jsonBody(req, res);
    if (!body) return;
    const auto text = requiredString(*body, "selectedText", res);
    if (!text) return;
    // These members must be strings but are otherwise unused here.
    for (const char* key : {"sourceApp", "appVersion", "macOSVersion"}) {
      if (!requiredString(*body, key, res)) return;
    }
    const QJsonValue annotate = body->value(u"includeChangeAnnotations");
    if (!annotate.isBool()) {
      return sendError(res, 400, "The request needs \"includeChangeAnnotations\" as true or false.",
                       "invalid_request");
    }
    RewriteJob job;
    const QJsonValue target = body->value(u"targetLanguage");
    if (!target.isUndefined() && !target.isNull()) {
      if (!target.isString()) {
        return sendError(res, 400, "\"targetLanguage\" must be a string.", "invalid_request");
      }
      const QString language = target.toString().trimmed();
      // A blank value or "Preserve original language" leaves `targetLanguage` unset.
      if (!language.isEmpty() && language != u"Preserve original language") job.targetLanguage = language;
    }
    const qsizetype inputCharacters = graphemeCount(*text);
    // The length is checked before emptiness, so an overlong whitespace-only text gets a 413, not
    // empty_text.
    if (inputCharacters > kMaxTextCharacters) return sendError(res, 413, kTooLongMessage, "payload_too_large");
    if (text->trimmed().isEmpty()) {
      return sendError(res, 400, "There is no text to check. Select some text and try again.", "empty_text");
    }
    job.text = *text;
    job.stylePrompt = q(user->baseStylePrompt);
    RewriteOutcome outcome = engine->rewrite(job);
    // An engine error passes its own status, message and code through to the client.
    if (auto* error = std::get_if<EngineError>(&outcome)) return sendError(res, error->status, error->message, error->code);
    const QString corrected = std::get<QString>(std::move(outcome));
    // The correction is what the user waits for: a usage count that could not be written is
    // logged and the last known one answered.
    Usage usage = user->usage;
    try {
      usage = store->addUsage(user->id, inputCharacters, graphemeCount(corrected));
    } catch (const std::exception& e) {
      logStorageFailure("usage accounting", e);
    }
    QJsonObject answer{{QStringLiteral("correctedText"), corrected}, {QStringLiteral("usageSnapshot"), usageJson(usage)}};
    if (annotate.toBool()) {
      QJsonArray list;
      // Annotations are computed from the submitted text and the corrected text.
      for (const ChangeAnnotation& a : ChangeAnnotator::annotate(job.text, corrected)) list.append(annotationJson(a));
      answer.insert(QStringLiteral("changeAnnotations"), list);
    }
    sendJson(res, 200, answer);
  }

  // ---- web pages ----------------------------------------------------------------------------

  struct Visitor {
    std::string idHash;
    WebSession session;
  };

  static void sendHtml(httplib::Response& res, int status, const std::string& html) {
    res.status = status;
    res.set_content(html, kHtml);
    res.set_header("Cache-Control", "no-store");
    // The policy allows no scripts, only inline styles, form posts only to this origin, and no
    // framing.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
                   "base-uri 'none'");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
  }

  std::optional<Visitor> visitor(const httplib::Request& req) {
    const std::string id = cookieValue(req, kSessionCookie);
    if (id.empty()) return std::nullopt;
    // An anonymous cookie needs no store lookup: its idHash is empty and its CSRF token is derived
    // from the cookie.
    if (id.rfind(kAnonymousPrefix, 0) == 0) return Visitor{{}, WebSession{anonymousCsrf(id), std::nullopt}};
    // Only the hash of a signed-in cookie is ever stored or looked up.
    const std::string hash = Crypto::tokenHash(id);
    auto session = store->webSession(hash, now());
    // An unknown or expired session is treated the same as having no cookie.
    if (!session) return std::nullopt;
    return Visitor{hash, std::move(*session)};
  }

  // A visitor who has not signed in is stored nowhere: the form token is derived from the cookie,
  // which a forged form from another site cannot read.
  static std::string anonymousCsrf(const std::string& id) { return Crypto::tokenHash("csrf:" + id); }

  Visitor newVisitor(httplib::Response& res, std::optional<int64_t> userId) {
    // The prefix tells `visitor` later whether the cookie is anonymous or backed by a stored
    // session.
    const std::string id = Crypto::randomToken(userId ? "qmw_" : kAnonymousPrefix);
    // A signed-in visitor gets a random CSRF token, which is stored with the session; an anonymous
    // one gets the token derived from its cookie.
    Visitor v{userId ? Crypto::tokenHash(id) : std::string(), WebSession{userId ? Crypto::randomToken("") : anonymousCsrf(id), userId}};
    if (userId) store->addWebSession(v.idHash, v.session.csrfToken, userId, now() + kWebSessionTtlMs);
    // SameSite=Strict keeps the cookie off requests started by other sites.
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id + "; Path=/; Max-Age=" +
                                     std::to_string(kWebSessionTtlMs / 1000) + "; HttpOnly; SameSite=Strict" +
                                     (secureCookies ? "; Secure" : ""));
    return v;
  }

  Visitor visitorOrNew(const httplib::Request& req, httplib::Response& res) {
    // A missing, unknown or expired cookie is replaced by a new anonymous one.
    if (auto v = visitor(req)) return *v;
    return newVisitor(res, std::nullopt);
  }

  // The visitor whose form carries their own CSRF token, or a 403 page already written.
  std::optional<Visitor> formVisitor(const httplib::Request& req, httplib::Response& res) {
    auto v = visitor(req);
    // Both a missing cookie and a form token that does not match give the same 403 page.
    if (!v || !Crypto::constantTimeEqual(req.get_param_value("csrf"), v->session.csrfToken)) {
      sendHtml(res, 403,
               WebPages::message("Please try again", "This page has expired. Go back, reload it and try again."));
      return std::nullopt;
    }
    return v;
  }

  std::optional<DeviceSession> openDeviceSession(const std::string& code) {
    auto session = store->deviceSessionByUserCode(code);
    // Only sessions that are pending and not yet expired can be shown or decided.
    if (!session || session->state != "pending" || now() >= session->expiresAtMs) return std::nullopt;
    return session;
  }

  void devicePage(const httplib::Request& req, httplib::Response& res) {
    Visitor v = visitorOrNew(req, res);
    // The empty code form is not throttled; only code lookups are.
    if (!req.has_param("code")) return sendHtml(res, 200, WebPages::enterCode(""));
    // Codes are short: guessing them must cost time.
    if (auto wait = store->throttle("device:" + clientAddress(req), kDeviceLookupsPerMinute, now())) {
      res.set_header("Retry-After", std::to_string(*wait));
      return sendHtml(res, 429, WebPages::message("Too many attempts", "Please wait a minute and try again."));
    }
    const std::string code = normaliseUserCode(req.get_param_value("code"));
    // A code with the wrong shape skips the store lookup, but the throttle above has already
    // counted it.
    const auto session = code.empty() ? std::nullopt : openDeviceSession(code);
    if (!session) {
      return sendHtml(res, 404,
                      WebPages::enterCode("This code is not valid or has expired. Start linking again in Quillmate."));
    }
    // An anonymous visitor, or one whose user is gone, gets the sign-in form, which returns to
    // this code afterwards.
    const auto user = v.session.userId ? store->user(*v.session.userId) : std::nullopt;
    if (!user) {
      // Both values are HTML-escaped before they are placed in the page.
      const std::string intro = "<p>Sign in to link <strong>" + WebPages::escape(session->deviceName) +
                                "</strong> to your Quillmate account.</p><p class=\"code\" id=\"user-code\">" +
                                WebPages::escape(session->userCode) + "</p>";
      return sendHtml(res, 200, WebPages::signIn(v.session.csrfToken, "/device?code=" + session->userCode,
                                                 "Link a device", intro, ""));
    }
    sendHtml(res, 200, WebPages::confirmDevice(v.session.csrfToken, *session, user->email));
  }

  void decideDevice(const httplib::Request& req, httplib::Response& res, bool approve) {
    const auto v = formVisitor(req, res);
    if (!v) return;
    const auto user = v->session.userId ? store->user(*v->session.userId) : std::nullopt;
    if (!user) return sendHtml(res, 403, WebPages::message("Please sign in", "Sign in first, then try again."));
    // The code comes again from the form and is re-checked as open, so a request that expired
    // while the page was shown is refused.
    const auto session = openDeviceSession(normaliseUserCode(req.get_param_value("code")));
    // Failing to record the decision also gives the 410 page.
    if (!session || !store->decideDeviceSession(session->id, approve ? "approved" : "denied", user->id)) {
      return sendHtml(res, 410, WebPages::message("Link request expired",
                                                  "This link request is no longer open. Start linking again in "
                                                  "Quillmate."));
    }
    if (approve) {
      sendHtml(res, 200, WebPages::message("Device linked", session->deviceName + " is now linked to " + user->email +
                                                                ". You can close this page and return to Quillmate."));
    } else {
      sendHtml(res, 200, WebPages::message("Request denied", "Nothing was linked. You can close this page."));
    }
  }

  void signIn(const httplib::Request& req, httplib::Response& res) {
    const auto v = formVisitor(req, res);
    if (!v) return;
    const std::string email = normaliseEmail(req.get_param_value("email"));
    // The account throttle is consulted only when the address throttle lets the attempt through.
    std::optional<int64_t> wait = store->throttle("sign-in:" + clientAddress(req), kSignInsPerAddress, now());
    // Per account too, so many addresses cannot take turns guessing one password.
    if (!wait) wait = store->throttle("account:" + email, kSignInsPerAccount, now());
    if (wait) {
      res.set_header("Retry-After", std::to_string(*wait));
      return sendHtml(res, 429, WebPages::message("Too many attempts", "Please wait a minute and try again."));
    }
    const std::string next = safeNext(req.get_param_value("next"));
    const auto user = store->userByEmail(email);
    const std::string password = req.get_param_value("password");
    // A missing account still costs one hash, so timing does not tell which e-mails exist.
    static const std::string decoy = Crypto::hashPassword("decoy password that never matches");
    // The decoy hash is computed once, on first use. Both the real and the decoy verification take
    // one of the two semaphore slots.
    passwordHashes.acquire();
    const bool verified = Crypto::verifyPassword(user ? user->passwordHash : decoy, password);
    passwordHashes.release();
    // With no account the decoy is verified, so `verified` alone does not prove a match.
    const bool ok = verified && user;
    if (!ok) {
      return sendHtml(res, 401, WebPages::signIn(v->session.csrfToken, next, "Sign in", "",
                                                 "The e-mail address or password is not correct."));
    }
    // A fresh session id on sign-in, so a planted cookie never becomes a signed-in one.
    if (!v->idHash.empty()) store->removeWebSession(v->idHash);
    newVisitor(res, user->id);
    // A 303, so the browser follows with a GET to the page checked by `safeNext`.
    res.set_redirect(next, 303);
  }

  void signOut(const httplib::Request& req, httplib::Response& res) {
    const auto v = formVisitor(req, res);
    if (!v) return;
    if (!v->idHash.empty()) store->removeWebSession(v->idHash);
    // Max-Age=0 makes the browser drop the cookie.
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    res.set_redirect("/account", 303);
  }

  void accountPage(const httplib::Request& req, httplib::Response& res) {
    Visitor v = visitorOrNew(req, res);
    const auto user = v.session.userId ? store->user(*v.session.userId) : std::nullopt;
    if (!user) {
      return sendHtml(res, 200, WebPages::signIn(v.session.csrfToken, "/account", "Sign in",
                                                 "<p>Sign in to see your Quillmate account.</p>", ""));
    }
    sendHtml(res, 200, WebPages::account(v.session.csrfToken, *user));
  }

  // ---- wiring -------------------------------------------------------------------------------

  void routes() {
    using namespace std::placeholders;
    // The byte limit matches the one given to the lanes below.
    http.set_payload_max_length(kMaxBodyBytes);
    // Matches `maxRequestsPerConnection` in `lanes`.
    http.set_keep_alive_max_count(1000);
    // Announced in each answer's Keep-Alive header; ConnectionServer applies them.
    http.set_keep_alive_timeout(options.keepAliveIdleSeconds);
    // The library's default also sets SO_REUSEPORT, which lets a second server share our port and
    // take half of our requests; a port in use must be an error at start.
    http.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
    http.set_tcp_nodelay(true);

    struct Route {
      const char* path;
      const char* method;
      void (Impl::*handler)(const httplib::Request&, httplib::Response&);
    };
    const Route api[] = {
        {"/api/v1/rewrite", "POST", &Impl::rewrite},
        {"/api/v1/device-sessions/start", "POST", &Impl::startDeviceLink},
        {"/api/v1/device-sessions/poll", "POST", &Impl::pollDeviceLink},
        {"/api/v1/device-sessions/revoke", "POST", &Impl::revokeDeviceSession},
        {"/api/v1/me", "GET", &Impl::me},
        {"/api/v1/me/profile", "PATCH", &Impl::updateProfile},
    };
    for (const Route& r : api) {
      const std::string method = r.method;
      // Calls the route's member function on this Impl.
      auto handler = [this, h = r.handler](const httplib::Request& req, httplib::Response& res) { (this->*h)(req, res); };
      // Answers every other method on the path with a 405 and an Allow header naming the one
      // method served.
      auto wrong = [method](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", method);
        sendError(res, 405, "This endpoint only answers " + method + " requests.", "method_not_allowed");
      };
      const std::string path = r.path;
      // Each API path registers GET, POST and PATCH with either its handler or the 405: a GET to
      // /api/v1/rewrite gets 405 with "Allow: POST".
      method == "GET" ? http.Get(path, handler) : http.Get(path, wrong);
      method == "POST" ? http.Post(path, handler) : http.Post(path, wrong);
      method == "PATCH" ? http.Patch(path, handler) : http.Patch(path, wrong);
      // PUT and DELETE always get the 405.
      http.Put(path, wrong);
      http.Delete(path, wrong);
    }

    http.Get("/", [](const httplib::Request&, httplib::Response& res) { sendHtml(res, 200, WebPages::home()); });
    // For a proxy or monitor: ok while this process serves requests and its database answers.
    http.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      // When the check throws, the exception handler answers instead of the "ok" below.
      store->check();
      sendJson(res, 200, {{QStringLiteral("status"), QStringLiteral("ok")}});
    });
    http.Get("/pricing", [](const httplib::Request&, httplib::Response& res) { sendHtml(res, 200, WebPages::pricing()); });
    http.Get("/account", [this](const httplib::Request& req, httplib::Response& res) { accountPage(req, res); });
    http.Get("/device", [this](const httplib::Request& req, httplib::Response& res) { devicePage(req, res); });
    http.Post("/device/approve", [this](const httplib::Request& req, httplib::Response& res) { decideDevice(req, res, true); });
    http.Post("/device/deny", [this](const httplib::Request& req, httplib::Response& res) { decideDevice(req, res, false); });
    http.Post("/sign-in", [this](const httplib::Request& req, httplib::Response& res) { signIn(req, res); });
    http.Post("/sign-out", [this](const httplib::Request& req, httplib::Response& res) { signOut(req, res); });

    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
      // A body a handler already wrote is kept; only empty error answers are filled in.
      if (!res.body.empty()) return;
      const bool api = req.path.rfind("/api/", 0) == 0;
      if (res.status == 413) {
        // For rewrites the 413 reuses the character-limit message.
        return sendError(res, 413, req.path == "/api/v1/rewrite" ? kTooLongMessage : "The request body is too large.",
                         "payload_too_large");
      }
      if (res.status == 404) {
        if (api) return sendError(res, 404, "There is no such endpoint.", "not_found");
        return sendHtml(res, 404, WebPages::message("Not found", "There is no page at this address."));
      }
      // Any other error status gets a generic JSON answer with code "bad_request".
      sendError(res, res.status, "The request could not be handled.", "bad_request");
    });
    http.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
      try {
        if (error) std::rethrow_exception(error);
      } catch (const StorageError& e) {
        logStorageFailure("request", e);
        return sendError(res, 503, "The Quillmate server cannot store its data right now. Please try again later.",
                         "storage_unavailable");
      } catch (...) {
      }
      // The details stay out of the answer and the log: they may quote the request.
      sendError(res, 500, "The Quillmate server ran into a problem. Please try again.", "internal_error");
    });
    http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
      // Returns Unhandled so that routing continues to the matching handler.
      tRequestStart = std::chrono::steady_clock::now();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) { logAccess(req, res); });
  }

  // These indices must match the order of `limits.lanes` below.
  enum LaneIndex : size_t { kGeneralLane, kRewriteLane, kSignInLane };

  // Rewrites may wait on a language model and sign-ins on a password hash: each kind has its own
  // workers, so neither can take those of the pages, the account or linking.
  void lanes() {
    ConnectionLimits limits;
    limits.idle = std::chrono::seconds(options.keepAliveIdleSeconds);
    limits.requestRead = std::chrono::seconds(options.requestReadSeconds);
    limits.perAddress = options.connectionsPerAddress;
    limits.uncappedAddresses = options.trustedProxies;
    limits.maxBodyBytes = kMaxBodyBytes;
    limits.maxRequestsPerConnection = 1000;
    // General: `options.threads` workers with a 256-request queue. Rewrite: its own thread and
    // queue options. Sign-in: as many workers as the hash semaphore allows, and a 429 HTML page
    // when full.
    limits.lanes = {
        Lane{options.threads, 256, busyJson()},
        Lane{options.rewriteThreads, options.rewriteQueue, busyJson()},
        Lane{static_cast<size_t>(kConcurrentPasswordHashes), kSignInQueue,
             Refusal{429, kHtml, WebPages::message("Too many sign-ins", "Please wait a moment and try again."), 5}},
    };
    limits.laneFor = [](std::string_view method, const std::string& path) -> size_t {
      // Only POSTs to these two paths use the special lanes; a GET of /sign-in is general.
      if (method != "POST") return kGeneralLane;
      if (path == "/api/v1/rewrite") return kRewriteLane;
      if (path == "/sign-in") return kSignInLane;
      return kGeneralLane;
    };
    http.setLimits(std::move(limits));
  }

  static Refusal busyJson() {
    QJsonObject body{{QStringLiteral("error"), QStringLiteral("Quillmate is busy right now. Please try again in a moment.")},
                     {QStringLiteral("code"), QStringLiteral("server_busy")}};
    return Refusal{503, kJson, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), 2};
  }

  // SQLite's message names the cause ("disk I/O error", "database or disk is full") and never a value.
  void logStorageFailure(const char* what, const std::exception& e) {
    QJsonObject line{{QStringLiteral("time"), q(isoTime(now()))},
                     {QStringLiteral("error"), QStringLiteral("storage failure")},
                     {QStringLiteral("during"), QLatin1String(what)},
                     {QStringLiteral("cause"), QString::fromUtf8(e.what())}};
    // Storage failures go to the same log as access lines, one JSON object each.
    options.accessLog(QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString());
  }

  // One JSON object per line; never the body, the query string, cookies or authorization.
  void logAccess(const httplib::Request& req, const httplib::Response& res) {
    QJsonObject line{{QStringLiteral("time"), q(isoTime(now()))},
                     {QStringLiteral("remote"), q(req.remote_addr)},
                     {QStringLiteral("method"), q(req.method)},
                     {QStringLiteral("path"), q(req.path)},
                     {QStringLiteral("status"), res.status},
                     {QStringLiteral("bytes"), static_cast<qint64>(res.body.size())}};
    // Cleared after use, so a later line on this thread shows a duration only when pre-routing has
    // set a new start.
    if (tRequestStart != std::chrono::steady_clock::time_point{}) {
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tRequestStart).count();
      // Rounded to two decimals: 12.3456 ms is logged as 12.35.
      line.insert(QStringLiteral("durationMs"), std::round(ms * 100) / 100);
      tRequestStart = {};
    }
    options.accessLog(QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString());
  }
};

Server::Server(ServerOptions options) : d(std::make_unique<Impl>(std::move(options))) {}
// Stops serving before Impl, and with it the store, is destroyed.
Server::~Server() { stop(); }

int Server::bind() {
  // Port 0 binds any free port and returns it; otherwise the result is the requested port, or -1
  // when binding fails.
  if (d->options.port == 0) d->boundPort = d->http.bind_to_any_port(d->options.address);
  else d->boundPort = d->http.bind_to_port(d->options.address, d->options.port) ? d->options.port : -1;
  return d->boundPort;
}

bool Server::run() { return d->http.serve(); }
// Polls every millisecond until the connection server reports that it is serving.
void Server::waitUntilRunning() const {
  while (!d->http.serving()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void Server::stop() { d->http.shutdown(); }
std::string Server::baseUrl() const { return d->publicUrl(); }
std::string Server::storeDescription() const { return d->store->description(); }

}  // namespace qm::server
