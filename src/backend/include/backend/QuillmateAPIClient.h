#pragma once

#include "backend/BackendConfiguration.h"
#include "backend/QuillmateAPIError.h"
#include "backend/WireRecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <type_traits>

class QNetworkAccessManager;

namespace qm {

// One request, ready to send: what Foundation calls a URL request.
struct URLRequest {
    QNetworkRequest request;
    QByteArray method;
    QByteArray body; // empty for a GET
};

// An HTTP answer that got past the status table (2xx).
struct HTTPAnswer {
    int status = 0;
    QByteArray body;
};

// Talks to the backend: builds the six operations' requests, sends them, and turns every answer into
// a record or a QuillmateAPIError. Made for one run or action; holds no other state.
class QuillmateAPIClient {
public:
    static constexpr qsizetype maximumSelectedTextCharacters = 16000;
    static constexpr std::chrono::milliseconds defaultTransferTimeout{60000};

    // The transfer time-out is an idle time-out; tests shorten it.
    QuillmateAPIClient(BackendConfiguration configuration, QNetworkAccessManager& urlSession,
                       std::chrono::milliseconds transferTimeout = defaultTransferTimeout);

    const BackendConfiguration& configuration() const { return m_configuration; }

    // Throws payloadTooLarge for more than 16,000 user-perceived characters, before anything is sent.
    URLRequest makeRewriteRequest(const QString& selectedText, const QString& sourceApp,
                                  const AccountSession& session, const std::optional<QString>& targetLanguage,
                                  bool includeChangeAnnotations) const;
    URLRequest makeDeviceLinkPollRequest(const QString& deviceSessionID, const QString& pollToken) const;

    template <class T>
    QCoro::Task<T> perform(URLRequest request) const
    {
        const HTTPAnswer answer = co_await send(std::move(request));
        if constexpr (std::is_same_v<T, EmptyResponse>) {
            co_return EmptyResponse{};
        } else {
            std::optional<T> value = decodeJSON<T>(answer.body);
            if (!value) throw QuillmateAPIError(QuillmateAPIError::Kind::invalidResponse);
            co_return std::move(*value);
        }
    }

    // The rewrite as one awaitable call: a request that cannot be built fails the task like any other error.
    QCoro::Task<RewriteResponsePayload> rewrite(QString selectedText, QString sourceApp, AccountSession session,
                                                std::optional<QString> targetLanguage,
                                                bool includeChangeAnnotations) const;
    QCoro::Task<DeviceLinkStartResponse> startDeviceLink(QString deviceName) const;
    QCoro::Task<AccountProfileResponse> fetchAccount(AccountSession session) const;
    QCoro::Task<AccountProfileResponse> updateProfile(QString baseStylePrompt, AccountSession session) const;
    QCoro::Task<> revokeDeviceSession(AccountSession session) const;

    // The pure rules of the rewrite request.
    static bool exceedsCharacterLimit(const QString& text, qsizetype limit = maximumSelectedTextCharacters);
    static std::optional<QString> effectiveTargetLanguage(const std::optional<QString>& targetLanguage,
                                                          bool includeChangeAnnotations);
    // "CFBundleShortVersionString" when it is a string, else "0.0.0".
    static QString appVersion(const QJsonObject& infoDictionary);
    // The operating system's PRETTY_NAME.
    static QString operatingSystemVersionString();
    // The error for a status outside 2xx; the body is the answer's.
    static QuillmateAPIError errorForStatus(int status, const QByteArray& body);

private:
    URLRequest makeRequest(QLatin1StringView path, const char* method, const AccountSession* session,
                           const std::optional<QJsonObject>& body) const;
    // Sends, and returns a 2xx answer; throws QuillmateAPIError or TransportError otherwise.
    QCoro::Task<HTTPAnswer> send(URLRequest request) const;

    BackendConfiguration m_configuration;
    QNetworkAccessManager* m_urlSession;
    std::chrono::milliseconds m_transferTimeout;
};

// The process's one network session for backend traffic (created on first use, main thread).
QNetworkAccessManager& sharedURLSession();

} // namespace qm
