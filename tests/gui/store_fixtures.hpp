/*
 * Time entries get fixed timestamps and fixed project, user and activity titles, and work packages
 * get a subject built from their id.
 */
#pragma once
// Small builders for stored records, so that tests say only what matters to them.

#include "gui/open_project_store.hpp"

#include <string>

namespace ferndocket::testing_fixtures {

inline CivilDate date(int y, unsigned m, unsigned d) {
    return CivilDate{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

inline OpenProjectLink titled(std::string title) {
    OpenProjectLink link;
    link.title = std::move(title);
    return link;
}

inline OpenProjectTimeEntry time_entry(uint64_t id, CivilDate spent_on, IsoDuration hours,
                                       std::optional<std::string> work_package_href) {
    OpenProjectTimeEntry entry;
    entry.id = id;
    entry.spent_on = spent_on;
    entry.hours = hours;
    // The +02:00 offset and 750 ms let row tests check the conversion to UTC and the cut to whole
    // seconds.
    entry.created_at = *parse_rfc3339_timestamp("2024-05-02T10:15:00.750+02:00");
    entry.updated_at = *parse_rfc3339_timestamp("2024-05-03T08:00:00Z");
    entry._links.project = titled("Bauhof");
    entry._links.user = titled("Jana Beispiel");
    entry._links.activity = titled("Arbeit");
    // Without an href, the entry has no work package link at all, which differs from a link that
    // lacks an href.
    if (work_package_href) {
        OpenProjectLink link;
        link.href = std::move(work_package_href);
        entry._links.work_package = std::move(link);
    }
    return entry;
}

inline IsoDuration hours_minutes(uint32_t hours, uint32_t minutes = 0, uint32_t seconds = 0) {
    IsoDurationComponents parts;
    parts.hours = hours;
    parts.minutes = minutes;
    parts.seconds = seconds;
    return parts;
}

inline OpenProjectWorkPackage work_package(uint64_t id, std::optional<OpenProjectLinkOrLinks> custom_field4) {
    OpenProjectWorkPackage package;
    package.id = id;
    package.subject = "Arbeitspaket " + std::to_string(id);
    // The field is keyed customField4, matching the number create_store sets, and is left out when
    // no value is given.
    if (custom_field4) package._links.custom_fields.emplace("customField4", std::move(*custom_field4));
    return package;
}

inline OpenProjectLinkOrLinks titled_link(std::string title) {
    OpenProjectLink link;
    // All titled links share one href; only their titles matter to the reference.
    link.href = "/api/v3/custom_options/1";
    link.title = std::move(title);
    return link;
}

}  // namespace ferndocket::testing_fixtures
