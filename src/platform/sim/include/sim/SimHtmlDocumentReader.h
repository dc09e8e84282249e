#pragma once

#include "platform/HtmlDocumentReader.h"

#include <QByteArray>

#include <functional>
#include <vector>

namespace qm::sim {

// Has no toolkit behind it: answers what a test gives it (nothing by default) and keeps what it was asked.
class SimHtmlDocumentReader final : public HtmlDocumentReader {
public:
    std::optional<QString> plainText(QByteArrayView html) override
    {
        requests.push_back(html.toByteArray());
        return answer ? answer(html) : std::nullopt;
    }

    std::function<std::optional<QString>(QByteArrayView)> answer;
    std::vector<QByteArray> requests;
};

} // namespace qm::sim
