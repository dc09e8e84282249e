#pragma once

#include <QString>

#include <exception>
#include <string>

namespace qm {

// Every failure made on the backend side; its description is what the user sees.
class QuillmateAPIError : public std::exception {
public:
    enum class Kind {
        invalidConfiguration,
        apiError,
        unauthorized,
        invalidResponse,
        missingContent,
        payloadTooLarge,
        rateLimited,
        deviceSessionExpired,
        inactiveSubscription,
    };

    static QuillmateAPIError invalidConfiguration(const QString& message);
    static QuillmateAPIError apiError(const QString& message);
    // The cases without a payload.
    explicit QuillmateAPIError(Kind kind);

    Kind kind() const { return m_kind; }
    // The payload of invalidConfiguration and apiError; empty otherwise.
    const QString& message() const { return m_message; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const QuillmateAPIError& a, const QuillmateAPIError& b)
    {
        return a.m_kind == b.m_kind && a.m_message == b.m_message;
    }

    static const QString genericMessage;            // "Quillmate backend request failed."
    static const QString invalidBackendURLMessage;  // raised by BackendConfiguration
    static const QString insecureBackendURLMessage; // plain http to a host that is not this computer
    static const QString refusedRedirectMessage;    // a redirect to another origin

private:
    QuillmateAPIError(Kind kind, const QString& message);

    Kind m_kind;
    QString m_message;
    std::string m_what;
};

// A failure of the transfer itself (no connection, time-out, TLS). Not a QuillmateAPIError: its
// description is the system's.
class TransportError : public std::exception {
public:
    TransportError(int networkError, const QString& description);

    int networkError() const { return m_networkError; } // a QNetworkReply::NetworkError
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_networkError;
    QString m_description;
    std::string m_what;
};

// The text a caller shows for any failure thrown by the backend side.
QString backendFailureDescription(const std::exception& error);

} // namespace qm
