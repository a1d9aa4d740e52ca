#include "generic/xml/xmlwrapper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/src/platform/resident_figures.h"
#include "generic/xml/rapidxml_config.h"
#include "generic/xml/xmldepth.h"

namespace {

std::string Repeat(const std::string& piece, size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

std::string Nested(size_t depth)
{
    return Repeat("<n>", depth) + Repeat("</n>", depth);
}

// A text over a bound keeps nothing, not even the top-level elements completed before the
// bound was passed; a malformed text keeps those. Nodes and levels are counted as far as the
// parse reads, so an error before the bound is passed makes the text malformed.
TEST(XmlBounds, OverBoundsKeepsNothingWhereMalformedKeepsCompletedElements)
{
    const struct {
        const char* what;
        std::string text;
        const char* root;
    } cases[] = {
        {"one level too deep", "<a/>" + Nested(XmlMaxDepth + 1), ""},
        {"deepest level, then malformed", "<a/>" + Nested(XmlMaxDepth) + "<b", "a"},
        {"error before the level past the bound", "<a/><n x>" + Nested(XmlMaxDepth + 1), "a"},
        {"text at top level before the level past the bound", "<a/>x" + Nested(XmlMaxDepth + 1), "a"},
        {"one node too many", Repeat("<a/>", XmlMaxNodes + 1), ""},
        {"an attribute too many", Repeat("<a/>", XmlMaxNodes - 1) + "<b x='1'/>", ""},
        {"every node, then a stray closing tag", Repeat("<a/>", XmlMaxNodes) + "</x>", "a"},
        {"every node, then a tag without name", Repeat("<a/>", XmlMaxNodes) + "<>", ""},
    };
    for (const auto& c : cases) {
        const XXML xml(c.text, true);
        EXPECT_EQ(xml.GetText(0), "") << c.what;
        EXPECT_EQ(xml.GetRootName(), c.root) << c.what;
    }
}

// A figure of /proc/self/status in KiB; -1 without it.
long StatusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// The largest text allowed, all empty elements: four times the node bound. It is refused
// once the bound is passed, so the parse costs at most what the bound allows.
TEST(XmlBounds, TextOverTheNodeBoundCostsNoMoreThanTheBound)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    const std::string text = Repeat("<a/>", XmlMaxBytes / 4);
    ASSERT_GT(text.size() / 4, 4 * XmlMaxNodes);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS");
    const long peakBefore = StatusKiB("VmHWM");
    if (before < 0 || peakBefore < 0 || peakBefore > before + 1024)
        GTEST_SKIP() << "the peak resident size cannot be reset here";

    const XXML xml(text, true);
    const long grown = StatusKiB("VmHWM") - before;
    EXPECT_EQ(xml.GetRootName(), "");
    // The private copy of the text, and the node bound's worth of elements three times over for
    // the pool's headers and a sanitizer's red zones; every element of the text takes more.
    const long allowed = static_cast<long>((text.size() + 3 * XmlMaxNodes * sizeof(XNode)) / 1024);
    EXPECT_LT(grown, allowed);
    RecordProperty("grownKiB", std::to_string(grown));
}

} // namespace
