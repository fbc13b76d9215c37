/*
 * Checks the XML well-formedness judge used by the invoice fuzz target against a table of small
 * documents, each marked well-formed or not, and against every stored .xml invoice file.
 * xml_wellformedness_problem returns an empty optional for an accepted document and a description
 * otherwise. The table cases run as one parameterized test named after each case, and the
 * stored-file test reads the files from the source tree.
 */
#include "fuzz/xml_wellformedness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace ferndocket::fuzzing {
namespace {

// `document` is a string_view, so cases with an embedded NUL give their length explicitly.
struct DocumentCase {
    std::string_view name;
    std::string_view document;
    bool well_formed;
};

// The invoice fuzz target relies on this checker to notice broken escaping; each malformed case
// is something a missing or wrong escape would produce.
constexpr DocumentCase kCases[] = {
    {"Minimal", "<a/>", true},
    {"DeclarationCommentsAndNesting",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<a x=\"1\" y='2'>\n\t<b>t</b><c/>"
     "<!--x--></a>\n",
     true},
    {"PredefinedAndCharacterReferences", "<a t=\"&quot;&#x27;\">&amp;&lt;&gt;&#x2F;&#47;</a>",
     true},
    {"NonAsciiText",
     "<a>Stra\xC3\x9F"
     "e \xF0\x9F\x98\x80</a>",
     true},
    {"CdataMayHoldMarkup", "<a><![CDATA[<b>&]]></a>", true},
    {"RawAmpersandInText", "<a>Bauhof & Werkstatt</a>", false},
    {"RawLessThanInText", "<a>1 < 2</a>", false},
    {"RawLessThanInAttribute", "<a x=\"<\"/>", false},
    {"RawAmpersandInAttribute", "<a x=\"&\"/>", false},
    {"UnknownEntity", "<a>&nbsp;</a>", false},
    {"UnterminatedReference", "<a>&amp</a>", false},
    {"ReferenceToControlCharacter", "<a>&#1;</a>", false},
    {"QuoteEndsAttributeEarly", "<a x=\"\"\"/>", false},
    {"UnquotedAttribute", "<a x=1/>", false},
    {"AttributesWithoutSpace", "<a x=\"1\"y=\"2\"/>", false},
    {"DuplicateAttribute", "<a x=\"1\" x=\"2\"/>", false},
    {"UnclosedElement", "<a><b></a>", false},
    {"CrossedElements", "<a><b></a></b>", false},
    {"StrayEndTag", "<a/></b>", false},
    {"TwoRoots", "<a/><b/>", false},
    {"TextAfterRoot", "<a/>x", false},
    {"NoRoot", "<?xml version=\"1.0\"?>\n", false},
    {"DeclarationNotFirst", "\n<?xml version=\"1.0\"?><a/>", false},
    {"DoubleHyphenInComment", "<a><!-- a -- b --></a>", false},
    {"ControlCharacter", std::string_view("<a>\x01</a>", 8), false},
    {"Nul", std::string_view("<a>\0</a>", 8), false},
    {"IllFormedUtf8", "<a>\xC3(</a>", false},
    {"Surrogate", "<a>\xED\xA0\x80</a>", false},
    {"NonCharacterFffe", "<a>\xEF\xBF\xBE</a>", false},
    {"CdataEndInText", "<a>]]></a>", false},
    {"DoctypeRefused", "<!DOCTYPE a><a/>", false},
};

class XmlWellformednessTest : public testing::TestWithParam<DocumentCase> {};

TEST_P(XmlWellformednessTest, Judges) {
    const DocumentCase& c = GetParam();
    const auto problem = xml_wellformedness_problem(c.document);
    if (c.well_formed) {
        // gtest evaluates the streamed message only when the expectation fails, so `*problem` is
        // read only when a problem exists.
        EXPECT_FALSE(problem.has_value()) << *problem;
    } else {
        // For malformed cases only the verdict is compared, not the wording of the problem.
        EXPECT_TRUE(problem.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlWellformednessTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stored invoice files are well-formed, so the checker accepts what the templates write.
TEST(XmlWellformednessTest, AcceptsTheStoredInvoiceFiles) {
    const std::filesystem::path golden =
        std::filesystem::path(FERNDOCKET_SOURCE_DIR) / "tests/invoice/golden";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(golden)) {
        // Files with any other extension in the directory are skipped.
        if (entry.path().extension() != ".xml") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto problem = xml_wellformedness_problem(text.str());
        EXPECT_FALSE(problem.has_value()) << entry.path() << ": " << *problem;
        ++checked;
    }
    // Without this count, an empty directory or one without .xml files would pass without checking
    // anything.
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace ferndocket::fuzzing
