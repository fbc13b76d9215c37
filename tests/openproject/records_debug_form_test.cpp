/*
 * Checks debug_form, which renders parsed work-package records, links, JSON values and text
 * formats as one line of text, along with the custom-field key and href formatters and deep
 * copying. read_work_package parses JSON text into a result that holds either a record or an error
 * with text. In the form, optional members appear as Some or None, enums appear by name, amounts
 * appear as whole cents and timestamps are converted to UTC with a Z suffix. Unrecognised
 * top-level keys end up in extra.
 */
#include "openproject/debug_form.hpp"
#include "openproject/record_readers.hpp"

#include <gtest/gtest.h>

namespace ferndocket {
namespace {

// Amounts use "." between thousands and "," before the cents, so "1.234,56 EUR" becomes 123456
// cents. "07:59:01.5+01:00" becomes "06:59:01.500Z". customField4 goes to custom_fields, _embedded
// goes to extra, and the keys of nested objects print sorted: "a" before "b", "k" before "z".
TEST(DebugFormTest, ShowsAWholeWorkPackageOnOneLine) {
    // One entry in each catch-all map, so that the order of the hash maps does not matter.
    const auto work_package = read_work_package(R"({
        "id": 815,
        "subject": "Winterdienst \"Nord\"",
        "description": {"format": "markdown", "raw": "Räumen\nStreuen", "html": null},
        "laborCosts": "1.234,56 EUR",
        "materialCosts": "0,00 EUR",
        "overallCosts": "1.234,56 EUR",
        "createdAt": "2023-11-02T09:12:44Z",
        "updatedAt": "2024-01-16T07:59:01.5+01:00",
        "_links": {
            "type": {"href": "/api/v3/types/1", "title": "Aufgabe"},
            "status": {"href": "/api/v3/statuses/7", "templated": false},
            "priority": {},
            "customField4": {"href": "/api/v3/custom_options/31",
                             "title": "67510.51000/12 Winterdienst Nord"}
        },
        "_embedded": {"b": [1, 2.5, true, null, "x\ty"], "a": {"z": {}, "k": []}}
    })");
    // The ASSERT stops the test before an error result would be dereferenced.
    ASSERT_TRUE(work_package) << work_package.error().text();
    EXPECT_EQ(
        debug_form(*work_package),
        R"(OpenProjectWorkPackage { id: 815, subject: "Winterdienst \"Nord\"", )"
        R"(description: Some(FormattableText { format: Markdown, raw: "Räumen\nStreuen", html: None }), )"
        R"(labor_costs: EuroCent { cent: 123456 }, material_costs: EuroCent { cent: 0 }, )"
        R"(overall_costs: EuroCent { cent: 123456 }, created_at: 2023-11-02T09:12:44Z, )"
        R"(updated_at: 2024-01-16T06:59:01.500Z, _links: OpenProjectWorkPackageLinks { )"
        R"(package_type: OpenProjectLink { href: Some("/api/v3/types/1"), link_type: None, )"
        R"(title: Some("Aufgabe"), templated: None, method: None, payload: None, identifier: None }, )"
        R"(status: OpenProjectLink { href: Some("/api/v3/statuses/7"), link_type: None, title: None, )"
        R"(templated: Some(false), method: None, payload: None, identifier: None }, )"
        R"(priority: OpenProjectLink { href: None, link_type: None, title: None, templated: None, )"
        R"(method: None, payload: None, identifier: None }, project: None, custom_fields: )"
        R"({"customField4": Link(OpenProjectLink { href: Some("/api/v3/custom_options/31"), )"
        R"(link_type: None, title: Some("67510.51000/12 Winterdienst Nord"), templated: None, )"
        R"(method: None, payload: None, identifier: None })} }, extra: {"_embedded": Object )"
        R"({"a": Object {"k": Array [], "z": Object {}}, "b": Array [Number(1), Number(2.5), )"
        R"(Bool(true), Null, String("x\ty")]}} })");
}

// A default record prints its empty maps as {} and its unset timestamp as the epoch.
TEST(DebugFormTest, EmptyMapsAndPresentProject) {
    OpenProjectWorkPackage work_package;
    work_package.id = 7;
    work_package._links.project = OpenProjectLink{};
    work_package._links.project->identifier = "bauhof";
    const std::string form = debug_form(work_package);
    EXPECT_NE(
        form.find(R"(project: Some(OpenProjectLink { href: None, link_type: None, title: None, )"
                  R"(templated: None, method: None, payload: None, identifier: Some("bauhof") }), )"
                  R"(custom_fields: {} }, extra: {} })"),
        std::string::npos)
        << form;
    EXPECT_NE(form.find("created_at: 1970-01-01T00:00:00Z"), std::string::npos) << form;
}

// Applying the offset moves both dates across a year boundary. Years outside 0 to 9999 get an
// explicit sign, giving -0001 and +10000. The fraction .000001 keeps six digits, while the .5 in
// the first test prints as .500.
TEST(DebugFormTest, TimestampsOutsideFourDigitYearsKeepTheirSign) {
    const auto work_package = read_work_package(R"({"id":1,"subject":"S","laborCosts":"0,00 EUR",
        "materialCosts":"0,00 EUR","overallCosts":"0,00 EUR",
        "createdAt":"0000-01-01T00:30:00+01:00","updatedAt":"9999-12-31T23:00:00.000001-02:00",
        "_links":{"type":{},"status":{},"priority":{}}})");
    ASSERT_TRUE(work_package) << work_package.error().text();
    const std::string form = debug_form(*work_package);
    EXPECT_NE(form.find("created_at: -0001-12-31T23:30:00Z, "
                        "updated_at: +10000-01-01T01:00:00.000001Z, "),
              std::string::npos)
        << form;
}

// Each alternative of the link variant gets its own wrapper: Link for one link, Links for a list
// (empty or not) and Other for any other JSON value.
TEST(DebugFormTest, ShowsEachKindOfLinkEntry) {
    OpenProjectLink link;
    link.title = "A";
    const std::string link_form =
        "OpenProjectLink { href: None, link_type: None, title: Some(\"A\"), templated: None, "
        "method: None, payload: None, identifier: None }";
    EXPECT_EQ(debug_form(OpenProjectLinkOrLinks{link}), "Link(" + link_form + ")");
    EXPECT_EQ(debug_form(OpenProjectLinkOrLinks{std::vector<OpenProjectLink>{link, link}}),
              "Links([" + link_form + ", " + link_form + "])");
    EXPECT_EQ(debug_form(OpenProjectLinkOrLinks{std::vector<OpenProjectLink>{}}), "Links([])");
    EXPECT_EQ(debug_form(OpenProjectLinkOrLinks{JsonValue{nullptr}}), "Other(Null)");
    // The number keeps its text and prints as Number(7).
    EXPECT_EQ(debug_form(OpenProjectLinkOrLinks{JsonValue{JsonNumber{"7"}}}), "Other(Number(7))");
}

TEST(DebugFormTest, QuotesTextsSoThatTheFormStaysOnOneLine) {
    // Line breaks, quotes, a zero-width space (a format character) and a combining mark.
    EXPECT_EQ(debug_form(JsonValue{std::string("a\r\n\"b\"\\ \xE2\x80\x8B e\xCC\x81 Grüße")}),
              R"(String("a\r\n\"b\"\\ \u{200b} e\u{301} Grüße"))");
    JsonValue::Object object;
    object.emplace("line\nbreak", JsonValue{false});
    EXPECT_EQ(debug_form(JsonValue{object}), R"(Object {"line\nbreak": Bool(false)})");
    FormattableText text{TextFormat::Html, "<p>", std::string("<p>\n</p>")};
    EXPECT_EQ(debug_form(text),
              R"(FormattableText { format: Html, raw: "<p>", html: Some("<p>\n</p>") })");
    EXPECT_EQ(debug_form(TextFormat::Plain), "Plain");
    EXPECT_EQ(debug_form(EuroCent{18446744073709551615u}),
              "EuroCent { cent: 18446744073709551615 }");
}

// The key is "customField" followed by the signed decimal number, down to INT64_MIN. The href
// appends the id to "/api/v3/work_packages/", up to UINT64_MAX.
TEST(RecordKeysTest, CustomFieldKeysAndWorkPackageHrefs) {
    const std::pair<int64_t, const char*> keys[] = {{4, "customField4"},
                                                    {0, "customField0"},
                                                    {-1, "customField-1"},
                                                    {INT64_MIN, "customField-9223372036854775808"}};
    for (const auto& [number, key] : keys) EXPECT_EQ(format_custom_field_key(number), key);

    OpenProjectWorkPackage work_package;
    work_package.id = 7;
    EXPECT_EQ(format_work_package_href(work_package), "/api/v3/work_packages/7");
    work_package.id = UINT64_MAX;
    EXPECT_EQ(format_work_package_href(work_package), "/api/v3/work_packages/18446744073709551615");
}

// Changing the original's link title and emptying its extra object must leave the copy untouched.
// Afterwards the two records compare unequal.
TEST(RecordKeysTest, CopiesAreDeep) {
    auto work_package = read_work_package(R"({"id":1,"subject":"S","laborCosts":"0,00 EUR",
        "materialCosts":"0,00 EUR","overallCosts":"0,00 EUR","createdAt":"2024-01-01T00:00:00Z",
        "updatedAt":"2024-01-01T00:00:00Z","_links":{"type":{},"status":{},"priority":{},
        "customField4":{"title":"A"}},"_embedded":{"k":[1]}})");
    ASSERT_TRUE(work_package) << work_package.error().text();
    const OpenProjectWorkPackage copy = *work_package;
    // std::get throws if the entry holds a different alternative, so this also checks that
    // customField4 was read as a single link.
    std::get<OpenProjectLink>(work_package->_links.custom_fields.at("customField4")).title = "B";
    std::get<JsonValue::Object>(work_package->extra.at("_embedded").value).clear();
    EXPECT_EQ(std::get<OpenProjectLink>(copy._links.custom_fields.at("customField4")).title, "A");
    EXPECT_EQ(debug_form(copy.extra.at("_embedded")), "Object {\"k\": Array [Number(1)]}");
    EXPECT_NE(copy, *work_package);
}

}  // namespace
}  // namespace ferndocket
