/*
 * Builds and sends the backend's HTTP requests over a shared QNetworkAccessManager. makeRequest
 * joins an API path onto the configured base URL and sets JSON headers, the bearer token, a
 * transfer timeout and hand-checked redirects. Each endpoint coroutine builds its request first
 * and then awaits perform with the answer record it expects. send refuses insecure URLs, follows
 * redirects only within the request's origin, reports time-outs and transport faults as
 * TransportError, and turns any non-2xx status into a QuillmateAPIError through errorForStatus.
 */
#include "backend/QuillmateAPIClient.h"

#include "core/InformationDictionary.h"
#include "core/TextTrim.h"
#include "core/TranslationLanguage.h"
#include "core/Utf8.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSysInfo>
#include <QTextBoundaryFinder>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace qm {

using namespace Qt::Literals::StringLiterals;

namespace {

// The reply is freed through deleteLater, which leaves its destruction to the event loop, however
// send leaves, including by a throw.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

int defaultPort(const QString& scheme)
{
    return scheme == "https"_L1 ? 443 : 80;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

// The bearer token never crosses the network in the clear: https anywhere, http only to this computer.
void checkTransportSecurity(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == "https"_L1) return;
    if (scheme == "http"_L1 && isLoopbackHost(url.host())) return;
    // Everything else throws before any request is sent, for example http to a remote host.
    throw QuillmateAPIError::invalidConfiguration(QuillmateAPIError::insecureBackendURLMessage);
}

} // namespace

QuillmateAPIClient::QuillmateAPIClient(BackendConfiguration configuration, QNetworkAccessManager& urlSession,
                                       std::chrono::milliseconds transferTimeout)
    : m_configuration(std::move(configuration)), m_urlSession(&urlSession), m_transferTimeout(transferTimeout)
{
}

// Counts grapheme clusters with QTextBoundaryFinder and stops once the count passes limit. Example
// with limit 3: four letters, each followed by a combining accent, are 8 UTF-16 units, so counting
// runs and reaches 4 > 3, which gives true. Three such pairs are 6 units but count only 3, which
// gives false.
bool QuillmateAPIClient::exceedsCharacterLimit(const QString& text, qsizetype limit)
{
    // A user-perceived character is at least one UTF-16 unit, so short texts need no count.
    if (text.size() <= limit) return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        if (++count > limit) return true;
    return false;
}

// No target language is sent with change annotations, when none was given, or when the trimmed
// value is empty or equals preserveOriginalLanguage. Otherwise the trimmed value is sent.
std::optional<QString> QuillmateAPIClient::effectiveTargetLanguage(const std::optional<QString>& targetLanguage,
                                                                   bool includeChangeAnnotations)
{
    if (includeChangeAnnotations || !targetLanguage) return std::nullopt;
    QString trimmed = trimmedWhitespaceAndNewlines(*targetLanguage);
    if (trimmed.isEmpty() || trimmed == QLatin1StringView(preserveOriginalLanguage)) return std::nullopt;
    return trimmed;
}

// Falls back to "0.0.0" when the short-version key is missing or is not a string.
QString QuillmateAPIClient::appVersion(const QJsonObject& infoDictionary)
{
    const QJsonValue v = infoDictionary.value(QLatin1StringView(InformationDictionary::shortVersionKey));
    return v.isString() ? v.toString() : u"0.0.0"_s;
}

QString QuillmateAPIClient::operatingSystemVersionString()
{
    // Qt reads PRETTY_NAME from os-release.
    static const QString version = QSysInfo::prettyProductName();
    return version;
}

URLRequest QuillmateAPIClient::makeRequest(QLatin1StringView path, const char* method,
                                           const AccountSession* session,
                                           const std::optional<QJsonObject>& body) const
{
    if (path.startsWith(u'/')) path = path.sliced(1);
    QUrl url = m_configuration.baseURL;
    QString fullPath = url.path(QUrl::FullyEncoded);
    if (!fullPath.endsWith(u'/')) fullPath += u'/';
    fullPath += path;
    url.setPath(fullPath, QUrl::TolerantMode);

    QNetworkRequest request(url);
    // Qt aborts a reply when no data moves for this many milliseconds, and send reports the result
    // as a time-out.
    request.setTransferTimeout(int(m_transferTimeout.count()));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    // The Authorization header is left out when there is no session or the token is empty, as for
    // the device-link start and poll calls.
    if (session && !session->bearerToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + session->bearerToken.toUtf8());
    // No cookies, no remembered credentials: every request stands alone.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Every redirect is checked: only one within the same origin is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    return URLRequest{request, QByteArray(method), body ? encodeJSON(*body) : QByteArray()};
}

URLRequest QuillmateAPIClient::makeRewriteRequest(const QString& selectedText, const QString& sourceApp,
                                                  const AccountSession& session,
                                                  const std::optional<QString>& targetLanguage,
                                                  bool includeChangeAnnotations) const
{
    // Text that is too long throws payloadTooLarge here, before any request exists.
    if (exceedsCharacterLimit(selectedText)) throw QuillmateAPIError(QuillmateAPIError::Kind::payloadTooLarge);
    const RewriteRequestPayload payload{
        selectedText,
        sourceApp,
        appVersion(InformationDictionary::main()),
        operatingSystemVersionString(),
        effectiveTargetLanguage(targetLanguage, includeChangeAnnotations),
        includeChangeAnnotations,
    };
    return makeRequest("/api/v1/rewrite"_L1, "POST", &session, toJson(payload));
}

URLRequest QuillmateAPIClient::makeDeviceLinkPollRequest(const QString& deviceSessionID,
                                                         const QString& pollToken) const
{
    // No session is given, so the poll is identified only by the device session ID and poll token
    // in the body.
    return makeRequest("/api/v1/device-sessions/poll"_L1, "POST", nullptr,
                       QJsonObject{{"deviceSessionId"_L1, deviceSessionID}, {"pollToken"_L1, pollToken}});
}

QCoro::Task<RewriteResponsePayload> QuillmateAPIClient::rewrite(QString selectedText, QString sourceApp,
                                                                AccountSession session,
                                                                std::optional<QString> targetLanguage,
                                                                bool includeChangeAnnotations) const
{
    // If makeRewriteRequest throws, the exception is raised inside the coroutine and reaches
    // whoever awaits the task.
    URLRequest request =
        makeRewriteRequest(selectedText, sourceApp, session, targetLanguage, includeChangeAnnotations);
    co_return co_await perform<RewriteResponsePayload>(std::move(request));
}

QCoro::Task<DeviceLinkStartResponse> QuillmateAPIClient::startDeviceLink(QString deviceName) const
{
    // Built apart from the await: GCC 12 cannot keep a string literal in a coroutine's awaited expression.
    URLRequest request = makeRequest("/api/v1/device-sessions/start"_L1, "POST", nullptr,
                                     QJsonObject{{"deviceName"_L1, deviceName}});
    co_return co_await perform<DeviceLinkStartResponse>(std::move(request));
}

QCoro::Task<AccountProfileResponse> QuillmateAPIClient::fetchAccount(AccountSession session) const
{
    URLRequest request = makeRequest("/api/v1/me"_L1, "GET", &session, std::nullopt);
    co_return co_await perform<AccountProfileResponse>(std::move(request));
}

QCoro::Task<AccountProfileResponse> QuillmateAPIClient::updateProfile(QString baseStylePrompt,
                                                                      AccountSession session) const
{
    URLRequest request = makeRequest("/api/v1/me/profile"_L1, "PATCH", &session,
                                     QJsonObject{{"baseStylePrompt"_L1, baseStylePrompt}});
    co_return co_await perform<AccountProfileResponse>(std::move(request));
}

QCoro::Task<> QuillmateAPIClient::revokeDeviceSession(AccountSession session) const
{
    // The session revokes itself: its own device session ID goes in the body and its token in the
    // header. The answer is read as EmptyResponse, whose wire table has no members.
    URLRequest request = makeRequest("/api/v1/device-sessions/revoke"_L1, "POST", &session,
                                     QJsonObject{{"deviceSessionId"_L1, session.deviceSessionID}});
    co_await perform<EmptyResponse>(std::move(request));
}

// Decodes the body as APIErrorPayload once. Statuses 401, 413 and 429 ignore the body. Statuses
// 403 and 410 look at its code and use the generic message when the body does not decode.
QuillmateAPIError QuillmateAPIClient::errorForStatus(int status, const QByteArray& body)
{
    using Kind = QuillmateAPIError::Kind;
    const std::optional<APIErrorPayload> payload = decodeJSON<APIErrorPayload>(body);
    switch (status) {
    case 401:
        return QuillmateAPIError(Kind::unauthorized);
    case 403:
        if (!payload) return QuillmateAPIError::apiError(QuillmateAPIError::genericMessage);
        if (payload->code == "billing_required"_L1 || payload->code == "billing_action_required"_L1)
            return QuillmateAPIError(Kind::inactiveSubscription);
        return QuillmateAPIError::apiError(payload->error);
    case 410:
        if (!payload) return QuillmateAPIError::apiError(QuillmateAPIError::genericMessage);
        if (payload->code == "device_session_expired"_L1) return QuillmateAPIError(Kind::deviceSessionExpired);
        return QuillmateAPIError::apiError(payload->error);
    case 413:
        return QuillmateAPIError(Kind::payloadTooLarge);
    case 429:
        return QuillmateAPIError(Kind::rateLimited);
    default:
        break;
    }
    // Other statuses try the payload's trimmed error first, then the whole body as strictly
    // decoded UTF-8 text, then the generic message. For example, a 502 whose body is "Bad gateway"
    // plus a newline yields "Bad gateway".
    if (payload) {
        QString message = trimmedWhitespaceAndNewlines(payload->error);
        if (!message.isEmpty()) return QuillmateAPIError::apiError(message);
    }
    if (std::optional<QString> text = decodeUTF8DocumentStrictly(body)) {
        QString message = trimmedWhitespaceAndNewlines(*text);
        if (!message.isEmpty()) return QuillmateAPIError::apiError(message);
    }
    return QuillmateAPIError::apiError(QuillmateAPIError::genericMessage);
}

QCoro::Task<HTTPAnswer> QuillmateAPIClient::send(URLRequest request) const
{
    const QUrl origin = request.request.url();
    // Checked before anything is sent, so an insecure URL never receives the token.
    checkTransportSecurity(origin);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.method == "GET" ? m_urlSession->get(request.request)
                                : m_urlSession->sendCustomRequest(request.request, request.method, request.body));
    // Shared between the redirect handler and this coroutine, so a refusal made in the handler is
    // still visible after the await.
    auto redirectRefused = std::make_shared<bool>(false);
    QNetworkReply* raw = reply.get();
    // Each hop is resolved against the reply's current URL, so a relative Location works. It is
    // then compared with the first request's origin, so a chain of hops cannot leave that origin.
    // Emitting redirectAllowed lets Qt follow the hop; abort ends the reply with
    // OperationCanceledError.
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, origin, redirectRefused](const QUrl& target) {
        if (sameOrigin(origin, raw->url().resolved(target))) {
            emit raw->redirectAllowed();
        } else {
            *redirectRefused = true;
            raw->abort();
        }
    });

    co_await raw;

    // Checked before the error code, because the abort of a refused redirect would otherwise be
    // reported as a time-out.
    if (*redirectRefused) throw QuillmateAPIError::apiError(QuillmateAPIError::refusedRedirectMessage);
    const QNetworkReply::NetworkError error = raw->error();
    // Nothing else aborts a reply, so a cancellation is the idle time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw TransportError(QNetworkReply::TimeoutError, u"The request timed out."_s);
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Connection, TLS and proxy failures: the transfer itself failed. Qt files a 407 under proxy
    // failures even when the backend sent it; an answered 407 goes through the status table.
    const bool answered407 = error == QNetworkReply::ProxyAuthenticationRequiredError && status.toInt() == 407;
    // Errors after UnknownProxyError fall through. When they come with an HTTP status they go
    // through the status check, and without one they become invalidResponse.
    if (error > QNetworkReply::NoError && error <= QNetworkReply::UnknownProxyError && !answered407)
        throw TransportError(error, raw->errorString());
    if (!status.isValid()) throw QuillmateAPIError(QuillmateAPIError::Kind::invalidResponse);

    HTTPAnswer answer{status.toInt(), raw->readAll()};
    if (answer.status >= 200 && answer.status <= 299) co_return answer;
    throw errorForStatus(answer.status, answer.body);
}

// QPointer turns null when the manager is destroyed, for example together with the application
// object. The next call then makes a new manager parented to the current application instance.
QNetworkAccessManager& sharedURLSession()
{
    static QPointer<QNetworkAccessManager> session;
    if (!session) session = new QNetworkAccessManager(QCoreApplication::instance());
    return *session;
}

} // namespace qm
