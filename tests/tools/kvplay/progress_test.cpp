// The progress line fits any terminal width, one column short of it, and
// gives up its parts in order (bar, note, factor) rather than wrap.
#include "kvplay/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressBar, EachLineFitsTheWidthItIsDrawnFor) {
    const struct {
        int columns;
        bool bar, factor, note;
    } cases[] = {
        {200, true, true, true},  {80, true, true, true},    {40, true, true, false},
        {30, true, false, false}, {20, false, false, false}, {8, false, false, false},
        {0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        std::string line = KvPlay::CProgressBar::Line(c.columns, 0.5, 12.34, 3601, 15.7, "paused");
        EXPECT_EQ(line.size(), static_cast<size_t>(std::max(c.columns, 2) - 1));
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line[0] == '[', c.bar) << line;
        EXPECT_EQ(line.find("x15.7") != std::string::npos, c.factor) << line;
        EXPECT_EQ(line.find("paused") != std::string::npos, c.note) << line;
        if (c.columns >= 21) {
            EXPECT_NE(line.find("12.34 / 3601.00 s"), std::string::npos) << line;
        }
    }
    // Half way: half the bar filled.
    EXPECT_EQ(KvPlay::CProgressBar::Line(80, 0.5, 1, 2, 1, "").substr(0, 32),
              "[###############...............]");
}

} // namespace
