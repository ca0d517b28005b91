#include "kvplay/svg_plot.h"

#include <gtest/gtest.h>

using namespace KvPlay;

namespace {

TEST(SvgPlot, TicksAreRoundStepsInsideTheRange) {
    // The target is a wish, not a count: 0 to 1000000 with target 4 takes steps of 200000 and
    // yields six ticks.
    const struct {
        double lo, hi;
        int target;
        std::vector<std::string> labels;
    } cases[] = {
        {0, 1, 5, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {0.5, 3.44, 6, {"0.5", "1.0", "1.5", "2.0", "2.5", "3.0"}},
        {-0.3, 0.3, 3, {"-0.2", "0.0", "0.2"}}, // no "-0.0"
        {0, 1e6, 4, {"0", "200000", "400000", "600000", "800000", "1000000"}},
        {0.1, 0.3, 2, {"0.1", "0.2", "0.3"}}, // the ends, though 0.3 / 0.1 is not whole
        {2, 2, 5, {}},                        // an empty range has no ticks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        Ticks t = NiceTicks(c.lo, c.hi, c.target);
        std::vector<std::string> labels;
        for (double v : t.values) {
            labels.push_back(FormatNumber(v, t.decimals));
        }
        EXPECT_EQ(labels, c.labels);
    }
}

// With equal ends, dividing by the width would give NaN or infinity; the scale must return usable
// coordinates instead.
TEST(SvgPlot, AnEmptyScaleStaysFinite) {
    LinearScale s(3, 3, 100, 200);
    EXPECT_EQ(s(3), 100);
    EXPECT_EQ(s(4), 200);
    LinearScale up(0, 10, 500, 100); // a y axis
    EXPECT_EQ(up(10), 100);
}

TEST(SvgPlot, EscapesMarkupInText) {
    // The ampersands of the inserted entities must not be escaped again, or "<" would become
    // "&amp;lt;".
    EXPECT_EQ(XmlEscape("a&b <c> \"d\""), "a&amp;b &lt;c&gt; &quot;d&quot;");
}

} // namespace
