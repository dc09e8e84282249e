/*
 * Keeps the user defaults in memory as one JSON object read from a file at construction, and
 * rewrites the whole file after each change. Construction calls load(), which leaves the store
 * empty when the path is absent and hands anything unreadable or not a JSON object to setAside().
 * setObject and removeObject change m_values first and then call write(), which goes through
 * QSaveFile so the old file stays until commit. When setting aside fails, m_writable turns false:
 * values still change in memory, but the file is never written again this run.
 */
#include "settings/JsonDefaultsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>

namespace qm {

JsonDefaultsStore::JsonDefaultsStore(QString filePath) : m_filePath(std::move(filePath))
{
    load();
}

QString JsonDefaultsStore::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/quillmate/defaults.json");
}

void JsonDefaultsStore::load()
{
    const QFileInfo info(m_filePath);
    // A path that is absent means the store starts empty and writable. A dangling symlink fails
    // exists() but passes isSymLink(), so it is set aside rather than written through.
    if (!info.exists() && !info.isSymLink()) return;
    QFile file(m_filePath);
    // A directory or other non-regular file is set aside the same way as one that cannot be
    // opened.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        setAside();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    // An array at the top level or malformed text lands here.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        setAside();
        return;
    }
    m_values = document.object();
}

void JsonDefaultsStore::setAside()
{
    // The stamp has one-second resolution, so the loop below adds -2, -3, … until no file or link
    // has the name.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = m_filePath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = m_filePath + QStringLiteral(".corrupt-") + stamp + u'-' + QString::number(n);
    // Renaming keeps the user's file whatever it is; copying is the fallback for a file we may not move.
    if (QFile::rename(m_filePath, target) || QFile::copy(m_filePath, target))
        m_setAsidePath = target;
    else
        m_writable = false; // never overwrite a file we could not keep
}

bool JsonDefaultsStore::write() const
{
    if (!m_writable) return false;
    // Creates the config directory on a first write. Its result is not checked: a failure shows as
    // open() failing.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    // The temporary file replaces the target only here, so a failed write leaves the previous file
    // whole.
    return file.commit();
}

std::optional<QJsonValue> JsonDefaultsStore::object(const QString& key) const
{
    // nullopt means absent, which differs from a stored JSON null.
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return it.value();
}

void JsonDefaultsStore::setObject(const QString& key, const QJsonValue& value)
{
    // Only an undefined value removes the key. A null value is stored as JSON null.
    if (value.isUndefined()) {
        removeObject(key);
        return;
    }
    m_values.insert(key, value);
    write();
}

void JsonDefaultsStore::removeObject(const QString& key)
{
    // Removing a missing key does not touch the file.
    if (!m_values.contains(key)) return;
    m_values.remove(key);
    write();
}

} // namespace qm
