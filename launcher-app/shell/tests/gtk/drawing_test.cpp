// Whether the web views are drawn without a GPU: by Mesa's own switch, else
// by whether a render node opens, in a folder of the test's own.

#include "gtk/shell_impl.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvalis::shell {
namespace {

struct Case {
    const char* name;
    const char* always_software;  // LIBGL_ALWAYS_SOFTWARE, or unset
    bool node;                    // a renderD node that opens
    bool dead_node;               // a renderD node that does not open (its device is gone)
    bool other_node;              // a node of another kind (card0)
    bool software;
};

class Drawing : public ::testing::TestWithParam<Case> {};

TEST_P(Drawing, Decides) {
    const Case& c = GetParam();
    testing::TempDir dir;
    const auto dri = dir / "dri";
    std::filesystem::create_directory(dri);
    if (c.node) std::ofstream(dri / "renderD128") << "";
    if (c.dead_node) std::filesystem::create_symlink(dir / "gone", dri / "renderD129");
    if (c.other_node) std::ofstream(dri / "card0") << "";
    EXPECT_EQ(drawn_in_software(c.always_software, dri), c.software);
}

INSTANTIATE_TEST_SUITE_P(Cases, Drawing,
                         ::testing::Values(Case{"EmptyFolder", nullptr, false, false, false, true},
                                           Case{"RenderNode", nullptr, true, false, false, false},
                                           Case{"OnlyACardNode", nullptr, false, false, true, true},
                                           Case{"RenderNodeThatDoesNotOpen", nullptr, false, true, false, true},
                                           Case{"RenderNodeButMesaToldSoftware", "1", true, false, false, true},
                                           Case{"MesaSwitchOff", "0", true, false, false, false},
                                           Case{"MesaSwitchFalse", "false", true, false, false, false},
                                           Case{"MesaSwitchEmpty", "", true, false, false, false}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(Compositing, WithoutAGpuOutsideWebDriverOnlyUnlessWebKitIsToldOtherwise) {
    EXPECT_FALSE(composites(nullptr, false, true));  // no GPU
    EXPECT_TRUE(composites(nullptr, false, false));  // a GPU
    EXPECT_TRUE(composites(nullptr, true, true));    // no GPU, under WebDriver
    EXPECT_FALSE(composites("1", true, true));       // WebKit's switch, under WebDriver
    EXPECT_FALSE(composites("1", false, false));     // WebKit's switch, with a GPU
    EXPECT_TRUE(composites("0", false, false));
    EXPECT_TRUE(composites("", true, false));
}

TEST(Painting, OnTheProcessorWithoutAGpuUnlessWebKitIsToldEitherWay) {
    EXPECT_TRUE(paints_on_processor(nullptr, true));    // no GPU
    EXPECT_FALSE(paints_on_processor(nullptr, false));  // a GPU
    EXPECT_FALSE(paints_on_processor("0", true));       // the player's own choice stands
    EXPECT_FALSE(paints_on_processor("1", false));      // already set: nothing to add
}

TEST(DrawingFolder, AMissingFolderMeansNoGpu) {
    testing::TempDir dir;
    EXPECT_TRUE(drawn_in_software(nullptr, dir / "absent"));
}

}  // namespace
}  // namespace orvalis::shell
