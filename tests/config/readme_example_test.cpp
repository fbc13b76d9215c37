// The example configuration in README.md must stay a valid file with every key set.

#include "config/toml_error.hpp"
#include "gui/configuration_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ferndocket {
namespace {

// The text of the first ```toml block.
std::string readme_example() {
    std::ifstream file(FERNDOCKET_SOURCE_DIR "/README.md");
    std::stringstream content;
    content << file.rdbuf();
    const std::string readme = content.str();
    const std::string opening = "```toml\n";
    const size_t begin = readme.find(opening);
    if (begin == std::string::npos) return {};
    // The closing fence is searched for only after the opening fence, and it must follow a
    // newline, so a "```" that does not start a line does not end the block.
    const size_t end = readme.find("\n```", begin + opening.size());
    if (end == std::string::npos) return {};
    // The length keeps the newline before the closing fence, so the text ends with a newline; for
    // example, with the opening fence at 10 the text starts at 18, and a closing match at 40
    // yields the 23 characters from 18 to 40.
    return readme.substr(begin + opening.size(), end + 1 - (begin + opening.size()));
}

TEST(ReadmeExampleTest, LoadsWithEveryKeySet) {
    const std::string example = readme_example();
    ASSERT_FALSE(example.empty()) << "README.md has no ```toml block";
    const auto result = read_main_configuration_text(example);
    ASSERT_TRUE(result) << format_toml_report(result.error());
    const MainConfiguration& config = *result;

    ASSERT_TRUE(config.openproject);
    EXPECT_TRUE(config.openproject->proxy_url);
    EXPECT_FALSE(config.openproject->api_key.empty());
    EXPECT_GE(config.export_range.size(), 2u);

    ASSERT_TRUE(config.export_);
    EXPECT_FALSE(config.export_->base_path.empty());
    // Buyer and seller get the same checks by looping over pointers to both.
    for (const PartyData* party : {&config.export_->buyer, &config.export_->seller}) {
        EXPECT_FALSE(party->legal_name.empty());
        EXPECT_FALSE(party->leitweg_id.empty());
        EXPECT_TRUE(party->address.line_2);
        EXPECT_TRUE(party->address.line_3);
        EXPECT_FALSE(party->contact.email.empty());
    }
}

}  // namespace
}  // namespace ferndocket
