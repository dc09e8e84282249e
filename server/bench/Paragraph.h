#pragma once

#include <QString>

namespace qm::server::bench {

// About 1,000 characters of ordinary prose with the mistakes people make: misspellings, a
// repeated word, a lone "i", missing capitals, doubled spaces and spaces before commas.
inline QString paragraph() {
  QString p = QStringLiteral(
      "when we started the project last spring, i did not expect it to grow so quickly. the team "
      "was small , and everyone wore many hats: we wrote code, answered support mail and planned "
      "the the next release in the same afternoon. Over time we learned to write things down, to "
      "review each other's work and to say no to features that did not fit. the biggest change "
      "came when we recieved feedback from our first hundred users. They told us which parts were "
      "confusing , which were slow, and which they loved. We rewrote the onboarding twice and "
      "removed three settings that nobody understood.  Our support queue shrank by half. Today "
      "the product is calmer and more focused, and the team spends more time on the details that "
      "matter. i still keep a notebook of ideas we decided not to build; reading it reminds me "
      "that saying no was one of our best decisions. next year we want to make the program "
      "faster, definately more accessible, and easier to adopt for teams that write together.");
  while (p.size() < 1000) p += QStringLiteral(" We keep going.");
  return p.left(1000);
}

}  // namespace qm::server::bench
