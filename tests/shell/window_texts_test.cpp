// The window's own "desk stopped" message: true to how often the page ended and to what is kept.
#include <gtest/gtest.h>

#include "shell/window.h"

using namespace lumivane;

TEST(DeskStoppedMessage, SaysHowOftenThePageEndedAndWhatIsKeptInBothLanguages) {
  struct Case {
    unsigned times;
    const char* en;
    const char* pt;
  };
  for (const Case& c : {Case{2, "ended twice", "terminou duas vezes"}, Case{3, "ended 3 times", "terminou 3 vezes"},
                        Case{4, "ended 4 times", "terminou 4 vezes"}}) {
    SCOPED_TRACE(c.times);
    const std::string text = desk_stopped_detail(c.times, 20);
    EXPECT_NE(text.find(c.en), std::string::npos) << text;
    EXPECT_NE(text.find(c.pt), std::string::npos) << text;
    if (c.times != 2) {
      EXPECT_EQ(text.find("twice"), std::string::npos);
    }
    // Kept only up to a case's bound; the rest are counted, not promised.
    EXPECT_NE(text.find("up to a case's newest 400 (older ones are counted)"), std::string::npos);
    EXPECT_NE(text.find("400 mais recentes de cada caso (as mais antigas são contadas)"), std::string::npos);
    EXPECT_NE(text.find("in 20 seconds"), std::string::npos);
  }
}
