/*
 * Defines the fixed user-facing messages and the two exception types used by backend calls.
 * QuillmateAPIError keeps a kind, plus a message for invalidConfiguration and apiError.
 * errorDescription gives the text shown to the user, and its UTF-8 form is stored at construction.
 * backendFailureDescription turns any caught std::exception into display text, choosing by its
 * dynamic type.
 */
#include "backend/QuillmateAPIError.h"

namespace qm {

using namespace Qt::Literals::StringLiterals;

const QString QuillmateAPIError::genericMessage = u"Quillmate backend request failed."_s;
const QString QuillmateAPIError::invalidBackendURLMessage =
    u"Set a valid backend URL in Settings before linking your account."_s;
const QString QuillmateAPIError::insecureBackendURLMessage =
    u"Quillmate only sends your account over https. Set an https backend URL in Settings "
    "(plain http is allowed only for a backend on this computer)."_s;
const QString QuillmateAPIError::refusedRedirectMessage =
    u"The backend redirected Quillmate to another address, which it does not follow. "
    "Check the backend URL in Settings."_s;

QuillmateAPIError::QuillmateAPIError(Kind kind, const QString& message)
    : m_kind(kind), m_message(message)
{
    // Runs after m_kind and m_message are set, because errorDescription reads both.
    m_what = errorDescription().toStdString();
}

QuillmateAPIError::QuillmateAPIError(Kind kind) : QuillmateAPIError(kind, QString()) {}

QuillmateAPIError QuillmateAPIError::invalidConfiguration(const QString& message)
{
    return QuillmateAPIError(Kind::invalidConfiguration, message);
}

QuillmateAPIError QuillmateAPIError::apiError(const QString& message)
{
    return QuillmateAPIError(Kind::apiError, message);
}

// Only invalidConfiguration and apiError show the stored message. Every other kind ignores it and
// gives fixed text.
QString QuillmateAPIError::errorDescription() const
{
    switch (m_kind) {
    case Kind::invalidConfiguration:
    case Kind::apiError:
        return m_message;
    case Kind::unauthorized:
        return u"Sign in required. Open Quillmate Settings and link your account."_s;
    case Kind::invalidResponse:
        return u"Quillmate could not understand the server response."_s;
    case Kind::missingContent:
        return u"Quillmate received an empty rewrite response."_s;
    case Kind::payloadTooLarge:
        return u"Selected text is too long. Please choose 16,000 characters or fewer."_s;
    case Kind::rateLimited:
        return u"Quillmate is receiving too many requests right now. Please try again in a moment."_s;
    case Kind::deviceSessionExpired:
        return u"Account linking expired. Start the link flow again."_s;
    case Kind::inactiveSubscription:
        return u"Your Quillmate subscription is not active. Subscribe or manage billing to keep using Quillmate."_s;
    }
    // Reached only for a value outside the enumerators, which then shows the stored message.
    return m_message;
}

TransportError::TransportError(int networkError, const QString& description)
    : m_networkError(networkError), m_description(description), m_what(description.toStdString())
{
}

QString backendFailureDescription(const std::exception& error)
{
    // Exceptions of any other type show what(), read as UTF-8.
    if (auto* api = dynamic_cast<const QuillmateAPIError*>(&error)) return api->errorDescription();
    if (auto* transport = dynamic_cast<const TransportError*>(&error)) return transport->errorDescription();
    return QString::fromUtf8(error.what());
}

} // namespace qm
