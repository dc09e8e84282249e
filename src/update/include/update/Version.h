#pragma once

#include <QString>

#include <compare>
#include <optional>
#include <vector>

namespace qm::molt {

// A release version: one to four dot-separated decimal numbers ("0.2", "1.4.10"). Missing trailing
// numbers count as zero, so "1.2" and "1.2.0" are the same version.
class Version {
public:
    static std::optional<Version> parse(QStringView text);

    QString toString() const;

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

private:
    std::vector<quint32> m_parts;
};

} // namespace qm::molt
