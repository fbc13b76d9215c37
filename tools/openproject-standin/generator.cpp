/*
 * Builds a fake dataset of OpenProject-style work packages and time entries and renders each one
 * as HAL JSON text. generate_dataset draws every work package first with make_work_package, then
 * draws time entries that point at packages by vector index. Each entry adds its time, labor cost
 * and booking dates to its package, and a later pass moves package creation and update times to
 * fit those bookings. Entries are then sorted by creation time, numbered, and rendered through
 * JsonOut together with the packages. All draws come from one Random seeded with spec.seed, so
 * adding, removing or reordering any draw changes the whole dataset for that seed.
 */
#include "generator.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "civil_date.hpp"
#include "random.hpp"

namespace ferndocket::standin {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using Milliseconds = std::chrono::sys_time<std::chrono::milliseconds>;

// An entity's server id, which is what links carry. Structs below store a position in the array
// instead of this id.
struct Named {
    int id;
    std::string_view name;
};

// cost_cents_per_hour feeds the labor cost that generate_dataset adds to a work package for each
// booking.
struct User {
    int id;
    std::string_view name;
    std::uint64_t cost_cents_per_hour;
};

// WorkPackage::project is a position in this array. make_work_package uses positions 0, 1 and 3
// directly, so reordering the entries changes which project those cases link to.
constexpr std::array<Named, 5> kProjects = {{{3, "Bauhof"},
                                             {4, "Grünflächenamt"},
                                             {5, "Gebäudemanagement"},
                                             {7, "Verwaltung Bauhof"},
                                             {9, "Straßen- und Brückenbau"}}};

// WorkPackage::author, WorkPackage::assignee and TimeEntry::user are positions in this array, not
// user ids.
constexpr std::array<User, 12> kUsers = {{{12, "Jürgen Weiß", 4280},
                                          {14, "Anna Müller", 3950},
                                          {17, "Björn Schäfer", 4110},
                                          {21, "Sabine Köhler", 4525},
                                          {23, "Günter Groß", 3870},
                                          {26, "Lena Fröhlich", 3990},
                                          {31, "Matthias Bäcker", 4200},
                                          {34, "Katrin Schröder", 4640},
                                          {38, "Uwe Krüger", 3780},
                                          {41, "Ömer Yıldız", 4050},
                                          {45, "Zoë Hähnel", 4330},
                                          {48, "Dietmar Rößler", 4410}}};

// generate_dataset hard-codes position 2 (id 3) for winter service bookings and position 4 (id 5)
// for internal bookings.
constexpr std::array<Named, 8> kActivities = {{{1, "Straßenunterhaltung"},
                                               {2, "Grünpflege"},
                                               {3, "Winterdienst"},
                                               {4, "Fahrdienst"},
                                               {5, "Verwaltung"},
                                               {6, "Reparatur und Wartung"},
                                               {7, "Reinigung"},
                                               {8, "Rufbereitschaft"}}};

// The schema link is built as "3-" followed by the type id, so it follows this id and not the
// array position.
constexpr std::array<Named, 3> kTypes = {{{1, "Aufgabe"}, {6, "Auftrag"}, {7, "Störung"}}};
constexpr std::array<Named, 5> kStatuses = {{{1, "Neu"},
                                             {7, "In Bearbeitung"},
                                             {9, "Zurückgestellt"},
                                             {12, "Erledigt"},
                                             {13, "Geschlossen"}}};
// Position 1 ("Normal") is the default priority that make_work_package assigns in 70% of draws.
constexpr std::array<Named, 4> kPriorities = {
    {{7, "Niedrig"}, {8, "Normal"}, {9, "Hoch"}, {10, "Sofort"}}};
// WorkPackage::vehicles holds positions in this array; the JSON links use the ids 40 to 44.
constexpr std::array<Named, 5> kVehicles = {{{40, "Kleintransporter"},
                                             {41, "Radlader"},
                                             {42, "Kehrmaschine"},
                                             {43, "Unimog mit Streuer"},
                                             {44, "Pritschenwagen"}}};

// Sub-accounts of the yard's main cost centre; index + 1 is the number after the slash.
constexpr std::array<std::string_view, 24> kMainAccounts = {
    "Straßenreinigung Innenstadt",
    "Grünpflege Stadtpark",
    "Spielplatzkontrolle West",
    "Baumkontrolle Alleen",
    "Schilderwartung Gewerbegebiet",
    "Radwegunterhaltung",
    "Laubbeseitigung Ost",
    "Brunnenpflege Marktplatz",
    "Friedhofspflege Waldfriedhof",
    "Bankettpflege Kreisstraßen",
    "Winterdienst Süd",
    "Winterdienst Nord",
    "Müllbeseitigung Marktplatz",
    "Straßenbeleuchtung Prüfung",
    "Kanalreinigung Altstadt",
    "Veranstaltungsaufbau Stadtfest",
    "Hausmeisterdienst Grundschule Am Mühlbach",
    "Umzug Bürgeramt",
    "Brückenprüfung Flussufer",
    "Reparatur Sitzbänke Kurpark",
    "Glättebekämpfung Radwege",
    "Hochwasserschutz Deichweg",
    "Pflasterarbeiten Fußgängerzone",
    "Fahrzeugpflege Fuhrpark"};

// project holds a kProjects id, not a position; make_work_package turns it into a position with
// find_if.
struct OtherAccount {
    std::string_view reference;
    std::string_view description;
    int project;
};

// Every project id used here must exist in kProjects, or the find_if lookup yields a position one
// past the array. A package's custom option is 150 plus the position of its entry here.
constexpr std::array<OtherAccount, 8> kOtherAccounts = {{
    {"12345.67890/3", "Grünpflege Süd", 4},
    {"12345.67890/8", "Straßenbegleitgrün Nordring", 4},
    {"53100.52100/1", "Hausmeisterdienst Rathaus", 5},
    {"36600.54100/2", "Spielplatzprüfung Ost", 4},
    {"55300.52710/4", "Friedhofsverwaltung", 4},
    {"54100.52200/9", "Ampelwartung Hauptstraße", 9},
    {"11400.52100/5", "Umzug Stadtbücherei „Alte Post“", 5},
    {"57300.52700/1", "Sportplatz- & Freibadpflege", 4},
}};

// The task half of the subject for every account kind except internal.
constexpr std::array<std::string_view, 12> kTasks = {
    "Regelmäßige Kontrolle",       "Reparatur nach Sturmschaden",   "Sonderreinigung",
    "Materialtransport",           "Einsatzplanung und Abstimmung", "Nacharbeiten",
    "Abnahme mit dem Fachbereich", "Bereitschaftsdienst",           "Pflegeschnitt",
    "Beseitigung von Schäden",     "Beschilderung erneuern",        "Grünschnitt abfahren"};

// Used only for internal packages, in place of kTasks.
constexpr std::array<std::string_view, 6> kInternalTasks = {
    "Teambesprechung",     "Schulung Arbeitssicherheit", "Fortbildung Motorsäge",
    "Werkstatt aufräumen", "Dienstplanerstellung",       "Unterweisung Gefahrstoffe"};

// The department is bolded in the markdown and wrapped in <strong> in the HTML of the same
// description.
constexpr std::array<std::string_view, 7> kDepartments = {
    "Schule und Sport",       "Ordnung und Soziales", "Kultur",   "Bürgerdienste",
    "Umwelt und Klimaschutz", "Stadtentwicklung",     "Feuerwehr"};

// One note is appended to each generated description.
constexpr std::array<std::string_view, 5> kNotes = {
    "Bitte alle Stunden auf diese Kostenstelle buchen.", "Material wird gesondert abgerechnet.",
    "Einsatz nur nach Rücksprache mit der Einsatzleitung.", "Fotos der Schäden liegen im Anhang.",
    "Zufahrt über den Hof an der Gießereistraße."};

// Some comments contain &, < and >, so their HTML form exercises html_escape.
constexpr std::array<std::string_view, 14> kComments = {"Streugut nachgefüllt",
                                                        "Kontrollfahrt durchgeführt",
                                                        "Äste entfernt, Weg gesperrt",
                                                        "Rücksprache mit Hausmeister",
                                                        "Mängel dokumentiert und Fotos hochgeladen",
                                                        "Überstunden wegen Glätte",
                                                        "Geräte gereinigt",
                                                        "Schäden an Bänken repariert",
                                                        "Müll eingesammelt",
                                                        "Fahrt zum Wertstoffhof",
                                                        "Hecke geschnitten (ca. 40 m)",
                                                        "Material besorgt: Schrauben & Dübel",
                                                        "Übergabe an Kollegin <Frühschicht>",
                                                        "Straße gefegt, Gullys frei gemacht"};

// make_work_package draws these with weights of 60%, 8%, 7%, 20% and 5%, in declaration order.
enum class AccountKind { main, winter_service, internal, other, none };

// Everything up to custom_text is drawn by make_work_package. spent_seconds through
// last_booking_update start at zero or empty and are filled by generate_dataset as time entries
// are booked.
struct WorkPackage {
    std::uint64_t id = 0;
    AccountKind kind = AccountKind::none;
    std::string reference_title;  // "67510.51000/12 Winterdienst Nord"; empty for none
    // The id put into the customField4 link; it is not written when the kind is none.
    int custom_option = 0;
    int project = 0;  // index into kProjects
    std::string subject;
    std::string description_raw;
    std::string description_html;
    std::chrono::sys_days start;
    std::optional<std::chrono::sys_days> due;
    std::optional<int> estimated_hours;
    int percentage = 0;
    int lock_version = 0;
    Milliseconds created;
    Milliseconds updated;
    std::string custom_text;
    // type, status, priority and author are positions into kTypes, kStatuses, kPriorities and
    // kUsers.
    int type = 0;
    int status = 0;
    int priority = 0;
    int author = 0;
    // A position in kUsers; when empty, the JSON writes a null assignee link.
    std::optional<int> assignee;
    // Positions in kVehicles, without duplicates.
    std::vector<int> vehicles;
    std::uint64_t spent_seconds = 0;
    std::uint64_t labor_cents = 0;
    std::uint64_t material_cents = 0;
    std::optional<std::chrono::sys_days> first_booking;
    std::optional<Milliseconds> last_booking_update;
};

// A time entry before rendering. Its id stays 0 until generate_dataset has sorted all entries by
// creation time.
struct TimeEntry {
    std::uint64_t id = 0;
    // A position in the work package vector, not a package id; it is empty only when no packages
    // were generated.
    std::optional<std::size_t> package;  // index into the work packages
    std::chrono::sys_days spent_on;
    std::uint64_t seconds = 0;
    int user = 0;
    int activity = 0;
    std::string comment;
    Milliseconds created;
    Milliseconds updated;
};

// Returns a random position in the array; the array itself is used only for its size N.
template <typename T, std::size_t N>
std::size_t pick(Random& random, const std::array<T, N>&) {
    return static_cast<std::size_t>(random.below(N));
}

// Replaces &, <, > and " with entities and copies every other byte unchanged. Multi-byte UTF-8
// characters contain no ASCII bytes, so they pass through intact.
std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Writes only the nonzero parts. For example, 5400 s gives PT1H30M, 900 s gives PT15M, and 3636 s
// gives PT1H36S because the minutes part is zero. Zero seconds gives PT0S.
std::string iso_duration(std::uint64_t seconds) {
    if (seconds == 0) return "PT0S";
    std::string out = "PT";
    if (seconds >= 3600) out += std::to_string(seconds / 3600) + "H";
    if (seconds % 3600 >= 60) out += std::to_string(seconds % 3600 / 60) + "M";
    if (seconds % 60 != 0) out += std::to_string(seconds % 60) + "S";
    return out;
}

// Splits the instant into its UTC day and the time since midnight. Since the input has millisecond
// precision, subseconds() holds milliseconds and fills the three digits after the point.
std::string timestamp(Milliseconds at) {
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::hh_mm_ss time{at - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%sT%02d:%02d:%02d.%03dZ", format_civil_date(day).c_str(),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count()));
    return buffer;
}

// German money text as OpenProject writes it with a German locale: "1.234,56 EUR".
std::string euro_text(std::uint64_t cents) {
    const std::string digits = std::to_string(cents / 100);
    std::string euros;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) euros.push_back('.');
        euros.push_back(digits[i]);
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ",%02u EUR", static_cast<unsigned>(cents % 100));
    return euros + fraction;
}

// Used to move most non-winter bookings off Saturdays and Sundays.
bool is_weekend(std::chrono::sys_days day) {
    const std::chrono::weekday weekday{day};
    return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

// A random moment on the given day, with the hour drawn from first_hour to last_hour. It makes
// four draws, which count toward the fixed draw sequence.
Milliseconds at_time(std::chrono::sys_days day, Random& random, int first_hour, int last_hour) {
    using namespace std::chrono;
    return Milliseconds{day} + hours{random.between(first_hour, last_hour)} +
           minutes{random.between(0, 59)} + seconds{random.between(0, 59)} +
           milliseconds{random.between(0, 999)};
}

// Wraps a rapidjson writer around an internal buffer and builds OpenProject API URLs from a
// prefix. buffer_ is declared before writer_, so it exists when the writer is bound to it. The
// caller must keep the prefix string alive for as long as this object.
class JsonOut {
public:
    explicit JsonOut(const std::string& prefix) : prefix_(prefix), writer_(buffer_) {}

    Writer& w() { return writer_; }
    void key(std::string_view name) {
        writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    }
    void text(std::string_view value) {
        writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    void member(std::string_view name, std::string_view value) {
        key(name);
        text(value);
    }
    void null_member(std::string_view name) {
        key(name);
        writer_.Null();
    }
    // Joins the prefix, "/api/v3/" and the relative path, for example "work_packages/1001".
    std::string api(std::string_view path) const {
        return prefix_ + "/api/v3/" + std::string{path};
    }

    // A HAL link; an empty path writes {"href": null}.
    void link(std::string_view name, std::string_view path,
              std::optional<std::string_view> title = {}, const char* method = nullptr) {
        key(name);
        link_object(path, title, method);
    }
    // Writes only the link object, with no key, so it can be used as an element of a JSON array.
    void link_object(std::string_view path, std::optional<std::string_view> title = {},
                     const char* method = nullptr) {
        writer_.StartObject();
        key("href");
        if (path.empty()) {
            writer_.Null();
        } else {
            text(api(path));
        }
        if (title) member("title", *title);
        if (method != nullptr) member("method", method);
        writer_.EndObject();
    }
    // Writes the {format, raw, html} object that OpenProject uses for formatted text fields.
    void formattable(std::string_view name, const char* format, std::string_view raw,
                     std::string_view html) {
        key(name);
        writer_.StartObject();
        member("format", format);
        member("raw", raw);
        member("html", html);
        writer_.EndObject();
    }

    // Copies the JSON built so far. The caller must have closed every object and array first.
    std::string take() { return std::string{buffer_.GetString(), buffer_.GetSize()}; }

private:
    // A reference, not a copy; see the lifetime rule on the class.
    const std::string& prefix_;
    rapidjson::StringBuffer buffer_;
    Writer writer_;
};

// Draws one work package. The booked time, the costs, and possibly created, updated and start are
// changed later by generate_dataset.
WorkPackage make_work_package(Random& random, std::uint64_t id, const GenerateSpec& spec) {
    WorkPackage package;
    package.id = id;
    // One roll picks the account kind. For example, 0.70 falls in the range from 0.68 to 0.75 and
    // gives internal.
    const double roll = random.unit();
    package.kind = roll < 0.60   ? AccountKind::main
                   : roll < 0.68 ? AccountKind::winter_service
                   : roll < 0.75 ? AccountKind::internal
                   : roll < 0.95 ? AccountKind::other
                                 : AccountKind::none;
    std::string_view description;
    switch (package.kind) {
        // The number after the slash is the position plus 1, and the custom option runs from 101
        // to 124. Positions 1, 3, 6 and 8 are the green-care accounts, which go to project
        // position 1 (Grünflächenamt); all other positions go to position 0 (Bauhof).
        case AccountKind::main: {
            const std::size_t index = pick(random, kMainAccounts);
            description = kMainAccounts[index];
            package.reference_title =
                "67510.51000/" + std::to_string(index + 1) + " " + std::string{description};
            package.custom_option = 101 + static_cast<int>(index);
            package.project = (index == 1 || index == 3 || index == 6 || index == 8) ? 1 : 0;
            break;
        }
        // Winter service packages have a fixed reference and custom option 99. generate_dataset
        // later gives their bookings the winter service activity and lets them stay on weekends.
        case AccountKind::winter_service:
            description = "Winterdienst";
            package.reference_title = "67510.51000 Winterdienst";
            package.custom_option = 99;
            package.project = 0;
            break;
        // Project position 3 is "Verwaltung Bauhof", with id 7.
        case AccountKind::internal:
            description = "Interne Arbeiten";
            package.reference_title = "intern Interne Arbeiten";
            package.custom_option = 98;
            package.project = 3;
            break;
        // The custom option is 150 plus the entry's position, found by pointer subtraction, so it
        // runs from 150 to 157. The project id is turned into a kProjects position.
        case AccountKind::other: {
            const OtherAccount& account = kOtherAccounts[pick(random, kOtherAccounts)];
            description = account.description;
            package.reference_title =
                std::string{account.reference} + " " + std::string{account.description};
            package.custom_option = 150 + static_cast<int>(&account - kOtherAccounts.data());
            package.project = static_cast<int>(
                std::find_if(kProjects.begin(), kProjects.end(),
                             [&](const Named& p) { return p.id == account.project; }) -
                kProjects.begin());
            break;
        }
        // No reference title is set, so the JSON leaves out the customField4 link for this kind.
        case AccountKind::none:
            description = "Allgemein";
            package.project = 0;
            break;
    }
    const std::string_view task = package.kind == AccountKind::internal
                                      ? kInternalTasks[pick(random, kInternalTasks)]
                                      : kTasks[pick(random, kTasks)];
    package.subject = std::string{description} + ": " + std::string{task};
    if (random.chance(0.1)) package.subject += " (Nachtrag)";

    // The span counts both end days; spec.to must not be before spec.from. The start falls in the
    // range and is then moved back by up to 20 more days, so it can fall before spec.from.
    const auto span = static_cast<std::uint64_t>((spec.to - spec.from).count()) + 1;
    package.start = spec.from + std::chrono::days{static_cast<int>(random.below(span))} -
                    std::chrono::days{random.between(0, 20)};
    // 80% of packages get a due date, 7 to 120 days after the start.
    if (!random.chance(0.2)) {
        package.due = package.start + std::chrono::days{random.between(7, 120)};
    }
    if (random.chance(0.7)) package.estimated_hours = static_cast<int>(random.between(4, 200));
    package.percentage = static_cast<int>(random.between(0, 10)) * 10;
    package.lock_version = static_cast<int>(random.between(0, 12));
    package.created =
        at_time(package.start - std::chrono::days{random.between(1, 30)}, random, 6, 15);
    package.updated = package.created + std::chrono::days{random.between(0, 90)} +
                      std::chrono::minutes{random.between(0, 600)};

    // One contact is drawn and used in both the description and the "Ansprechpartner" text, so the
    // two always name the same person.
    const User& contact = kUsers[pick(random, kUsers)];
    const std::string_view department = kDepartments[pick(random, kDepartments)];
    // 15% of packages get empty raw and HTML descriptions. The raw text uses markdown bold, and
    // the HTML text uses <strong> with escaped values.
    if (random.chance(0.15)) {
        package.description_raw.clear();
        package.description_html.clear();
    } else {
        const std::string_view note = kNotes[pick(random, kNotes)];
        const std::string date =
            format_civil_date(std::chrono::floor<std::chrono::days>(package.created));
        package.description_raw = "Auftrag des Fachbereichs **" + std::string{department} +
                                  "** vom " + date + ".\n\n" + std::string{note} +
                                  " Rückfragen an " + std::string{contact.name} + ".";
        package.description_html = "<p class=\"op-uc-p\">Auftrag des Fachbereichs <strong>" +
                                   html_escape(department) + "</strong> vom " + date +
                                   ".</p><p class=\"op-uc-p\">" + html_escape(note) +
                                   " Rückfragen an " + html_escape(contact.name) + ".</p>";
    }
    // 70% get an order number with the start year, 20% get the contact line, and the remaining 10%
    // keep an empty custom_text, which is still written as "".
    const double text_roll = random.unit();
    if (text_roll < 0.7) {
        char number[48];
        std::snprintf(number, sizeof number, "Auftragsnummer %d-%04d",
                      static_cast<int>(std::chrono::year_month_day{package.start}.year()),
                      static_cast<int>(random.between(1, 2999)));
        package.custom_text = number;
    } else if (text_roll < 0.9) {
        package.custom_text = "Ansprechpartner: " + std::string{contact.name};
    }

    package.type = static_cast<int>(pick(random, kTypes));
    package.status = static_cast<int>(pick(random, kStatuses));
    package.priority = random.chance(0.7) ? 1 : static_cast<int>(pick(random, kPriorities));
    package.author = static_cast<int>(pick(random, kUsers));
    // 15% of packages stay without an assignee.
    if (!random.chance(0.15)) package.assignee = static_cast<int>(pick(random, kUsers));
    // Half of the packages make one or two vehicle draws. A repeated vehicle is skipped, so two
    // draws can still leave one vehicle.
    if (random.chance(0.5)) {
        const std::uint64_t count = 1 + random.below(2);
        for (std::uint64_t i = 0; i < count; ++i) {
            const int vehicle = static_cast<int>(pick(random, kVehicles));
            if (std::find(package.vehicles.begin(), package.vehicles.end(), vehicle) ==
                package.vehicles.end()) {
                package.vehicles.push_back(vehicle);
            }
        }
    }
    // 30% of packages get material costs from 1 EUR to 5,000 EUR, in cents.
    if (random.chance(0.3)) package.material_cents = random.between(100, 500000);
    return package;
}

// Renders one package in a fixed key order. Costs and spent time come from the booked entries, so
// this must run after generate_dataset has finished its booking and adjustment passes.
std::string work_package_json(const WorkPackage& p, const std::string& prefix) {
    JsonOut out(prefix);
    Writer& w = out.w();
    const std::string self = "work_packages/" + std::to_string(p.id);
    w.StartObject();
    out.member("_type", "WorkPackage");
    out.key("id");
    w.Uint64(p.id);
    out.key("lockVersion");
    w.Int(p.lock_version);
    out.member("subject", p.subject);
    out.formattable("description", "markdown", p.description_raw, p.description_html);
    out.key("scheduleManually");
    w.Bool(false);
    out.member("startDate", format_civil_date(p.start));
    if (p.due) {
        out.member("dueDate", format_civil_date(*p.due));
    } else {
        out.null_member("dueDate");
    }
    out.null_member("derivedStartDate");
    out.null_member("derivedDueDate");
    // The duration counts both end days: a start on the 1st and a due date on the 10th gives P10D.
    if (p.due) {
        out.member("duration", "P" + std::to_string((*p.due - p.start).count() + 1) + "D");
    } else {
        out.null_member("duration");
    }
    if (p.estimated_hours) {
        out.member("estimatedTime", "PT" + std::to_string(*p.estimated_hours) + "H");
    } else {
        out.null_member("estimatedTime");
    }
    out.null_member("derivedEstimatedTime");
    out.key("ignoreNonWorkingDays");
    w.Bool(false);
    out.key("percentageDone");
    w.Int(p.percentage);
    out.member("createdAt", timestamp(p.created));
    out.member("updatedAt", timestamp(p.updated));
    out.member("spentTime", iso_duration(p.spent_seconds));
    out.member("laborCosts", euro_text(p.labor_cents));
    out.member("materialCosts", euro_text(p.material_cents));
    out.member("overallCosts", euro_text(p.labor_cents + p.material_cents));
    out.member("customField1", p.custom_text);

    out.key("_links");
    w.StartObject();
    out.link("self", self, p.subject);
    out.link("update", self + "/form", {}, "post");
    // The schema path joins "3-" with the type id; for example, type position 2 gives
    // "work_packages/schemas/3-7".
    out.link("schema", "work_packages/schemas/3-" + std::to_string(kTypes[p.type].id));
    out.link("updateImmediately", self, {}, "patch");
    out.link("delete", self, {}, "delete");
    out.link("logTime", "time_entries", "Zeit buchen für " + p.subject);
    out.link("timeEntries", self + "/time_entries", "Zeitbuchungen");
    out.link("attachments", self + "/attachments");
    out.link("addAttachment", self + "/attachments", {}, "post");
    out.link("activities", self + "/activities");
    out.link("relations", self + "/relations", "Beziehungen anzeigen");
    out.link("watchers", self + "/watchers");
    out.link("type", "types/" + std::to_string(kTypes[p.type].id), kTypes[p.type].name);
    out.link("priority", "priorities/" + std::to_string(kPriorities[p.priority].id),
             kPriorities[p.priority].name);
    out.link("project", "projects/" + std::to_string(kProjects[p.project].id),
             kProjects[p.project].name);
    out.link("status", "statuses/" + std::to_string(kStatuses[p.status].id),
             kStatuses[p.status].name);
    out.link("author", "users/" + std::to_string(kUsers[p.author].id), kUsers[p.author].name);
    // An empty path makes link_object write a null href, which is how the unset links here are
    // shown.
    out.link("responsible", "");
    if (p.assignee) {
        out.link("assignee", "users/" + std::to_string(kUsers[*p.assignee].id),
                 kUsers[*p.assignee].name);
    } else {
        out.link("assignee", "");
    }
    out.link("version", "");
    out.link("parent", "");
    out.link("category", "");
    out.link("budget", "");
    out.key("ancestors");
    w.StartArray();
    w.EndArray();
    // Only packages with an account get customField4, titled with the reference title.
    if (p.kind != AccountKind::none) {
        out.link("customField4", "custom_options/" + std::to_string(p.custom_option),
                 p.reference_title);
    }
    // Always written as an array, empty when the package has no vehicles.
    out.key("customField5");
    w.StartArray();
    for (const int vehicle : p.vehicles) {
        out.link_object("custom_options/" + std::to_string(kVehicles[vehicle].id),
                        kVehicles[vehicle].name);
    }
    w.EndArray();
    w.EndObject();
    w.EndObject();
    return out.take();
}

// Needs the package vector to look up the project and the subject of the booked package.
std::string time_entry_json(const TimeEntry& e, const std::vector<WorkPackage>& packages,
                            const std::string& prefix) {
    JsonOut out(prefix);
    Writer& w = out.w();
    const std::string self = "time_entries/" + std::to_string(e.id);
    w.StartObject();
    out.member("_type", "TimeEntry");
    out.key("id");
    w.Uint64(e.id);
    // The HTML form is empty for an empty comment; otherwise it is the escaped comment inside one
    // paragraph.
    out.formattable(
        "comment", "plain", e.comment,
        e.comment.empty() ? "" : "<p class=\"op-uc-p\">" + html_escape(e.comment) + "</p>");
    out.member("spentOn", format_civil_date(e.spent_on));
    out.member("hours", iso_duration(e.seconds));
    out.key("ongoing");
    w.Bool(false);
    out.member("createdAt", timestamp(e.created));
    out.member("updatedAt", timestamp(e.updated));
    out.null_member("startTime");
    out.null_member("endTime");

    out.key("_links");
    w.StartObject();
    out.link("self", self);
    out.link("updateImmediately", self, {}, "patch");
    out.link("update", self + "/form", {}, "post");
    out.link("delete", self, {}, "delete");
    out.link("schema", "time_entries/schema");
    // An entry without a package falls back to project position 0.
    const int project = e.package ? packages[*e.package].project : 0;
    out.link("project", "projects/" + std::to_string(kProjects[project].id),
             kProjects[project].name);
    // The entity and workPackage links are left out entirely when the entry has no package.
    if (e.package) {
        const WorkPackage& package = packages[*e.package];
        const std::string href = "work_packages/" + std::to_string(package.id);
        out.link("entity", href, package.subject);
        out.link("workPackage", href, package.subject);
    }
    out.link("user", "users/" + std::to_string(kUsers[e.user].id), kUsers[e.user].name);
    out.link("activity", "time_entries/activities/" + std::to_string(kActivities[e.activity].id),
             kActivities[e.activity].name);
    w.EndObject();
    w.EndObject();
    return out.take();
}

}  // namespace

// The order of the steps matters. Packages must be drawn before entries, and costs and dates are
// only final after the adjustment loop. Entry ids exist only after sorting, and JSON is rendered
// last.
Dataset generate_dataset(const GenerateSpec& spec, const std::string& prefix) {
    // The only source of randomness; the same spec and prefix always produce the same draw
    // sequence.
    Random random(spec.seed);
    std::vector<WorkPackage> packages;
    packages.reserve(spec.work_packages);
    // Package ids start at 1001 and follow the order in which packages were drawn.
    for (std::uint64_t i = 0; i < spec.work_packages; ++i) {
        packages.push_back(make_work_package(random, 1001 + i, spec));
    }

    const auto span = static_cast<std::uint64_t>((spec.to - spec.from).count()) + 1;
    std::vector<TimeEntry> entries;
    entries.reserve(spec.time_entries);
    for (std::uint64_t i = 0; i < spec.time_entries; ++i) {
        TimeEntry entry;
        if (!packages.empty()) {
            // A fifth of the work packages draws most of the hours, as in real life.
            const std::uint64_t popular = std::max<std::uint64_t>(1, packages.size() / 5);
            entry.package = static_cast<std::size_t>(
                random.chance(0.4) ? random.below(popular) : random.below(packages.size()));
        }
        const bool winter =
            entry.package && (packages[*entry.package].kind == AccountKind::winter_service);
        entry.spent_on = spec.from + std::chrono::days{static_cast<int>(random.below(span))};
        // A weekend date is redrawn at most three times, and each retry happens only with 85%
        // chance, so some weekend bookings remain. Winter service bookings are never moved.
        for (int attempt = 0;
             attempt < 3 && !winter && is_weekend(entry.spent_on) && random.chance(0.85);
             ++attempt) {
            entry.spent_on = spec.from + std::chrono::days{static_cast<int>(random.below(span))};
        }
        // Mostly quarter hours; sometimes hundredths of an hour (1.01 h = PT1H36S).
        entry.seconds =
            random.chance(0.95) ? 900 * (1 + random.below(40)) : 36 * (1 + random.below(1000));
        const WorkPackage* package = entry.package ? &packages[*entry.package] : nullptr;
        // If the package has an assignee, 60% of its bookings go to that user; otherwise a random
        // user is drawn.
        entry.user = package && package->assignee && random.chance(0.6)
                         ? *package->assignee
                         : static_cast<int>(pick(random, kUsers));
        // Positions 2 and 4 are the Winterdienst and Verwaltung activities.
        entry.activity = winter ? 2
                         : package && package->kind == AccountKind::internal
                             ? 4
                             : static_cast<int>(pick(random, kActivities));
        if (!random.chance(0.25)) entry.comment = std::string{kComments[pick(random, kComments)]};
        // An entry is created on its booking day in the afternoon or evening; 10% are created one
        // to six days late.
        entry.created = at_time(entry.spent_on, random, 13, 19);
        if (random.chance(0.1)) entry.created += std::chrono::days{random.between(1, 6)};
        entry.updated = entry.created;
        // 20% of entries are edited again, up to three days after creation.
        if (random.chance(0.2)) {
            entry.updated += std::chrono::minutes{random.between(1, 3 * 24 * 60)} +
                             std::chrono::milliseconds{random.between(0, 999)};
        }
        if (package) {
            WorkPackage& target = packages[*entry.package];
            target.spent_seconds += entry.seconds;
            // Rounds to the nearest cent by adding half an hour's worth of seconds before
            // dividing. For example, 36 s at 4280 cents per hour gives (154080 + 1800) / 3600 = 43
            // cents.
            target.labor_cents +=
                (entry.seconds * kUsers[entry.user].cost_cents_per_hour + 1800) / 3600;
            // value_or makes the first booking compare with itself, so the first entry sets the
            // value and later ones only move it earlier.
            target.first_booking =
                std::min(target.first_booking.value_or(entry.spent_on), entry.spent_on);
            target.last_booking_update =
                std::max(target.last_booking_update.value_or(entry.updated), entry.updated);
        }
        entries.push_back(std::move(entry));
    }
    // A work package exists before its first booking and was updated with its last one.
    for (WorkPackage& package : packages) {
        // If the package was created on or after its first booking day, it is moved to 1 to 14
        // days before that day. The start is pulled back as well so that it is never after the
        // creation day.
        if (package.first_booking && package.created >= Milliseconds{*package.first_booking}) {
            package.created = at_time(
                *package.first_booking - std::chrono::days{random.between(1, 14)}, random, 6, 15);
            package.start =
                std::min(package.start, std::chrono::floor<std::chrono::days>(package.created));
        }
        // The package's update time is raised to its last booking update and then to at least its
        // creation time, which may itself have just moved.
        if (package.last_booking_update) {
            package.updated = std::max(package.updated, *package.last_booking_update);
        }
        package.updated = std::max(package.updated, package.created);
    }
    // Ids follow the order of creation, as on a real server.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TimeEntry& a, const TimeEntry& b) { return a.created < b.created; });

    // Entries are stored in id order together with their booking day and JSON; packages are stored
    // by id.
    Dataset dataset;
    dataset.time_entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = i + 1;
        // The entry's JSON is rendered here, after its id has been assigned.
        dataset.time_entries.push_back(StoredTimeEntry{
            entries[i].id, entries[i].spent_on, time_entry_json(entries[i], packages, prefix)});
    }
    // Packages are rendered last because booking and adjustment changed their costs, spent time
    // and dates.
    for (const WorkPackage& package : packages) {
        dataset.work_packages.emplace(package.id, work_package_json(package, prefix));
    }
    return dataset;
}

}  // namespace ferndocket::standin
